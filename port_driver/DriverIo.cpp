/*
 * Turns register reads and two wrapping clocks into delays, deadlines and status polls. Starting a
 * deadline samples a clock and stores a window; the matching expiry test samples the same clock
 * again and asks whether it has left that window. The two status waits build on the millisecond
 * pair, while HandTimedWait subtracts clock readings itself and leaves the timeout label alone.
 */
#include "port_driver/DriverIo.h"

#include "port_driver/Registers.h"

#include <atomic>

namespace qvr::port_driver {

uint16_t DriverIo::P1284_GetPortBase(uint16_t port_index) {
    if (port_index >= 3)
        return 0;
    return m_services.ports().bios_word(kBiosLptTable + 2u * port_index);
}

uint16_t DriverIo::PIT_ReadCounter() {
    // Interrupts are off around the two reads on a real machine, so the
    // latched value is read whole; the bus serialises them here. The pause
    // of two loop turns between the bytes gives a slow chip time to present
    // the high byte.
    PortOut8(kPitCommand, 0x00); // latch counter 0
    uint8_t low = PortIn8(kPitCounter0);
    for (int turn = 0; turn < 2; ++turn)
        std::atomic_signal_fence(std::memory_order_seq_cst);
    uint8_t high = PortIn8(kPitCounter0);
    // Inverting makes the count rise: 0x1234 becomes 0xEDCB, and one tick later 0x1233 becomes
    // 0xEDCC.
    return uint16_t(~((high << 8) | low));
}

PitDeadline DriverIo::PIT_StartDeadline(uint16_t ticks) {
    uint16_t now = PIT_ReadCounter();
    // The sum may wrap: 5 ticks from 0xFFFE end at 0x0004, and the count is first outside at
    // 0x0005.
    return {now, uint16_t(now + ticks + 1)};
}

// Poll this often: after a full counter period the count is back inside the window and the
// deadline looks unexpired again.
bool DriverIo::PIT_Expired(PitDeadline deadline) {
    return OutsideWindow<uint16_t>(PIT_ReadCounter(), deadline.start, deadline.end);
}

void DriverIo::PIT_Delay(uint16_t ticks) {
    PitDeadline deadline = PIT_StartDeadline(ticks);
    while (!PIT_Expired(deadline)) {
    }
}

MsDeadline DriverIo::MS_StartDeadline(uint32_t ms) {
    uint32_t now = MS_Now();
    return {now, now + ms + 1};
}

// True once the time is over, not while some remains; it skips the EnableTimeouts test that
// MS_Expired makes.
bool DriverIo::ms_window_left(MsDeadline deadline) {
    return OutsideWindow<uint32_t>(MS_Now(), deadline.start, deadline.end);
}

bool DriverIo::MS_Expired(MsDeadline deadline) {
    if (m_enable_timeouts == 0)
        return false;
    return ms_window_left(deadline);
}

void DriverIo::MS_Delay(uint32_t ms) {
    // Without this return a delay of 0 would still spin, since the window reaches to now + 1.
    if (ms == 0)
        return;
    MsDeadline deadline = MS_StartDeadline(ms);
    while (!ms_window_left(deadline)) {
    }
}

bool DriverIo::WaitStatus(uint16_t port, uint8_t mask, uint8_t value, uint32_t spins, uint32_t ms,
                          const char* label) {
    auto met = [&] { return (PortIn8(port) & mask) == value; };
    // A condition that is already met returns here without reading the clock.
    for (uint32_t i = 0; i < spins; ++i)
        if (met())
            return true;
    MsDeadline deadline = MS_StartDeadline(ms);
    // A 0 ms wait is a poll round that must come back: its deadline holds
    // even while EnableTimeouts makes the others endless.
    auto expired = [&] { return ms == 0 ? ms_window_left(deadline) : MS_Expired(deadline); };
    for (;;) {
        for (uint32_t i = 0; i < spins; ++i)
            if (met())
                return true;
        if (expired()) {
            // The condition may have come true between the last poll and the clock reading, so one
            // more look decides.
            if (met())
                return true;
            // Only the pointer is kept, so the label must outlive the call, as a string literal
            // does. A later success does not clear it.
            m_last_timeout_label = label;
            return false;
        }
    }
}

bool DriverIo::WaitStatusEither(uint16_t port_a, uint8_t mask_a, uint8_t value_a, uint16_t port_b,
                                uint8_t mask_b, uint8_t value_b, uint32_t spins, uint32_t ms,
                                const char* label) {
    // 1: A met, 0: B met, -1: neither.
    auto poll = [&]() -> int {
        if ((PortIn8(port_a) & mask_a) == value_a)
            return 1;
        if ((PortIn8(port_b) & mask_b) == value_b)
            return 0;
        return -1;
    };
    for (uint32_t i = 0; i < spins; ++i)
        if (int r = poll(); r >= 0)
            return r == 1;
    MsDeadline deadline = MS_StartDeadline(ms);
    auto expired = [&] { return ms == 0 ? ms_window_left(deadline) : MS_Expired(deadline); };
    for (;;) {
        for (uint32_t i = 0; i < spins; ++i)
            if (int r = poll(); r >= 0)
                return r == 1;
        if (expired()) {
            if ((PortIn8(port_a) & mask_a) == value_a)
                return true;
            // B met and time run out both answer false; only a real timeout records the label.
            if ((PortIn8(port_b) & mask_b) != value_b)
                m_last_timeout_label = label;
            return false;
        }
    }
}

bool DriverIo::HandTimedWait(uint16_t port, uint8_t mask, uint8_t value, uint32_t limit_ms,
                             AfterLimit after) {
    auto met = [&] { return (PortIn8(port) & mask) == value; };
    uint32_t start = MS_Now();
    for (;;) {
        if (met())
            return true;
        // Unsigned subtraction survives the wrap: from 0xFFFFFFF0 to 0x5E is 110 ms.
        if (MS_Now() - start >= limit_ms)
            return after == AfterLimit::PollOnceMore && met();
    }
}

} // namespace qvr::port_driver
