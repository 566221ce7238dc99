/*
 * Serves the driver from tables kept in one object: the test's calls fill them, and the driver's
 * calls look things up in them. Registry, port and statistics handles come from counters and serve
 * as map keys, so a closed or unknown handle is simply not found. Registry paths and names pass
 * through upper() both when stored and when looked up, which is what makes case not matter. Port
 * writes alone leave the tables: they drive the bus's registers and measure their time-out on the
 * bus's clock.
 */
#include "port_driver/tests/TestServices.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sys/mman.h>
#include <utility>

namespace qvr::port_driver::testing {

namespace {

constexpr int32_t kRegOk = 0;
constexpr int32_t kRegNotFound = 2;
constexpr int32_t kRegMoreData = 234;
constexpr int32_t kRegBadKey = 6;

} // namespace

TestServices::TestServices(vxd::PortIo& bus) : m_bus(bus) {}

// Unmaps the blocks that were not freed, so a leak check with live_blocks() has to come before
// this. The map keeps each size because munmap needs it.
TestServices::~TestServices() {
    for (auto& [block, size] : m_blocks)
        munmap(block, size);
}

uint32_t TestServices::system_time_ms() {
    return m_bus.milliseconds();
}

// --- heap ---

void* TestServices::heap_allocate(size_t size) {
    // Counted before the tests below, so a zero-size request uses up a number too. With
    // fail_allocation(3) the third call fails and the fourth works again; 0 matches no call, since
    // the count is at least 1 here.
    ++m_allocations;
    if (m_allocations == m_fail_allocation || size == 0)
        return nullptr;
    // Below 4 GiB, as the host's heap: the driver hands block addresses out in 32-bit slots.
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
    m_blocks[block] = size;
    return block;
}

void TestServices::heap_free(void* block) {
    // A pointer that did not come from heap_allocate(), or was freed already, is ignored instead
    // of being unmapped.
    auto it = m_blocks.find(block);
    if (it == m_blocks.end())
        return;
    munmap(it->first, it->second);
    m_blocks.erase(it);
}

// --- registry ---

std::string TestServices::upper(std::string text) {
    // The character is taken as unsigned because toupper is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

std::string TestServices::driver_key() {
    return "Software\\Varnholt\\VH Fleetdesk\\Applet Manager\\Applets\\Transport\\MLC";
}

void TestServices::create_registry_key(const std::string& key_path) {
    std::string path = upper(key_path);
    // Adds each parent first: "A\B\C" stores "A" and "A\B" here and the whole path after the loop.
    // The ++at steps past the separator just found; without it the search would find the same one
    // for ever.
    for (size_t at = 0; (at = path.find('\\', at)) != std::string::npos; ++at)
        m_keys.insert(path.substr(0, at));
    m_keys.insert(path);
}

void TestServices::set_registry_value(const std::string& key_path, const std::string& name, uint32_t type,
                                      std::vector<uint8_t> bytes) {
    // Making the key first means that no value can sit under a key that reg_open_key() would not
    // find.
    create_registry_key(key_path);
    m_values[upper(key_path)][upper(name)] = RegValue{type, std::move(bytes)};
}

void TestServices::set_registry_dword(const std::string& key_path, const std::string& name, uint32_t value) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    set_registry_value(key_path, name, kRegDword, std::move(bytes));
}

void TestServices::set_registry_string(const std::string& key_path, const std::string& name,
                                       const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // The closing zero belongs to the value, so "AB" is stored, and reported by a query, as 3
    // bytes.
    bytes.push_back(0);
    set_registry_value(key_path, name, kRegSz, std::move(bytes));
}

// The root gives an empty path, so an unknown handle needs a different mark: the one-character
// string "\x01", which reg_open_key() tests for.
std::string TestServices::key_path(RegKey key) const {
    if (key == kLocalMachine)
        return "";
    auto it = m_open_keys.find(key);
    return it == m_open_keys.end() ? std::string("\x01") : it->second;
}

int32_t TestServices::reg_open_key(RegKey parent, const char* subkey, RegKey* key) {
    std::string base = key_path(parent);
    if (base == "\x01")
        return kRegBadKey;
    std::string path = upper(base.empty() ? std::string(subkey) : base + "\\" + subkey);
    if (!m_keys.count(path))
        return kRegNotFound;
    *key = m_next_key++;
    // Each open gets its own entry, even for a key that is open already, so open_registry_keys()
    // shows every open without a close.
    m_open_keys[*key] = path;
    return kRegOk;
}

int32_t TestServices::reg_query_value(RegKey key, const char* name, uint32_t* type, void* data,
                                      uint32_t* size) {
    auto open = m_open_keys.find(key);
    if (open == m_open_keys.end())
        return kRegBadKey;
    // A key without values has no entry here, so it gives the same answer as a missing name.
    auto values = m_values.find(open->second);
    if (values == m_values.end())
        return kRegNotFound;
    auto value = values->second.find(upper(name));
    if (value == values->second.end())
        return kRegNotFound;
    const RegValue& v = value->second;
    if (type)
        *type = v.type;
    // `size` is the capacity on entry and the value's length on return, and unlike `type` it may
    // not be null. A 4-byte value asked for with a size of 2 sets it to 4, copies nothing and
    // returns kRegMoreData; the type has been given by then.
    if (v.bytes.size() > *size) {
        *size = uint32_t(v.bytes.size());
        return kRegMoreData;
    }
    std::memcpy(data, v.bytes.data(), v.bytes.size());
    *size = uint32_t(v.bytes.size());
    return kRegOk;
}

int32_t TestServices::reg_close_key(RegKey key) {
    return m_open_keys.erase(key) ? kRegOk : kRegBadKey;
}

// --- VCOMM ---

int32_t TestServices::comm_open(const char* port_name) {
    std::string name = upper(port_name);
    // Looked up before the name is checked, so a refusal can be arranged for any name, with any
    // answer.
    if (auto refusal = m_comm_refusals.find(name); refusal != m_comm_refusals.end())
        return refusal->second;
    // Exactly LPT1, LPT2 or LPT3, in any case; "LPT1:" has five characters and is refused.
    if (name.size() != 4 || name.compare(0, 3, "LPT") != 0 || name[3] < '1' || name[3] > '3')
        return vxd::kCommNoSuchPort;
    // The BIOS table holds one 16-bit base per port from 0x408 on, so LPT2 is read from 0x40A. A
    // base of 0 means that the port is not there.
    uint16_t base = m_bus.bios_word(0x408 + 2u * uint32_t(name[3] - '1'));
    if (base == 0)
        return vxd::kCommNoSuchPort;
    // A port has one holder at a time; a second open is refused until comm_close() removes the
    // entry.
    for (auto& [handle, port] : m_comm)
        if (port.name == name)
            return vxd::kCommPortClaimed;
    int32_t handle = m_next_comm++;
    m_comm[handle] = CommPort{name, base, {}, 0};
    return handle;
}

bool TestServices::comm_get_timeouts(int32_t handle, vxd::CommTimeouts* out) {
    auto it = m_comm.find(handle);
    if (it == m_comm.end() || m_fail_get_timeouts)
        return false;
    *out = it->second.timeouts;
    return true;
}

bool TestServices::comm_set_timeouts(int32_t handle, const vxd::CommTimeouts& in) {
    auto it = m_comm.find(handle);
    if (it == m_comm.end())
        return false;
    it->second.timeouts = in;
    return true;
}

bool TestServices::comm_write(int32_t handle, const uint8_t* data, uint32_t length, uint32_t* written) {
    ++m_comm_write_calls;
    *written = 0;
    auto it = m_comm.find(handle);
    if (it == m_comm.end())
        return false;
    CommPort& port = it->second;
    // The status and control registers follow the data register: for a base of 0x378 they are
    // 0x379 and 0x37A.
    const uint16_t status = uint16_t(port.base + 1);
    const uint16_t control = uint16_t(port.base + 2);
    // The system's parallel-port driver: each byte is strobed once the
    // printer is ready and counts as written once the printer is no longer
    // busy with it, all within the write total time-out.
    const uint32_t limit = port.timeouts.write_total_constant + port.timeouts.write_total_multiplier * length;
    // Taken once, so the limit covers the whole call and not each byte: a constant of 500 and a
    // multiplier of 10 give 20 bytes 700 ms together.
    const uint32_t start = m_bus.milliseconds();
    // Polls until the not-busy bit (0x80) is high. That bit wins over the fault bits, so a ready
    // printer that reports paper out still passes; one that is busy and reports a fault fails at
    // once, without waiting for the limit.
    auto wait_ready = [&]() -> bool {
        for (;;) {
            uint8_t s = m_bus.in8(status);
            uint32_t errors = 0;
            if ((s & 0x08) == 0)
                errors |= vxd::CE_IOE;
            if ((s & 0x10) == 0)
                errors |= vxd::CE_DNS;
            if (s & 0x20)
                errors |= vxd::CE_OOP;
            if (s & 0x80)
                return true;
            // The unsigned difference stays right when the millisecond clock wraps. Errors are
            // added to those already held, and the time-out flag is set only when no fault bit
            // explains the failure.
            if (errors || m_bus.milliseconds() - start > limit) {
                port.errors |= errors ? errors : uint32_t(vxd::CE_PTO);
                return false;
            }
        }
    };
    for (uint32_t i = 0; i < length; ++i) {
        if (!wait_ready())
            return false;
        m_bus.out8(port.base, data[i]);
        uint8_t c = m_bus.in8(control);
        // Pulses the strobe, bit 0, and leaves the other control bits as read. The data byte must
        // be on the port before this.
        m_bus.out8(control, uint8_t(c | 0x01));
        m_bus.out8(control, uint8_t(c & ~0x01));
        // A byte counts only after this second wait: if the printer stalls on the third byte,
        // *written stays at 2 although three were strobed.
        if (!wait_ready())
            return false;
        *written = i + 1;
    }
    return true;
}

uint32_t TestServices::comm_clear_error(int32_t handle) {
    auto it = m_comm.find(handle);
    if (it == m_comm.end())
        return 0;
    // Reading the errors also clears them, so a second call gives 0 unless a write has failed in
    // between.
    return std::exchange(it->second.errors, 0u);
}

void TestServices::comm_close(int32_t handle) {
    m_comm.erase(handle);
}

std::optional<vxd::CommTimeouts> TestServices::comm_timeouts(const std::string& port_name) const {
    for (auto& [handle, port] : m_comm)
        if (port.name == upper(port_name))
            return port.timeouts;
    return std::nullopt;
}

bool TestServices::comm_is_open(const std::string& port_name) const {
    return comm_timeouts(port_name).has_value();
}

// --- statistics ---

uint32_t TestServices::perf_server_register(const vxd::PerfServerRecord& server) {
    if (m_perf_version == 0 || m_refuse_perf_server)
        return 0;
    // Servers and statistics draw on the same counter, so a number given to one is not given to
    // the other; 0 is kept for refusal.
    uint32_t handle = m_next_perf++;
    m_perf_servers.insert(handle);
    return handle;
}

void TestServices::perf_server_deregister(uint32_t server) {
    // Removes the server alone; its statistics stay listed until each is removed by its own
    // handle.
    m_perf_servers.erase(server);
}

uint32_t TestServices::perf_add_stat(uint32_t server, const vxd::PerfStatRecord& stat) {
    // Every call counts, also one with an unknown server, so the number given to
    // refuse_perf_stat() is that of the call and not of the statistic.
    ++m_perf_stat_calls;
    if (!m_perf_servers.count(server) || m_perf_stat_calls == m_refuse_perf_stat)
        return 0;
    uint32_t handle = m_next_perf++;
    // The counter's address is kept, not its value, so a test reads the driver's live count
    // through perf_stats().
    m_perf_stats[handle] = PerfStat{server, stat.name ? stat.name : "", stat.counter};
    return handle;
}

void TestServices::perf_remove_stat(uint32_t stat) {
    m_perf_stats.erase(stat);
}

} // namespace qvr::port_driver::testing
