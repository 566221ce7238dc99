#include "port_driver/Negotiation.h"
#include "port_driver/tests/ScriptedBus.h"
#include "port_driver/tests/TestServices.h"

#include <gtest/gtest.h>

namespace qvr::port_driver {
namespace {

using testing::ScriptedBus;
using testing::TestServices;

// One bus access per millisecond. The negotiation writes the data and the
// control register, then starts the event-2 wait, whose polls and clock
// reads alternate: the last poll within the limit comes 109 ms into the
// wait, the further poll after the limit 111 ms into it.
TEST(NegotiationTiming, AnEventAnsweredJustAfterTheLimitIsStillSeen) {
    struct Case {
        uint32_t answer_ms; // event 2, after the wait began
        P1284Result result;
        uint8_t control;
    };
    const Case cases[] = {
        {100, kP1284Ok, 0x04},
        {111, kP1284Ok, 0x04}, // only the poll after the limit sees it
        {113, kP1284HandshakeTimeout, 0x0C},
    };
    for (const Case& c : cases) {
        ScriptedBus bus;
        TestServices services(bus);
        DriverIo io(services);
        bus.set_step_us(1000);
        const uint32_t wait_start = uint32_t(bus.now_us() / 1000) + 3;
        bus.set_status_script([&](uint32_t now) -> uint8_t {
            uint32_t t = now - wait_start;
            if (t < c.answer_ms)
                return 0xDF; // compatibility idle
            if (t < c.answer_ms + 2)
                return 0xBF; // event 2: nAck low, PError, Select and nFault high
            return 0xFF;     // event 6: nAck high, XFlag high (ECP accepted)
        });
        uint8_t status = 0xAA;
        EXPECT_EQ(P1284_Negotiate(io, bus.base(), 0x10, 0, nullptr, &status), c.result) << c.answer_ms;
        EXPECT_EQ(bus.reg(uint16_t(bus.base() + 2)), c.control) << c.answer_ms;
        EXPECT_EQ(status, c.result == kP1284Ok ? 0xFF : 0x00) << c.answer_ms;
    }
}

} // namespace
} // namespace qvr::port_driver
