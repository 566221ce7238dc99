#pragma once
// DriverIo: the driver's reach into the machine. Every register access, both
// time bases and the status waits go through here, over the services the
// kernel host hands the driver.
//
// Two time bases: the 8254 timer's counter 0 (16-bit ticks, for delays of
// microseconds) and the system's millisecond count (32-bit, for deadlines).
// Both wrap; a deadline is a circular window [start, end] and has expired
// once the count lies outside it.
//
// EnableTimeouts is driver-wide: the last port open reads it for every port.
// While it is 0 a millisecond deadline never expires, so WaitStatus and
// WaitStatusEither last until their condition is met; the hand-timed
// 110 ms waits of negotiation, nibble and termination and the pauses ignore
// it. A wait of 0 ms is a single poll round that must come back, and
// always does.
//
// All waits are busy waits on the caller's thread; nothing sleeps.
// Not thread-safe: calls for one port arrive one at a time.

#include "platform/vxd/VxdServices.h"
#include "port_driver/P1284Types.h"

#include <cstddef>
#include <cstdint>

namespace qvr::port_driver {

struct PitDeadline {
    uint16_t start;
    uint16_t end;
};

struct MsDeadline {
    uint32_t start;
    uint32_t end;
};

// What a hand-timed wait does with the poll after its limit.
enum class AfterLimit {
    PollOnceMore, // one more poll after the limit decides
    Fail,         // no further poll: the wait fails once the limit has passed
};

// The limit of the hand-timed handshake waits (negotiation, nibble, termination).
constexpr uint32_t kHandshakeLimitMs = 110;
// The spin count every WaitStatus call of the driver uses.
constexpr uint32_t kWaitSpins = 20;

class DriverIo {
public:
    explicit DriverIo(vxd::VxdServices& services) : m_services(services) {}
    DriverIo(const DriverIo&) = delete;
    DriverIo& operator=(const DriverIo&) = delete;

    vxd::VxdServices& services() { return m_services; }

    // Driver-wide setting; 1 from load until the first open reads it.
    void set_enable_timeouts(uint16_t value) { m_enable_timeouts = value; }
    uint16_t enable_timeouts() const { return m_enable_timeouts; }

    // Port I/O, one byte at a time, or a block to or from one address (a FIFO).
    uint8_t PortIn8(uint16_t port) { return m_services.ports().in8(port); }
    void PortOut8(uint16_t port, uint8_t value) { m_services.ports().out8(port, value); }
    void PortIn8Block(uint16_t port, uint8_t* buffer, size_t count) {
        m_services.ports().in_block(port, buffer, count);
    }
    void PortOut8Block(uint16_t port, const uint8_t* data, size_t count) {
        m_services.ports().out_block(port, data, count);
    }

    // The base of LPT1..LPT3 from the BIOS data area (0x408 + 2 x index);
    // 0 for no port, and for an index of 3 or more.
    uint16_t P1284_GetPortBase(uint16_t port_index);

    // 8254 ticks, counting upward (the inverted down-counter), 16-bit.
    uint16_t PIT_ReadCounter();
    PitDeadline PIT_StartDeadline(uint16_t ticks);
    [[nodiscard]] bool PIT_Expired(PitDeadline deadline);
    // The delay must stay well below one counter period.
    void PIT_Delay(uint16_t ticks);

    // Milliseconds, 32-bit. MS_Expired is false whenever EnableTimeouts is 0;
    // MS_Delay ignores EnableTimeouts.
    uint32_t MS_Now() { return m_services.system_time_ms(); }
    MsDeadline MS_StartDeadline(uint32_t ms);
    [[nodiscard]] bool MS_Expired(MsDeadline deadline);
    void MS_Delay(uint32_t ms);

    // Polls `port` up to `spins` times for (byte & mask) == value, then
    // against a deadline of `ms`; after the deadline one more poll decides.
    // `label` names the IEEE 1284 event waited for; it is kept as the last
    // timed-out label (for traces and tests), never output.
    [[nodiscard]] bool WaitStatus(uint16_t port, uint8_t mask, uint8_t value, uint32_t spins, uint32_t ms,
                                  const char* label);
    // Two conditions polled alternately, A first. True when A was met; false
    // when B was met or the time ran out (after one more poll of each).
    [[nodiscard]] bool WaitStatusEither(uint16_t port_a, uint8_t mask_a, uint8_t value_a, uint16_t port_b,
                                        uint8_t mask_b, uint8_t value_b, uint32_t spins, uint32_t ms,
                                        const char* label);

    // A hand-timed wait of the IEEE 1284 primitives: polls without pause
    // until the condition holds or `limit_ms` have passed; ignores
    // EnableTimeouts.
    [[nodiscard]] bool HandTimedWait(uint16_t port, uint8_t mask, uint8_t value, uint32_t limit_ms, AfterLimit after);

    // The label of the last WaitStatus / WaitStatusEither that ran out of
    // time (nullptr when none did).
    const char* last_timeout_label() const { return m_last_timeout_label; }

private:
    [[nodiscard]] bool ms_window_left(MsDeadline deadline);

    vxd::VxdServices& m_services;
    uint16_t m_enable_timeouts = 1;
    const char* m_last_timeout_label = nullptr;
};

} // namespace qvr::port_driver
