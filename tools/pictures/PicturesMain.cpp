// qvrpictures SET FOLDER: draws every picture of a set into the folder (made
// when missing). qvrpictures --list: the sets and their files. Run by the
// build (qvr_picture_set in tools/pictures/Pictures.cmake). Exit 0, or 1 with
// the reason on stderr.

#include "tools/pictures/BitmapFile.h"
#include "tools/pictures/Canvas.h"
#include "tools/pictures/PictureSet.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

int main(int argc, char** argv) {
    using namespace qvr::pictures;
    DrawingApplication application;
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const PictureSet& set : all_sets())
            for (const Picture& p : set.pictures())
                std::printf("%s %s %dx%d\n", set.name.c_str(), p.file.c_str(), p.width, p.height);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: qvrpictures SET FOLDER | qvrpictures --list\n");
        return 1;
    }
    for (const PictureSet& set : all_sets()) {
        if (set.name != argv[1])
            continue;
        const std::filesystem::path folder = argv[2];
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        std::set<std::string> names;
        for (const Picture& p : set.pictures()) {
            if (!names.insert(p.file).second || p.width <= 0 || p.height <= 0) {
                std::fprintf(stderr, "qvrpictures: %s: %s is named twice or has no size\n", argv[1], p.file.c_str());
                return 1;
            }
            if (auto written = write_file(folder / p.file, render(p)); !written) {
                std::fprintf(stderr, "qvrpictures: %s\n", written.error().describe().c_str());
                return 1;
            }
        }
        return 0;
    }
    std::fprintf(stderr, "qvrpictures: no picture set %s\n", argv[1]);
    return 1;
}
