#pragma once
// A program's Windows command line: the text after the program's name, as
// its starter wrote it, quotes included ("/fn \"VH Lumora Photo Printer\"").
//
// A Linux program gets its words in argv; the line itself travels beside
// them in the child's environment (kCommandLineVariable), set for each
// process the kernel starts with a line and removed for every other start,
// so a line never reaches a program it was not written for.

#include <string>
#include <string_view>
#include <vector>

namespace qvr::kernel {

inline constexpr const char* kCommandLineVariable = "QVR_COMMAND_LINE";

// The line's words: apart at blanks and tabs, a part in double quotes may
// hold them (the quotes themselves are not part of the word).
std::vector<std::string> split_command_line(std::string_view line);

// What follows the line's first word (the program) and the blanks after
// it: the command line that program reads.
std::string_view command_line_after_program(std::string_view line);

// This program's command line: the one its starter gave, else its
// arguments joined with blanks, each that holds a blank or a tab, or is
// empty, in double quotes.
std::string own_command_line(int argc, const char* const* argv);

} // namespace qvr::kernel
