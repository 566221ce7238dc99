// qvrtemplates FOLDER: writes the toolbox's six maintenance page templates,
// uncompressed, into FOLDER (the build compresses them).

#include "tools/pictures/Canvas.h"
#include "tools/templates/Pages.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qvrtemplates FOLDER\n");
        return 2;
    }
    qvr::pictures::DrawingApplication application;
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    for (const auto& page : qvr::templates::make_page_templates()) {
        std::ofstream out(folder / page.file_name, std::ios::binary);
        out.write(page.content.data(), std::streamsize(page.content.size()));
        if (!out) {
            std::fprintf(stderr, "qvrtemplates: cannot write %s\n", (folder / page.file_name).c_str());
            return 1;
        }
    }
    return 0;
}
