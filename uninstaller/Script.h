#pragma once
// QVRSWEEP.INF, the uninstall script: an ini-shaped text read one section at
// a time.
//
// A line is read to its end and at most its first 255 characters are kept
// (the rest of a longer line is dropped, never read as a line of its own),
// then blanks and tabs at both ends go. Empty lines and lines starting with
// ';' are passed over; "[name...]" opens a section when its text after '['
// begins with the section's name, without regard to case ("[registry-old]"
// answers for "registry"); only a section's first occurrence is read.

#include <cstdint>
#include <cstdio>
#include <string>

namespace qvr::uninstaller {

inline constexpr size_t kScriptLineLimit = 255;

// Go on (non-zero) or stop (0).
using ScriptLineHandler = int (*)(const char* entry, void* data);

// Reads a whole line of a text file, however long, without its line end
// ("\r\n" sets `crlf`); false at the end of the file.
bool ReadWholeLine(std::FILE* file, std::string& line, bool& crlf);

// Reads the next line by the rule above into `buffer` (size includes the
// terminator); null at the end of the file. `cut` (when given) tells whether
// characters were dropped.
char* ReadScriptLine(char* buffer, size_t size, std::FILE* file, bool* cut = nullptr);

// Hands each entry of the section to the handler until it answers stop or
// the section ends; answers the count handed over (0 for a script that
// cannot be opened or lacks the section). `script_path` is a Windows path.
int ForEachScriptLine(const std::string& script_path, const char* section, ScriptLineHandler handler, void* data);

// A gathered section: 64 slots of 63 characters and a terminator.
struct ScriptLineTable {
    uint32_t count;
    char lines[64][64];
};
static_assert(sizeof(ScriptLineTable) == 4 + 64 * 64);

// Stores the entry in the next slot (cut to 63 characters); stop when the
// table is full.
int CollectScriptLine(const char* entry, void* table);

// Whether `line` opens `section` by the prefix rule.
bool IsSectionHeader(const char* line);
bool OpensSection(const char* line, const char* section);

} // namespace qvr::uninstaller
