#pragma once
// The kernel host's own messages (start, refusals, driver loads), one line
// each, appended to the machine's host log. Off the hot paths only.

#include <filesystem>
#include <string_view>

namespace qvr::vxd::host {

void open_host_log(const std::filesystem::path& path);
void host_log(std::string_view line);

} // namespace qvr::vxd::host
