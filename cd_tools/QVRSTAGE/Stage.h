#pragma once
// QVRSTAGE: the library the product's installer loads to put the CD
// companion's content on the disk: the files "file.lst" lists, copied with
// progress; the installation recorded in the registry (where the
// presentation's plug-in reads the CD's path back); the media player's values
// from "media.lst"; a Start-menu shortcut to the companion's launcher.
//
// Exports (C linkage): InstallFiles (the installer asks for "_InstallFiles@16",
// which the module loader maps to it), GetWriteSize, SetNoxNames, the variable
// fUpdateMenu, and the three entry points of an in-process COM server, which
// serve no class.

#include "platform/shell/Shell.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace qvr::cd_tools::stage {

// Results of InstallFiles.
enum Result : int {
    kSuccess = 0,
    kNoMemory = -1,
    kSourceNotOpened = -2,
    kDestinationNotCreated = -3,
    kReadFailed = -4,
    kWriteFailed = -5,
    kDirectoryNotCreated = -20,
    kListNotOpened = -21,
    kTooManyFiles = -23,
};

inline constexpr size_t kMaxEntries = 100;

// One line of the file list.
struct FileListEntry {
    std::string name;         // at most 128 characters
    std::string source_spec;  // at most 128
    std::string dest_spec;    // at most 129
    int32_t size = 0;
};

// A line of "file.lst" read as the list's format says: the entry, or none
// for a line that is no entry (empty name, a field longer than its width, or
// a name or spec with a "." or ".." part that would leave its directory).
std::optional<FileListEntry> parse_file_line(std::string_view line);

// A line of "media.lst": the value's name (small letters and digits) and its
// text (up to the first blank), or none.
std::optional<std::pair<std::string, std::string>> parse_media_line(std::string_view line);

// The source file and destination directory of an entry.
std::string source_path(const std::string& source_dir, const FileListEntry& entry);
std::string destination_dir(const std::string& dest_dir, const FileListEntry& entry);

} // namespace qvr::cd_tools::stage

extern "C" {
typedef void (*InstallProgress)(int32_t total);
int InstallFiles(const char* source_dir, const char* dest_dir, char* failing_path, InstallProgress progress);
int GetWriteSize(const char* source_dir);
void SetNoxNames(const char* company, const char* product, const char* version, const char* group,
                 const char* shortcut);
extern int32_t fUpdateMenu;
HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
HRESULT DllCanUnloadNow(void);
HRESULT DllRegisterServer(void);
}
