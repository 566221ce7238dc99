#include "port_driver/CompatibilityWrite.h"
#include "port_driver/tests/ScriptedBus.h"
#include "port_driver/tests/TestServices.h"

#include <gtest/gtest.h>

namespace qvr::port_driver {
namespace {

using testing::ScriptedBus;
using testing::TestServices;

TEST(MapStatusToCommError, GivesTheErrorLinesAndBusyOnlyWhenNoneIsUp) {
    struct Case {
        uint8_t status;
        uint32_t errors;
    };
    const Case cases[] = {
        {0xDF, 0},                                       // ready: not busy, Select high, nFault high
        {0x5F, vxd::CE_PTO},                             // busy, nothing else
        {0x97, vxd::CE_IOE},                             // nFault low
        {0xCF, vxd::CE_DNS},                             // Select low
        {0xFF, vxd::CE_OOP},                             // PError high
        {0x7F, vxd::CE_OOP},                             // busy and out of paper: no 0x200
        {0x67, vxd::CE_IOE | vxd::CE_DNS | vxd::CE_OOP}, // all three, busy
        {0x07, vxd::CE_IOE | vxd::CE_DNS},               // every line low
    };
    for (const Case& c : cases) {
        ScriptedBus bus;
        TestServices services(bus);
        DriverIo io(services);
        bus.set_status_script([&](uint32_t) { return c.status; });
        EXPECT_EQ(MapStatusToCommError(io, uint16_t(bus.base() + 1)), c.errors) << std::hex << int(c.status);
    }
}

} // namespace
} // namespace qvr::port_driver
