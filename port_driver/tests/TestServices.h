#pragma once
// TestServices: the services of the kernel host, given directly to the
// driver's code in unit tests. The port bus is whatever the test hands in
// (the simulated chip and printer); the rest is in memory: a registry of
// HKLM keys and values, a heap below 4 GiB with failure injection, the
// kernel-debugger lines, a VCOMM that runs the compatibility handshake on
// the bus's registers, and a statistics service.
//
// One per test, on the test's thread. Time is the bus's model time.

#include "platform/vxd/VxdServices.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qvr::port_driver::testing {

class TestServices : public vxd::VxdServices {
public:
    explicit TestServices(vxd::PortIo& bus);
    ~TestServices() override;
    TestServices(const TestServices&) = delete;
    TestServices& operator=(const TestServices&) = delete;

    // --- what the driver sees ---
    vxd::PortIo& ports() override { return m_bus; }
    uint32_t system_time_ms() override;

    void* heap_allocate(size_t size) override;
    void heap_free(void* block) override;

    int32_t reg_open_key(RegKey parent, const char* subkey, RegKey* key) override;
    int32_t reg_query_value(RegKey key, const char* name, uint32_t* type, void* data,
                            uint32_t* size) override;
    int32_t reg_close_key(RegKey key) override;

    void debug_out(const char* text) override { m_debug.emplace_back(text); }

    int32_t comm_open(const char* port_name) override;
    bool comm_get_timeouts(int32_t handle, vxd::CommTimeouts* out) override;
    bool comm_set_timeouts(int32_t handle, const vxd::CommTimeouts& in) override;
    bool comm_write(int32_t handle, const uint8_t* data, uint32_t length, uint32_t* written) override;
    uint32_t comm_clear_error(int32_t handle) override;
    void comm_close(int32_t handle) override;

    uint32_t perf_get_version() override { return m_perf_version; }
    uint32_t perf_server_register(const vxd::PerfServerRecord& server) override;
    void perf_server_deregister(uint32_t server) override;
    uint32_t perf_add_stat(uint32_t server, const vxd::PerfStatRecord& stat) override;
    void perf_remove_stat(uint32_t stat) override;

    // --- what the test arranges and reads ---

    // Registry, under HKLM. Keys are created along the path; names compare
    // without regard to case.
    static constexpr uint32_t kRegSz = 1;
    static constexpr uint32_t kRegBinary = 3;
    static constexpr uint32_t kRegDword = 4;
    void set_registry_value(const std::string& key_path, const std::string& name, uint32_t type,
                            std::vector<uint8_t> bytes);
    void set_registry_dword(const std::string& key_path, const std::string& name, uint32_t value);
    void set_registry_string(const std::string& key_path, const std::string& name, const std::string& text);
    void create_registry_key(const std::string& key_path);
    // The driver's own key, HKLM\...\Transport\MLC.
    static std::string driver_key();
    int open_registry_keys() const { return int(m_open_keys.size()); }

    // Heap: allocation number `n` (counting from 1) fails.
    void fail_allocation(int n) { m_fail_allocation = n; }
    size_t live_blocks() const { return m_blocks.size(); }

    const std::vector<std::string>& debug_lines() const { return m_debug; }

    // VCOMM. The port bases of LPT1..LPT3 come from the bus's BIOS table.
    void refuse_comm_open(const std::string& port_name, int32_t answer) {
        m_comm_refusals[upper(port_name)] = answer;
    }
    void fail_comm_get_timeouts(bool fail) { m_fail_get_timeouts = fail; }
    std::optional<vxd::CommTimeouts> comm_timeouts(const std::string& port_name) const;
    bool comm_is_open(const std::string& port_name) const;
    int open_comm_ports() const { return int(m_comm.size()); }
    uint32_t comm_write_calls() const { return m_comm_write_calls; }

    // Statistics service: a version of 0 is an absent service.
    void set_perf_version(uint32_t version) { m_perf_version = version; }
    void refuse_perf_server(bool refuse) { m_refuse_perf_server = refuse; }
    void refuse_perf_stat(int n) { m_refuse_perf_stat = n; }
    struct PerfStat {
        uint32_t server;
        std::string name;
        volatile uint32_t* counter;
    };
    const std::map<uint32_t, PerfStat>& perf_stats() const { return m_perf_stats; }
    const std::set<uint32_t>& perf_servers() const { return m_perf_servers; }

private:
    struct RegValue {
        uint32_t type;
        std::vector<uint8_t> bytes;
    };
    struct CommPort {
        std::string name;
        uint16_t base;
        vxd::CommTimeouts timeouts;
        uint32_t errors = 0;
    };

    static std::string upper(std::string text);
    std::string key_path(RegKey key) const;

    vxd::PortIo& m_bus;

    std::set<std::string> m_keys;                                    // upper-case full paths
    std::map<std::string, std::map<std::string, RegValue>> m_values; // path -> upper-case name -> value
    std::map<RegKey, std::string> m_open_keys;
    RegKey m_next_key = 0x1000;

    std::map<void*, size_t> m_blocks;
    int m_allocations = 0;
    int m_fail_allocation = 0;

    std::vector<std::string> m_debug;

    std::map<int32_t, CommPort> m_comm;
    std::map<std::string, int32_t> m_comm_refusals;
    int32_t m_next_comm = 0x100;
    bool m_fail_get_timeouts = false;
    uint32_t m_comm_write_calls = 0;

    uint32_t m_perf_version = 0x400;
    bool m_refuse_perf_server = false;
    int m_refuse_perf_stat = 0;
    int m_perf_stat_calls = 0;
    uint32_t m_next_perf = 1;
    std::set<uint32_t> m_perf_servers;
    std::map<uint32_t, PerfStat> m_perf_stats;
};

} // namespace qvr::port_driver::testing
