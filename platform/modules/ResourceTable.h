#pragma once
// A module's resources as the resource compiler (rc/ResourceCompiler.cpp)
// emits them into the module: the module's description text, a string table
// by id and typed binary resources (bitmaps, icons, dialog templates, ...)
// by type and name. A
// module exports its table as `qvr_module_resources`; a module without
// resources has none.
//
// Resource scripts, one statement per line ('#' starts a comment line):
//
//     DESCRIPTION "VH Lumora Toolbox"    # at most once: what the module is
//     STRINGTABLE
//     13 "VH Lumora Toolbox"
//     14 "Line one\nline two: \"quoted\", tab\t, backslash\\"
//     END
//     BITMAP Marble "marble.bmp"        # any TYPE NAME "file": the file's bytes
//     ICON 128 "toolbox.ico"
//     #define IDB_LOGO 130
//     BITMAP IDB_LOGO "logo.bmp"        # a #define name is its number: "130"
//     #include "ids.h"                  # the #define lines of a header the code includes too
//     108 DIALOG 0, 0, 186, 95          # a dialog template (rc/DialogScript.h)
//     ...
//
// String ids are 0 to 65535 and unique. A type and name are unique together;
// names and types compare without regard to case. Files are relative to the
// script's directory; so are included headers, which hold only #define,
// other preprocessor and // comment lines, and include no other. A BITMAP
// that is a BMP file is kept without the file's 14-byte header, so the
// resource starts at the bitmap's BITMAPINFOHEADER; a DIALOG is a "DIALOG"
// resource holding the template's canonical text. An integer id names a
// resource by its decimal text.

#include <cstddef>
#include <cstdint>

namespace qvr::modules {

struct StringResource {
    uint32_t id;
    const char* text;
    size_t length;
};

struct BinaryResource {
    const char* type;
    const char* name;
    const unsigned char* data;
    size_t size;
};

struct ResourceTable {
    uint32_t version; // kResourceTableVersion
    const StringResource* strings;
    size_t string_count;
    const BinaryResource* binaries;
    size_t binary_count;
    const char* description; // null when the script gives none
};

inline constexpr uint32_t kResourceTableVersion = 2;

} // namespace qvr::modules
