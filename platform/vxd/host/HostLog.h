#pragma once
// The kernel host's own messages (start, refusals, driver loads), one line
// each, appended to the machine's host log. Off the hot paths only. The log
// is bounded: once it would pass its limit it becomes "<log>.1" (replacing
// the one before) and a new log begins.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qvr::vxd::host {

constexpr uint64_t kHostLogLimit = 1u << 20;
// The drivers' debug output (debug.log) is bounded alike.
constexpr uint64_t kDebugLogLimit = 4u << 20;

void open_host_log(const std::filesystem::path& path, uint64_t limit = kHostLogLimit);
void host_log(std::string_view line);

} // namespace qvr::vxd::host
