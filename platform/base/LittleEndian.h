#pragma once
// Appending little-endian numbers to a byte string, as the platform's file
// formats store them (bitmaps, icons, shortcut files).

#include <cstdint>
#include <string>

namespace qvr {

inline void append_le16(std::string& out, uint16_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
}

inline void append_le32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

} // namespace qvr
