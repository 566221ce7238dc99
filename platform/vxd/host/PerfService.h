#pragma once
// The system-monitor statistics service: servers and the statistics they
// add, each a 32-bit counter that lives in the driver and that the host
// reads out on request. Handles are never 0 and never reused. When the
// service is configured absent its version is 0 and it registers nothing.
//
// Thread-safe. A counter is read only while its statistic is registered,
// and the host drops a driver's leftovers before it unloads the driver.

#include "platform/vxd/Device.h"
#include "platform/vxd/VxdServices.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qvr::vxd::host {

class PerfService {
public:
    static constexpr uint32_t kVersion = 0x0400;

    void set_present(bool present);
    uint32_t version() const;
    // `owner` names the driver, for drop_owner.
    uint32_t register_server(const PerfServerRecord& server, uint64_t owner);
    void deregister_server(uint32_t server);
    uint32_t add_stat(uint32_t server, const PerfStatRecord& stat);
    void remove_stat(uint32_t stat);
    // Drops the servers of `owner` with their statistics (their counters are
    // about to go away). Returns how many servers and statistics were left.
    size_t drop_owner(uint64_t owner);

    std::vector<PerfStatistic> read_out() const;

private:
    struct Stat {
        uint32_t server;
        std::string name, node_name, description;
        volatile uint32_t* counter;
    };
    mutable std::mutex m_mutex;
    bool m_present = true;
    uint32_t m_next = 1;
    struct Server {
        std::string name;
        uint64_t owner;
    };
    std::map<uint32_t, Server> m_servers;
    std::map<uint32_t, Stat> m_stats;
};

} // namespace qvr::vxd::host
