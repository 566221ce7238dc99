#pragma once
// PortChannel: the road from a port of the monitor to the printer.
//
// Normally an MLC stream channel to printer socket 2 through the channel
// manager; for a firmware download the system's own port device, opened by
// name. Writes go in chunks of at most 32,767 bytes and keep going while the
// printer has no room (short sleeps that grow with what is left, then 100 ms
// steps), until the job is cancelled. The waits are counted and handed to the
// statistics at every close.
//
// What the channel calls is behind PrinterRoad: the channel manager's and
// the port link library's exports, or a scripted printer in the tests.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace qvr::monitor {

// Writes the wait counters as qvrio.ini [STATS] ShortWaitTime and LongWaits:
// what every channel's close does unless given another statistics function.
void write_wait_statistics(uint32_t short_wait_ms, uint32_t long_waits);

class PrinterRoad {
public:
    virtual ~PrinterRoad() = default;
    // The MLC calls (results as the exports give them).
    virtual int32_t mlc_open(uint8_t port, uint8_t socket, uint8_t type, uint16_t* size, uint16_t* handle,
                             uint32_t user_value, uint8_t* status_level) = 0;
    virtual int32_t mlc_write(uint16_t handle, const uint8_t* data, int32_t length, uint32_t timeout_ms) = 0;
    virtual int32_t mlc_read(uint16_t handle, uint8_t* buffer, int32_t length, uint32_t timeout_ms) = 0;
    virtual int32_t mlc_close(uint16_t handle) = 0;
    virtual int32_t mlc_control(uint16_t handle, uint32_t code, void* in, uint32_t in_size, void* out,
                                uint32_t out_size, uint32_t* returned) = 0;
    // The port device "LPT<n>": a handle or 0; a write's bytes, or -1 for an
    // error other than a time-out.
    virtual uint32_t direct_open(uint8_t port) = 0;
    virtual int32_t direct_write(uint32_t device, const uint8_t* data, int32_t length) = 0;
    virtual void direct_close(uint32_t device) = 0;
    virtual int32_t direct_control(uint32_t device, uint32_t code, void* in, uint32_t in_size, void* out,
                                   uint32_t out_size, uint32_t* returned) = 0;
};

class PortChannel {
public:
    enum class Mode : uint8_t { Closed = 0, Mlc = 1, Direct = 2 };

    static constexpr uint8_t kPrinterSocket = 2;
    static constexpr uint16_t kPacketSize = 4096;
    static constexpr uint32_t kChunk = 32'767;
    static constexpr uint32_t kShortTries = 15;
    static constexpr uint32_t kLongSleepMs = 100;
    static constexpr uint32_t kSwitchSleepMs = 1000;
    static constexpr uint32_t kDeviceIdCode = 18;
    static constexpr uint32_t kControlBufferMax = 1024;

    // The wait statistics at a close: short wait time (ms), long waits.
    using StatsFunction = std::function<void(uint32_t short_wait_ms, uint32_t long_waits)>;
    // Whether the job has been cancelled (a write that moves nothing stops then).
    using CancelledFunction = std::function<bool()>;

    // "LPT1" to "LPT4" (either case); none for another name.
    static std::optional<PortChannel> create(std::string_view port_name, PrinterRoad& road);

    bool open();
    int32_t close();
    bool switch_to_direct();
    bool write(std::span<const uint8_t> bytes, uint32_t& written);
    int32_t read(uint8_t* buffer, int32_t length);
    // Only the codes the monitor itself uses pass, with their buffers checked.
    int32_t control(uint32_t code, void* in, uint32_t in_size, void* out, uint32_t out_size, uint32_t* returned);

    void clear_wait_counters() { m_short_wait = m_long_waits = 0; }
    void set_stats_function(StatsFunction stats) { m_stats = std::move(stats); }
    void set_cancelled_function(CancelledFunction cancelled) { m_cancelled = std::move(cancelled); }

    Mode mode() const { return m_mode; }
    uint8_t port_index() const { return m_port; }
    uint32_t short_wait_time() const { return m_short_wait; }
    uint32_t long_waits() const { return m_long_waits; }

private:
    PortChannel(uint8_t port, PrinterRoad& road) : m_port(port), m_road(&road) {}

    uint8_t m_port = 0;
    PrinterRoad* m_road = nullptr;
    uint16_t m_mlc = 0;
    uint32_t m_device = 0;
    Mode m_mode = Mode::Closed;
    uint32_t m_short_wait = 0;
    uint32_t m_long_waits = 0;
    StatsFunction m_stats = write_wait_statistics;
    CancelledFunction m_cancelled;
};

} // namespace qvr::monitor
