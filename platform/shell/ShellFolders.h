#pragma once
// The machine's shell folders: Desktop, Programs and Startup under the
// current user's Explorer "Shell Folders", ProgramFilesDir of the Windows
// version key, and the folders they name.

#include "platform/base/Result.h"
#include "platform/settings/Registry.h"

#include <string>

namespace qvr::shell {

// Makes every shell folder value that is missing, with its folder
// (C:\WINDOWS\Desktop, C:\WINDOWS\Start Menu\Programs,
// C:\WINDOWS\Start Menu\Programs\StartUp, C:\Program Files); values that
// are there stay as they are, and their folders are made when missing.
Result<void> ensure_shell_folders();

// The value of a shell folder ("Desktop", "Programs", "Startup") or of
// "ProgramFilesDir"; empty when it cannot be read.
std::string shell_folder(const std::string& name);

// A text value of the registry as folders are read: at most 259
// characters; empty when the key, the value or a text is not there.
std::string registry_text(HKEY root, const std::string& key, const std::string& value);

// Makes a folder (a Windows path) and every folder above it.
void make_folder_path(const std::string& path);

} // namespace qvr::shell
