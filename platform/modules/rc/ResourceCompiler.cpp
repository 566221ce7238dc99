// qvr_rc <script> <output.cpp> [<folder>...]: compiles a module's resource
// script into the C++ source that carries its resources (ResourceTable.h).
// Files the script names are read beside it, else from the folders given
// (where the build draws the program's pictures). Run by the build
// (qvr_resources in Resources.cmake). Exit 0, or 1 with the reason on stderr.

#include "ResourceScript.h"

#include "platform/files/StoreFile.h"

#include <cstdio>

int main(int argc, char** argv) {
    using namespace qvr;
    if (argc < 3) {
        std::fprintf(stderr, "usage: qvr_rc <script> <output.cpp> [<folder>...]\n");
        return 1;
    }
    const std::filesystem::path script_path = argv[1];
    const std::vector<std::filesystem::path> folders(argv + 3, argv + argc);
    Result<std::string> text = files::read_whole_file(script_path);
    const auto read_include = [&](const std::string& name) {
        return files::read_whole_file(script_path.parent_path() / name);
    };
    Result<modules::rc::ResourceScript> script =
        text ? modules::rc::parse_script(*text, read_include) : Result<modules::rc::ResourceScript>(text.error());
    Result<std::string> source =
        script ? modules::rc::generate_source(*script, script_path.parent_path(), folders)
               : Result<std::string>(script.error());
    if (!source) {
        std::fprintf(stderr, "%s: %s\n", argv[1], source.error().describe().c_str());
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(source->data(), 1, source->size(), out) != source->size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}
