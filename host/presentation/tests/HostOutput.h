#pragma once
// What a presentation host wrote to its output file, for the tests.

#include <cstdio>
#include <string>

namespace qvr::presentation::testing {

inline std::string written(std::FILE* out) {
    std::fflush(out);
    std::rewind(out);
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out))
        text += buffer;
    return text;
}

} // namespace qvr::presentation::testing
