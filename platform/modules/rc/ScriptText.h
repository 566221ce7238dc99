#pragma once
// Reading the words and quoted texts of resource script lines.

#include <string>
#include <string_view>

namespace qvr::modules::rc {

// `s` without leading and trailing blanks (spaces, tabs, CR).
std::string_view trim(std::string_view s);

// Reads a quoted text at the start of `s`, with \n \r \t \" \\ escapes;
// `s` is left after the closing quote. False when it is not one.
bool take_quoted(std::string_view& s, std::string& out);

// The text with the escapes take_quoted reads, quotes around it.
std::string quoted(std::string_view text);

} // namespace qvr::modules::rc
