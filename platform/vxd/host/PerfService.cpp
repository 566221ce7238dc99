/*
 * Keeps a registry of servers and the statistics under them, each server tagged with an owner so
 * that everything of one owner can be dropped at once. Statistics hold a pointer to their counter,
 * and its value is fetched only at read-out. One mutex guards all of it, and a statistic exists
 * only as long as its server does.
 */
#include "platform/vxd/host/PerfService.h"

#include <cstring>

namespace qvr::vxd::host {
namespace {

// Copies the text, so the caller's string need not outlive the call; a null gives an empty string,
// and anything past 256 bytes is cut.
std::string text_of(const char* s) { return s ? std::string(s, ::strnlen(s, 256)) : std::string(); }

} // namespace

void PerfService::set_present(bool present) {
    std::lock_guard lock(m_mutex);
    // Turning the service off blocks new registrations but keeps existing ones, which can still be
    // removed and read out.
    m_present = present;
}

uint32_t PerfService::version() const {
    std::lock_guard lock(m_mutex);
    return m_present ? kVersion : 0;
}

uint32_t PerfService::register_server(const PerfServerRecord& server, uint64_t owner) {
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return 0;
    const uint32_t handle = m_next++;
    m_servers.emplace(handle, Server{text_of(server.name), owner});
    return handle;
}

void PerfService::deregister_server(uint32_t server) {
    std::lock_guard lock(m_mutex);
    if (m_servers.erase(server) == 0)
        return;
    std::erase_if(m_stats, [&](const auto& s) { return s.second.server == server; });
}

uint32_t PerfService::add_stat(uint32_t server, const PerfStatRecord& stat) {
    std::lock_guard lock(m_mutex);
    // A null counter is refused here because read_out() dereferences it unchecked.
    if (!m_present || !m_servers.contains(server) || !stat.counter)
        return 0;
    // Servers and statistics draw on the same handle sequence.
    const uint32_t handle = m_next++;
    m_stats.emplace(handle, Stat{server, text_of(stat.name), text_of(stat.node_name), text_of(stat.description),
                                 stat.counter});
    return handle;
}

void PerfService::remove_stat(uint32_t stat) {
    std::lock_guard lock(m_mutex);
    m_stats.erase(stat);
}

size_t PerfService::drop_owner(uint64_t owner) {
    std::lock_guard lock(m_mutex);
    size_t left = 0;
    for (auto it = m_servers.begin(); it != m_servers.end();) {
        if (it->second.owner != owner) {
            ++it;
            continue;
        }
        const uint32_t server = it->first;
        // Counts the server and its statistics: one server with 3 statistics adds 4.
        left += 1 + std::erase_if(m_stats, [&](const auto& s) { return s.second.server == server; });
        it = m_servers.erase(it);
    }
    return left;
}

std::vector<PerfStatistic> PerfService::read_out() const {
    std::lock_guard lock(m_mutex);
    std::vector<PerfStatistic> out;
    for (const auto& [handle, s] : m_stats)
        out.push_back({m_servers.at(s.server).name, s.name, s.node_name, s.description, *s.counter});
    return out;
}

} // namespace qvr::vxd::host
