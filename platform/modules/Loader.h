#pragma once
// The module loader: Windows library names to built files, loading with the
// attach hooks of ModuleHooks.h, and export lookup. Errors carry the
// platform's codes.

#include "platform/base/Result.h"
#include "platform/modules/Modules.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qvr::modules {

// "QVRMON.DLL", "qvrmon" or "QVRMON.DRV" -> "qvrmon.so"; "QVRHOST.EXE" -> "qvrhost".
std::string built_file_name(std::string_view windows_name);

// The directories a bare library name is looked for in, in order.
std::vector<std::filesystem::path> library_search_path();

// The file a library name leads to; ERROR_MOD_NOT_FOUND when none.
Result<std::filesystem::path> find_library(std::string_view windows_name);

Result<HMODULE> load_library(std::string_view windows_name);
Result<void> free_library(HMODULE module);
// A loaded module by name, or the running program for null or a platform
// library's name; ERROR_MOD_NOT_FOUND when not loaded.
Result<HMODULE> loaded_module(const char* windows_name);
Result<void*> find_export(HMODULE module, std::string_view name);

// The module that holds `address`, or null.
HMODULE module_of(const void* address);

// The host file of a loaded module (null: the running program, as the path
// it was started by, so a program started from a CD-ROM drive's folder is
// found there); ERROR_INVALID_HANDLE for a handle that is none.
Result<std::filesystem::path> module_file(HMODULE module);

} // namespace qvr::modules
