#pragma once
// Ini files on disk: where a name leads, reading, and changes that every
// process sees at once and that concurrent writers cannot lose.
//
// A name without a directory part ("qvrio.ini") is a file of the Windows
// directory; any other name is a Windows path (WindowsPath.h). A change reads
// the file under its lock, edits it and replaces it atomically (StoreFile.h);
// a read shares the lock, so it never looks the name up while a change
// renames the file. The lock belongs to the name without regard to case, so
// "QVRIO.INI" and "qvrio.ini" are one file for readers and writers alike,
// also while the file does not exist yet.

#include "platform/base/Result.h"
#include "platform/settings/IniDocument.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace qvr::settings {

// The host path of an ini file name (its last component as given, looked up
// again under the lock); errors carry the platform's codes.
Result<std::filesystem::path> locate_ini_file(std::string_view file_name);

// The file's document; a missing file reads as an empty one.
Result<IniDocument> read_ini_file(const std::filesystem::path& path);

// Applies `change` to the file's current document under the file's lock and
// stores the result when `change` returns true. A missing file is created
// (its directory must exist: ERROR_PATH_NOT_FOUND otherwise).
Result<void> change_ini_file(const std::filesystem::path& path, const std::function<bool(IniDocument&)>& change);

} // namespace qvr::settings
