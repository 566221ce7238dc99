#pragma once
// The machine: one installation of the system and everything it owns, under a
// root directory named by QVR_MACHINE (default ~/.local/state/qvr).
//
// The root is resolved once per process, on first use, and created private to
// its user (0700) with its drive_c/WINDOWS and drive_c/WINDOWS/SYSTEM tree.
// Every system-wide name of the running machine (shared-memory objects,
// sockets) derives from the root, so two machines never meet.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qvr::machine {

// The machine root; created on first use.
const std::filesystem::path& root();

// drive_c, C:\WINDOWS and C:\WINDOWS\SYSTEM of the machine.
std::filesystem::path drive_c();
std::filesystem::path windows_dir();
std::filesystem::path system_dir();

// A directory for the running machine's sockets and other run-time files.
std::filesystem::path runtime_dir();

// The build's output directory (where the build puts every program and
// library), when the platform runs from a build tree; nullopt when installed.
std::optional<std::filesystem::path> build_output_dir();

// A short identifier of this machine (hex digest of its canonical root path).
const std::string& id();

// A POSIX shared-memory object name for a named object of the machine,
// "/qvr-<id>-<kind>-<escaped name>", at most NAME_MAX characters. Names that
// would not fit are hashed.
std::string shm_name(std::string_view kind, std::string_view name);

// The prefix every shared-memory object of this machine starts with
// ("qvr-<id>-", without the slash), for cleanup.
std::string shm_prefix();

} // namespace qvr::machine
