#pragma once
// The glyphs GDI draws text with (internal to the GDI library): the
// printable ASCII characters of one sans-serif family at a few pixel sizes,
// regular and bold, as 8-bit coverage bitmaps of the whole character cell,
// drawn at build time by qvrglyphs.

#include <span>

namespace qvr::gdi {

struct Glyph {
    int advance;  // the cell's width and the pen's step
    int offset;   // into the face's coverage: advance × height bytes, rows top down
};

struct GlyphFace {
    int pixels;   // the em's height in pixels
    bool bold;
    int height;   // the cell: ascent + descent
    int ascent;
    int descent;
    int external_leading;
    int average_width;
    int max_width;
    const Glyph* glyphs;  // characters 32 to 126
    const unsigned char* coverage;
};

std::span<const GlyphFace> glyph_faces();

} // namespace qvr::gdi
