#pragma once
// Copying a window's text or class name out to a caller's buffer.

#include <algorithm>
#include <cstring>

namespace qvr::user {

// Copies at most size - 1 bytes of `text` and a NUL; returns the bytes
// copied (0, and nothing written, for no buffer).
inline int copy_bounded(const char* text, char* buffer, int size) {
    if (!buffer || size <= 0)
        return 0;
    const size_t n = std::min(std::strlen(text), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

} // namespace qvr::user
