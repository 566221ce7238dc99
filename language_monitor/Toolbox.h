#pragma once
// The start of the toolbox for a port: the program that qvrio.ini [status]
// app32 names (default "qvrdesk.exe") with the toolbox's command line.
//
// The setting names one program and nothing else: a bare program name,
// found where the kernel finds programs, or a Windows path on the machine's
// drives. It is never split into words or handed to a shell, and the
// printer name reaches the toolbox as one argument, whatever it holds. The
// toolbox reads its options from its command line, where the name stands in
// double quotes; a name that holds a double quote or a "/" could end its
// quotes or read as another option there, so the line carries the default
// name in its place and the toolbox finds the printer by its port.

#include "platform/base/Result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qvr::monitor {

inline constexpr const char* kDefaultToolbox = "qvrdesk.exe";
inline constexpr const char* kDefaultToolboxPrinter = "Zephrin";
inline constexpr size_t kToolboxSettingMax = 31;
inline constexpr int kToolboxStartMode = 2;

// The [status] app32 setting (at most 31 characters).
std::string ToolboxSetting();

// The host path of the program that `setting` names.
Result<std::filesystem::path> ToolboxProgram(std::string_view setting);

// "/p <port> /fn <printer> /st 2"; no printer name gives "Zephrin".
std::vector<std::string> ToolboxArguments(std::string_view port, const std::string* printer);

// "/p <port> /fn \"<printer>\" /st 2", the toolbox's command line; the
// default name for none, or for a name with a double quote or a "/".
std::string ToolboxCommandLine(std::string_view port, const std::string* printer);

// Starts the toolbox for the port; false when it could not be started.
bool StartToolbox(std::string_view port, const std::string* printer);

} // namespace qvr::monitor
