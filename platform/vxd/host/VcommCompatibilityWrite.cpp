#include "platform/vxd/host/VcommCompatibilityWrite.h"

#include "platform/vxd/VxdServices.h"

#include <chrono>
#include <thread>

namespace qvr::vxd::host {
namespace {

constexpr uint8_t kNotBusy = 0x80;
constexpr uint8_t kPaperError = 0x20;
constexpr uint8_t kSelect = 0x10;
constexpr uint8_t kNotFault = 0x08;
constexpr uint8_t kStrobe = 0x01;
constexpr uint8_t kReverse = 0x20;

// Polls between two looks at the clock and at `abandoned`; after this many
// looks without the printer getting ready the wait yields the processor.
constexpr uint32_t kPollsPerLook = 64;
constexpr uint32_t kLooksBeforeYield = 256;

bool ready(uint8_t status) {
    return (status & kNotBusy) && !(status & kPaperError) && (status & kSelect) && (status & kNotFault);
}

} // namespace

uint32_t status_errors(uint8_t status) {
    uint32_t e = 0;
    if (!(status & kNotFault))
        e |= CE_IOE;
    if (!(status & kSelect))
        e |= CE_DNS;
    if (status & kPaperError)
        e |= CE_OOP;
    return e;
}

CompatibilityWriteResult compatibility_write(PortIo& bus, uint16_t base, std::span<const uint8_t> data,
                                             uint32_t timeout_ms, const std::function<bool()>& abandoned) {
    const uint16_t status_port = uint16_t(base + 1);
    const uint16_t control_port = uint16_t(base + 2);
    const uint8_t idle = uint8_t(bus.in8(control_port) & ~(kStrobe | kReverse));
    bus.out8(control_port, idle);
    const uint32_t start = bus.milliseconds();

    CompatibilityWriteResult result;
    for (uint8_t byte : data) {
        // Wait until the printer can take a byte: not busy, online, no fault, paper in.
        uint8_t status = bus.in8(status_port);
        for (uint32_t polls = 0, looks = 0; !ready(status); status = bus.in8(status_port)) {
            if (++polls < kPollsPerLook)
                continue;
            polls = 0;
            const bool late = timeout_ms != 0 && bus.milliseconds() - start >= timeout_ms;
            if (late || (abandoned && abandoned())) {
                result.errors = CE_PTO | status_errors(status);
                return result;
            }
            if (++looks > kLooksBeforeYield)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        bus.out8(base, byte);
        // nStrobe low, then high: the printer latches the byte and goes busy.
        bus.out8(control_port, uint8_t(idle | kStrobe));
        bus.out8(control_port, idle);
        ++result.written;
    }
    return result;
}

} // namespace qvr::vxd::host
