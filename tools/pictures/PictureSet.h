// A program's pictures, drawn by the project's own code: each set names its
// files and how each is drawn. A set registers itself from its own source file
// in sets/ (QVR_PICTURE_SET), and qvrpictures writes a set's files into a
// folder, where the program's resource script finds them.

#pragma once

#include "tools/pictures/Canvas.h"

#include <QRgb>

#include <functional>
#include <string>
#include <vector>

namespace qvr::pictures {

enum class Format {
    Bmp24,   // a BITMAP of 24 bits a pixel
    Bmp8,    // a BITMAP of 8 bits a pixel with its own colour table
    Icon,    // an ICON file
    Png,     // a PNG file, for programs that read pictures (the job writer)
};

struct Picture {
    std::string file;            // the file's name in the set's folder, as the resource script names it
    int width = 0;
    int height = 0;
    Format format = Format::Bmp24;
    QColor background;           // what the canvas starts as
    std::function<void(Canvas&)> draw;
    std::vector<QRgb> colours;   // Bmp8: the colour table (empty: the picture's own)
};

struct PictureSet {
    std::string name;
    std::function<std::vector<Picture>()> pictures;
};

// Every registered set, in the order of their names.
std::vector<PictureSet> all_sets();

struct SetRegistration {
    SetRegistration(std::string name, std::function<std::vector<Picture>()> pictures);
};

// Draws one picture and encodes it in its file format.
std::string render(const Picture& picture);

} // namespace qvr::pictures

#define QVR_PICTURE_SET_CONCAT2(a, b) a##b
#define QVR_PICTURE_SET_CONCAT(a, b) QVR_PICTURE_SET_CONCAT2(a, b)
// QVR_PICTURE_SET("toolbox", make_toolbox_pictures); at namespace scope.
#define QVR_PICTURE_SET(name, function) \
    static const ::qvr::pictures::SetRegistration QVR_PICTURE_SET_CONCAT(qvr_picture_set_, __LINE__)(name, function)
