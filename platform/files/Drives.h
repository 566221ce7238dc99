#pragma once
// The machine's logical drives.
//
// C: is the fixed disk drive_c of the machine root. A CD-ROM drive is
// read-only to programs (CreateFileA refuses to write or create there). It is a
// machine setting: an entry "cdrom_<letter>" in the machine root, a link to
// the folder that holds the disc's contents (set_cdrom_folder makes it).
// A drive whose folder is gone stays a drive; its paths then do not exist.

#include "platform/base/Result.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qvr::files {

enum class DriveType : uint32_t {
    Unknown = 0,   // DRIVE_UNKNOWN
    NoRootDir = 1, // DRIVE_NO_ROOT_DIR: no such drive
    Fixed = 3,     // DRIVE_FIXED
    CdRom = 5,     // DRIVE_CDROM
};

struct Drive {
    char letter = 'C'; // upper case
    DriveType type = DriveType::Fixed;
    std::filesystem::path folder; // the host folder the drive's root maps to
};

// The drive of a letter (either case), if the machine has it.
std::optional<Drive> find_drive(char letter);

// The drive whose folder holds the host path (a path of the machine's
// drives, as to_host_path gives it), if any.
std::optional<Drive> drive_holding(const std::filesystem::path& host_path);

// Bit 0 for A:, bit 2 for C:, ... for every drive of the machine.
uint32_t logical_drives();

// Makes `letter` (D: to Z:) a CD-ROM drive showing `folder`, or replaces the
// folder of that CD-ROM drive.
Result<void> set_cdrom_folder(char letter, const std::filesystem::path& folder);

} // namespace qvr::files
