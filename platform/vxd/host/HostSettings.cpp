/*
 * Parses the settings file into a struct that starts out with the defaults, and reloads it when
 * the file's stamp changes. HostSettingsFile::refresh compares a stat result with the last stamp
 * and calls HostSettings::read only on a difference. Each reload builds a fresh struct, so a key
 * deleted from the file falls back to its default. There is no lock here, so callers must not run
 * refresh while another thread uses current.
 */
#include "platform/vxd/host/HostSettings.h"

#include <charconv>
#include <fstream>
#include <sys/stat.h>

namespace qvr::vxd::host {
namespace {

std::string trim(std::string s) {
    const auto b = s.find_first_not_of(" \t\r");
    const auto e = s.find_last_not_of(" \t\r");
    // For " sim\r", b is 1 and e is 3, which gives "sim"; text of blanks alone gives an empty
    // string.
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool parse_number(const std::string& text, uint32_t& out) {
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be a number: "12ms", "-1", an empty value and 4294967296 all fail, and
    // out then keeps what it held.
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    out = v;
    return true;
}

bool parse_flag(const std::string& text, bool& out) {
    uint32_t v = 0;
    if (!parse_number(text, v) || v > 1)
        return false;
    out = v != 0;
    return true;
}

} // namespace

HostSettings HostSettings::read(const std::filesystem::path& path) {
    HostSettings s;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Comments are cut before the '=' is looked for, so "#perf=0" sets nothing and a value
        // cannot contain '#'.
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (key == "backend") {
            if (value == "sim")
                s.backend = BackendKind::Simulated;
            else if (value == "ports")
                s.backend = BackendKind::RealPorts;
        } else if (key == "perf") {
            // The result can be ignored because a failed parse leaves the field alone. When a key
            // is repeated, the last valid value wins.
            parse_flag(value, s.perf_present);
        } else if (key == "heap_fail_from") {
            parse_number(value, s.heap_fail_from);
        } else if (key == "heap_fail_count") {
            parse_number(value, s.heap_fail_count);
        } else if (key == "comm_get_timeouts_fails") {
            parse_flag(value, s.get_timeouts_fails);
        } else if (key == "departed_close_delay_ms") {
            parse_number(value, s.departed_close_delay_ms);
        } else if (key == "reply_stall_limit_ms") {
            parse_number(value, s.reply_stall_limit_ms);
        }
    }
    return s;
}

HostSettingsFile::HostSettingsFile(std::filesystem::path path) : m_path(std::move(path)) {}

bool HostSettingsFile::refresh() {
    // Looked at before every request: one stat, no allocation while nothing changed.
    struct stat st {};
    Stamp now;
    if (::stat(m_path.c_str(), &st) == 0)
        now = Stamp{true, int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec), int64_t(st.st_size),
                    uint64_t(st.st_ino)};
    // The stamp is empty before the first call, so that call reads even when the file is missing.
    // A file that disappears later also differs, which brings the defaults back.
    if (m_stamp == now)
        return false;
    m_stamp = now;
    m_settings = HostSettings::read(m_path);
    return true;
}

} // namespace qvr::vxd::host
