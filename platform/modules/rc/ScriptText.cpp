/*
 * Trims script words and turns text into its quoted form and back. take_quoted undoes the escapes
 * that quoted writes, so text passed through both comes out unchanged.
 */
#include "ScriptText.h"

namespace qvr::modules::rc {

std::string_view trim(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos)
        return {};
    // A non-blank exists here, so the second search succeeds: for "  ab " the length is 3 - 2 + 1
    // = 2.
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Reads a quoted text at the start of `s`, with \n \r \t \" \\ escapes;
// `s` is left after the closing quote.
bool take_quoted(std::string_view& s, std::string& out) {
    if (s.empty() || s.front() != '"')
        return false;
    out.clear();
    // `s` moves only on success; after a failure `out` may hold the part read so far.
    for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return true;
        }
        if (c == '\\') {
            // A backslash at the very end has nothing to escape, so the text is refused.
            if (++i == s.size())
                return false;
            switch (s[i]) {
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case '"': c = '"'; break;
            case '\\': c = '\\'; break;
            default: return false;
            }
        }
        out.push_back(c);
    }
    return false;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: out.push_back(c);
        }
    }
    out += '"';
    return out;
}

} // namespace qvr::modules::rc
