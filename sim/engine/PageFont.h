#pragma once
// The printer's built-in font, for the lines of text a job asks it to print:
// 5 x 7 dots a character, printable ASCII (0x20 to 0x7E; others print as a
// blank). Each character is five columns, left first; bit 0 is the top dot.

#include <array>
#include <cstdint>

namespace qvr::sim {

inline constexpr int kGlyphColumns = 5, kGlyphRows = 7;

const std::array<uint8_t, kGlyphColumns>& glyph(char c);

} // namespace qvr::sim
