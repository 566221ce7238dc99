#pragma once
// The machine-level settings of the kernel host, from "kernelhost.ini" in
// the machine root: "key=value" lines, '#' starts a comment, unknown keys
// are ignored. Every key has a default, so a machine without the file runs
// the simulated printer with every service present.
//
//   backend=sim|ports          port registers: the simulated chip and printer
//                              (default) or the machine's real ports; read
//                              when the host starts, the others at every call
//   perf=1|0                   the statistics service present (default 1)
//   heap_fail_from=N           the N-th kernel-heap allocation after the file
//                              was (re)read fails, and ...
//   heap_fail_count=K          ... the K-1 after it (0: every one after it)
//   comm_get_timeouts_fails=1  VCOMM's get-time-outs call fails
//   departed_close_delay_ms=N  a connection whose process has gone waits N ms
//                              before it closes (a host slow to see a death)
//   reply_stall_limit_ms=N     a client that has not taken a reply, or not
//                              finished a message it began, for N ms
//                              (default 10000) is cut off: its handle closes

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qvr::vxd::host {

enum class BackendKind { Simulated, RealPorts };

struct HostSettings {
    BackendKind backend = BackendKind::Simulated;
    bool perf_present = true;
    uint32_t heap_fail_from = 0;
    uint32_t heap_fail_count = 0;
    bool get_timeouts_fails = false;
    uint32_t departed_close_delay_ms = 0;
    uint32_t reply_stall_limit_ms = 10000;

    // The settings in `path`; the defaults when it does not exist. A value
    // that does not parse keeps its default.
    static HostSettings read(const std::filesystem::path& path);
};

// Re-reads the file when it changed since the last look.
class HostSettingsFile {
public:
    explicit HostSettingsFile(std::filesystem::path path);
    // True when the settings were (re)read by this call.
    [[nodiscard]] bool refresh();
    const HostSettings& current() const { return m_settings; }

private:
    std::filesystem::path m_path;
    HostSettings m_settings;
    // What the file looked like at the last read: none, or its change time, size and inode.
    struct Stamp {
        bool exists = false;
        int64_t seconds = 0;
        int64_t nanoseconds = 0;
        int64_t size = 0;
        uint64_t inode = 0;
        bool operator==(const Stamp&) const = default;
    };
    std::optional<Stamp> m_stamp;
};

} // namespace qvr::vxd::host
