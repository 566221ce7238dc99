#pragma once
// The machine's shell folders: Desktop, Programs and Startup under the
// current user's Explorer "Shell Folders", ProgramFilesDir of the Windows
// version key, and the folders they name.

#include "platform/base/Result.h"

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

} // namespace qvr::shell
