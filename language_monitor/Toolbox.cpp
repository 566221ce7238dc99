#include "language_monitor/Toolbox.h"

#include "platform/files/WindowsPath.h"
#include "platform/kernel/Process.h"
#include "platform/settings/Profile.h"

#include <cerrno>
#include <system_error>

namespace qvr::monitor {

std::string ToolboxSetting() {
    // The extra byte holds the terminating zero, so a longer setting is cut to 31 characters.
    char value[kToolboxSettingMax + 1] = {};
    (void)GetPrivateProfileStringA("status", "app32", kDefaultToolbox, value, sizeof value, "qvrio.ini");
    return value;
}

Result<std::filesystem::path> ToolboxProgram(std::string_view setting) {
    if (setting.empty())
        return Error::with(ENOENT, "no toolbox program");
    // A name with a directory part or a drive is a path of the machine.
    if (setting.find_first_of("\\/:") == std::string_view::npos)
        return kernel::find_program(setting);
    QVR_TRY_ASSIGN(std::filesystem::path path, files::to_host_path(setting));
    // Passing an error code keeps the check from throwing; a path that cannot be examined counts
    // as missing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return Error::with(ENOENT, "no toolbox program at " + std::string(setting));
    return path;
}

std::vector<std::string> ToolboxArguments(std::string_view port, const std::string* printer) {
    return {"/p", std::string(port), "/fn", printer ? *printer : kDefaultToolboxPrinter, "/st",
            std::to_string(kToolboxStartMode)};
}

std::string ToolboxCommandLine(std::string_view port, const std::string* printer) {
    const bool fits = printer && printer->find_first_of("\"/") == std::string::npos;
    const std::string name = fits ? *printer : kDefaultToolboxPrinter;
    return "/p " + std::string(port) + " /fn \"" + name + "\" /st " + std::to_string(kToolboxStartMode);
}

bool StartToolbox(std::string_view port, const std::string* printer) {
    auto program = ToolboxProgram(ToolboxSetting());
    if (!program)
        return false;
    const auto arguments = ToolboxArguments(port, printer);
    auto started =
        kernel::start_process_with_command_line(program->string(), arguments, ToolboxCommandLine(port, printer));
    if (!started)
        return false;
    (void)kernel::close_handle(started->handle);
    return true;
}

} // namespace qvr::monitor
