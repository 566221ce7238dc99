#pragma once
// Small text helpers of the uninstaller.

#include <string>
#include <string_view>
#include <vector>

namespace qvr::uninstaller {

std::string upper_case(std::string_view s);
// Without blanks and tabs at both ends.
std::string trim(std::string_view s);

// A win.ini program list ("Load", "Run"): parts separated by blanks, tabs
// and commas; empty parts are dropped. Joined again with one blank between
// parts. The one rule for every edit of such a list.
std::vector<std::string> split_list(std::string_view value);
std::string join_list(const std::vector<std::string>& parts);

// Splits at carriage returns and line feeds, dropping empty lines, keeping
// at most `limit` lines.
std::vector<std::string> split_lines(std::string_view text, size_t limit);

} // namespace qvr::uninstaller
