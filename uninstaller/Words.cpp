/*
 * Cuts, trims and joins the short texts that the uninstaller edits. Both public splitters run
 * through split_at and differ only in their separators and limit; results are new strings that do
 * not point into the input.
 */
#include "uninstaller/Words.h"

#include <algorithm>
#include <cctype>

namespace qvr::uninstaller {

std::string upper_case(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    return out;
}

std::string trim(std::string_view s) {
    const size_t start = s.find_first_not_of(" \t");
    // Blank or empty text ends here, so the length below is always taken from a real start.
    if (start == std::string_view::npos)
        return {};
    const size_t end = s.find_last_not_of(" \t");
    return std::string(s.substr(start, end - start + 1));
}

namespace {

std::vector<std::string> split_at(std::string_view text, std::string_view separators, size_t limit) {
    std::vector<std::string> out;
    size_t start = 0;
    // At the limit the rest of the text is dropped, not added to the last part.
    while (start < text.size() && out.size() < limit) {
        size_t sep = text.find_first_of(separators, start);
        if (sep == std::string_view::npos)
            sep = text.size();
        // Two separators in a row give sep == start: "a, b" yields a and b, nothing between.
        if (sep > start)
            out.emplace_back(text.substr(start, sep - start));
        start = sep + 1;
    }
    return out;
}

} // namespace

std::vector<std::string> split_list(std::string_view value) { return split_at(value, " \t,", SIZE_MAX); }

std::string join_list(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : " ") + p;
    return out;
}

std::vector<std::string> split_lines(std::string_view text, size_t limit) { return split_at(text, "\r\n", limit); }

} // namespace qvr::uninstaller
