#pragma once
// Windows paths of the machine: "C:\WINDOWS\QVRIO.INI", "..\x.ini", "/tmp"
// mapped to host paths below the machine root.
//
// Drive C: is the machine's drive_c; other drives are those of Drives.h.
// Backslashes and forward slashes are both separators. Names are looked up
// without regard to case, one component at a time, so a file stored as
// "qvrio.ini" is found as "QVRIO.INI"; a component that does not exist keeps
// the case it was given (that is the name a create makes). Relative paths
// resolve against the process's current directory. Programs and libraries
// are found under their built names (see find_entry). "." and ".." are
// resolved by name; a path whose ".." would climb above its drive's root,
// or whose host path leaves the drive's folder through a link (also a link
// to a file that does not exist yet, which a create would make outside), is
// refused (ERROR_ACCESS_DENIED). Errors carry the platform's codes.

#include "platform/base/Result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace qvr::files {

// The host path of a Windows path.
Result<std::filesystem::path> to_host_path(std::string_view windows_path);

// The same with the folder of its drive, which an open of the path must not
// leave (see SharedFile::open): the check above looks at the disk before the
// open does, and a link swapped in between would lead out.
struct HostPlace {
    std::filesystem::path drive_folder;
    std::filesystem::path path; // below drive_folder, by name
};
Result<HostPlace> to_host_place(std::string_view windows_path);

// The Windows path of a host path below one of the machine's drives
// ("C:\WINDOWS\SYSTEM\qvrmon.so"); ERROR_PATH_NOT_FOUND for a path outside.
Result<std::string> to_windows_path(const std::filesystem::path& host_path);

// The process's current directory as a Windows path. It starts as the host
// working directory when that lies on a drive of the machine, else "C:\".
std::string current_directory();
// Sets it; the directory must exist (ERROR_PATH_NOT_FOUND otherwise).
Result<void> set_current_directory(std::string_view windows_path);

// "C:\WINDOWS" and "C:\WINDOWS\SYSTEM".
std::string windows_directory();
std::string system_directory();

// Looks `name` up in the host directory `dir` without regard to case: the
// existing entry's path, or dir / name when there is none. A Windows program
// or library name that is not there as it stands finds its built form
// ("QVRDESK.EXE": qvrdesk, "QVRMON.DLL" or ".DRV": qvrmon.so).
std::filesystem::path find_entry(const std::filesystem::path& dir, std::string_view name);

} // namespace qvr::files
