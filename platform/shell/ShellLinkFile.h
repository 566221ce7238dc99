#pragma once
// Shortcut files in the Shell Link binary format: a 76-byte header, the link
// information with the target's local path, and the description as the name
// string (UTF-16), closed by an empty extra-data block.

#include <string>
#include <string_view>

namespace qvr::shell {

struct ShortcutFile {
    std::string target;      // a Windows path, "C:\Program Files\Lumora\start.exe"
    std::string description; // ANSI (Latin-1)
};

std::string encode_shortcut(const ShortcutFile& link);

} // namespace qvr::shell
