#pragma once
// Names of the platform (files, ini sections and keys, registry keys,
// modules) compare without regard to ASCII case.

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace qvr::files {

inline char fold_case(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

inline bool names_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold_case(x) == fold_case(y); });
}

inline std::string lower_case(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), fold_case);
    return out;
}

} // namespace qvr::files
