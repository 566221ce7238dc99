// The link operations' dispatch by mode and phase, on a bus without a
// printer: what each mode answers, and which paths touch no register.
#include "port_driver/LinkModes.h"
#include "port_driver/Registers.h"
#include "port_driver/tests/CapabilitySets.h"
#include "port_driver/tests/ScriptedBus.h"
#include "port_driver/tests/TestServices.h"

#include <gtest/gtest.h>

namespace qvr::port_driver {
namespace {

using namespace testing;

// The members build on one another in declaration order: services takes the bus, io the services,
// ctx the dcb, io and stats. Reordering them would hand a constructor an object that does not
// exist yet. ctx works on this same dcb, so a test may change its fields right up to the call and
// read the outcome back from it. gtest builds a new fixture for each TEST_F, but the rows of a
// table inside one test share it.
class LinkModesTest : public ::testing::Test {
protected:
    LinkModesTest() {
        dcb.port_base = bus.base();
        dcb.port_caps = kEcpPort;
        dcb.device_caps = kAll;
        dcb.output_timeout = dcb.input_timeout = 330;
    }
    // Puts the link in `mode` (as if negotiated) with both selections on it.
    void in_mode(uint16_t mode) {
        // With the current mode equal to both selections, a transfer finds the link already where
        // it wants it and has no reason to renegotiate.
        dcb.current_mode = dcb.input_mode = dcb.output_mode = mode;
        dcb.phase = P1284_PHASE_FORWARD_IDLE;
    }

    ScriptedBus bus;
    TestServices services{bus};
    DriverIo io{services};
    TransferStatistics stats;
    DCB dcb{};
    PortContext ctx{dcb, io, stats};
};

// Each row makes a read and a write in the same mode. The two answers differ where a mode carries
// data one way: byte mode is a reverse mode, so its write is a wrong direction, while its read is
// merely not implemented.
TEST_F(LinkModesTest, TransfersInModesWithoutARoutineAnswerWithoutPortAccess) {
    struct Case {
        uint16_t mode;
        P1284Result read;
        P1284Result write;
    };
    // Mode 12 is the first number past the mode table, which runs from 0 to 11, so it stands for
    // any unknown mode.
    const Case cases[] = {
        {P1284_MODE_NULL, kP1284Ok, kP1284Ok},
        {P1284_MODE_RESERVED3, kP1284WrongDirection, kP1284NotImplemented},
        {P1284_MODE_BYTE, kP1284NotImplemented, kP1284WrongDirection},
        {P1284_MODE_ECP_RLE, kP1284NotImplemented, kP1284NotImplemented},
        {P1284_MODE_EPP, kP1284NotImplemented, kP1284NotImplemented},
        {12, kP1284BadModeOrPhase, kP1284BadModeOrPhase},
    };
    uint8_t buffer[8] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        in_mode(c.mode);
        uint32_t before = bus.accesses();
        // 99 is a marker: the count must come back as 0 on errors too, so a caller never sees a
        // stale value. It is set again before the write, because the read has already cleared it.
        uint32_t count = 99;
        EXPECT_EQ(P1284_Read(ctx, buffer, sizeof buffer, &count), c.read);
        EXPECT_EQ(count, 0u);
        count = 99;
        EXPECT_EQ(P1284_Write(ctx, buffer, sizeof buffer, &count), c.write);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(bus.accesses(), before);
    }
}

// Here the selected input mode differs from the current mode, so the read has to leave the current
// one. Leaving compatibility needs no signal on the wire, which is why the result is Ok, with no
// bytes and no port access.
TEST_F(LinkModesTest, AReadInTheNullModeTerminatesTheCurrentModeAndReadsNothing) {
    in_mode(P1284_MODE_COMPATIBILITY);
    dcb.input_mode = P1284_MODE_NULL;
    uint32_t before = bus.accesses();
    uint32_t count = 99;
    uint8_t buffer[4];
    EXPECT_EQ(P1284_Read(ctx, buffer, 4, &count), kP1284Ok);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(bus.accesses(), before);
    EXPECT_EQ(dcb.current_mode, P1284_MODE_COMPATIBILITY);
}

// The result tells how the termination went, but the DCB ends in compatibility and forward idle in
// each row, failed ones included. A caller can therefore go on from a known state after an error.
TEST_F(LinkModesTest, TerminationAnswersByTheCurrentModeAndAlwaysEndsInCompatibility) {
    struct Case {
        uint16_t mode;
        uint8_t control; // for nibble mode: the control register found
        uint8_t status;
        P1284Result result;
    };
    // Worked through the nibble rows: the port inverts nStrobe (bit 0) and nSelectIn (bit 3), so a
    // set bit means a low line. Control 0x0C has bit 3 set and 0x05 bit 0, and both are refused;
    // 0x06 has neither. In the status, 0x57 has XFlag (0x10) high and 0x07 has nAck (0x40) low;
    // 0x47 passes both checks and gets as far as the handshake.
    const Case cases[] = {
        {P1284_MODE_DEFAULT, 0, 0, kP1284BadModeOrPhase},
        {P1284_MODE_NULL, 0, 0, kP1284Ok},
        {P1284_MODE_COMPATIBILITY, 0, 0, kP1284Ok},
        {P1284_MODE_RESERVED3, 0, 0, kP1284NotImplemented},
        {P1284_MODE_EPP, 0, 0, kP1284NotImplemented},
        {12, 0, 0, kP1284BadModeOrPhase},
        // Nibble: the control register must not show nStrobe or nSelectIn
        // low, the status nAck high with XFlag low.
        {P1284_MODE_NIBBLE, 0x0C, 0x47, kP1284BadControl},
        {P1284_MODE_NIBBLE, 0x05, 0x47, kP1284BadControl},
        {P1284_MODE_NIBBLE, 0x06, 0x57, kP1284BadStatus},
        {P1284_MODE_NIBBLE, 0x06, 0x07, kP1284BadStatus},
        // ... then the handshake, which nothing answers here.
        {P1284_MODE_NIBBLE, 0x06, 0x47, kP1284TerminateTimeout24},
        // Hardware ECP in reverse idle with lines that are not: the turn
        // to forward aborts, and so does the termination (code 1).
        {P1284_MODE_ECP, 0, 0, kP1284BadControl},
        {P1284_MODE_ECP_XLINK, 0, 0, kP1284BadControl},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        in_mode(c.mode);
        // This has to follow in_mode, which sets forward idle. The ECP rows depend on it: only
        // from the reverse phase is there a turn to forward that can abort.
        dcb.phase = P1284_PHASE_REVERSE_IDLE;
        io.PortOut8(uint16_t(bus.base() + kControlOffset), c.control);
        // The status stays the same however often it is polled, so no handshake event can ever
        // arrive. The value is copied into the lambda, so the script does not depend on the row.
        bus.set_status_script([s = c.status](uint32_t) { return s; });
        EXPECT_EQ(P1284_TerminateMode(ctx), c.result);
        EXPECT_EQ(dcb.current_mode, P1284_MODE_COMPATIBILITY);
        EXPECT_EQ(dcb.phase, P1284_PHASE_FORWARD_IDLE);
    }
}

// Ok here means that there was nothing to negotiate, not that a printer agreed: the access count
// stays the same and the link remains in compatibility in each row.
TEST_F(LinkModesTest, NegotiationAnswersModesThatAreNotNegotiated) {
    struct Case {
        uint16_t mode;
        P1284Result result;
    };
    const Case cases[] = {
        {P1284_MODE_DEFAULT, kP1284WrongDirection},
        {12, kP1284WrongDirection},
        {P1284_MODE_NULL, kP1284Ok},
        {P1284_MODE_COMPATIBILITY, kP1284Ok},
        {P1284_MODE_RESERVED3, kP1284Ok},
        {P1284_MODE_BYTE, kP1284NotImplemented},
        {P1284_MODE_ECP_RLE, kP1284NotImplemented},
        {P1284_MODE_EPP, kP1284NotImplemented},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Compatibility is the mode from which a 1284 negotiation starts, so no earlier mode has
        // to be ended first. It is set again for each row.
        in_mode(P1284_MODE_COMPATIBILITY);
        uint32_t before = bus.accesses();
        EXPECT_EQ(P1284_NegotiateMode(ctx, c.mode), c.result);
        EXPECT_EQ(bus.accesses(), before);
        EXPECT_EQ(dcb.current_mode, P1284_MODE_COMPATIBILITY);
    }
}

// The selected input mode decides the answer, so only that field is changed after in_mode; the
// current and output modes stay in compatibility.
TEST_F(LinkModesTest, DeviceIdAnswersByTheSelectedInputMode) {
    struct Case {
        uint16_t input_mode;
        // Signed, so that a row can pass a negative size. The nibble row shows that the size is
        // checked before the port is touched, even in a mode that can fetch an ID.
        int32_t size;
        P1284Result result;
    };
    const Case cases[] = {
        {P1284_MODE_DEFAULT, 10, kP1284WrongDirection},
        {P1284_MODE_COMPATIBILITY, 10, kP1284WrongDirection},
        {P1284_MODE_RESERVED3, 10, kP1284WrongDirection},
        {P1284_MODE_NULL, 10, kP1284Ok},
        {P1284_MODE_BYTE, 10, kP1284NotImplemented},
        {P1284_MODE_EPP, 10, kP1284NotImplemented},
        {12, 10, kP1284BadModeOrPhase},
        {P1284_MODE_NIBBLE, -1, kP1284BadArgument},
        {P1284_MODE_TAMBER, -5, kP1284BadArgument},
    };
    uint8_t buffer[16];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input_mode);
        in_mode(P1284_MODE_COMPATIBILITY);
        dcb.input_mode = c.input_mode;
        uint32_t count = 99;
        uint32_t before = bus.accesses();
        EXPECT_EQ(P1284_DeviceID(ctx, buffer, c.size, &count), c.result);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(bus.accesses(), before);
    }
}

// A channel has seven bits: 0x7F is stored, 0x80 is refused. A printer with only the nibble
// capabilities is refused even for channel 5.
TEST_F(LinkModesTest, ChannelAddressIsCheckedBeforeAnyPortAccess) {
    struct Case {
        uint16_t device_caps;
        uint8_t channel;
        uint16_t output_mode;
        P1284Result result;
        // Tells apart two meanings of the same kP1284BadArgument: the address was refused
        // outright, or it was recorded as pending and only the sending failed.
        bool stored;
    };
    const Case cases[] = {
        {kAll, 0x80, P1284_MODE_TAMBER, kP1284BadArgument, false},
        {kAll, 0xFF, P1284_MODE_TAMBER, kP1284BadArgument, false},
        {kNib, 0x05, P1284_MODE_TAMBER, kP1284BadArgument, false},
        // Stored as pending, but the output mode cannot send it.
        {kEcpOnly, 0x05, P1284_MODE_COMPATIBILITY, kP1284BadArgument, true},
        {kXlink, 0x7F, P1284_MODE_NULL, kP1284BadArgument, true},
        {kAll, 0x05, P1284_MODE_EPP, kP1284NotImplemented, true},
    };
    for (const Case& c : cases) {
        // The cast makes the channel print as a number; a uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(::testing::Message() << "channel " << int(c.channel) << " mode " << c.output_mode);
        in_mode(c.output_mode);
        dcb.device_caps = c.device_caps;
        // 0x11 is not the channel of any row, so an address left alone cannot be mistaken for one
        // that was stored.
        dcb.channel_address = 0x11;
        dcb.channel_pending = 0;
        uint32_t before = bus.accesses();
        EXPECT_EQ(P1284_SetECPChanAddr(ctx, c.channel), c.result);
        EXPECT_EQ(bus.accesses(), before);
        EXPECT_EQ(dcb.channel_address, c.stored ? c.channel : 0x11);
        EXPECT_EQ(dcb.channel_pending, c.stored ? 1u : 0u);
    }
}

// A ping first ends the current mode, so the failing rows give the same codes as the termination
// test. Port accesses are not compared here, since a ping in compatibility tries to wake nibble
// mode and does use the port.
TEST_F(LinkModesTest, PingAnswersByTheCurrentMode) {
    struct Case {
        uint16_t mode;
        P1284Result result;
    };
    // Nothing answers on this bus: compatibility still answers 0 (the printer
    // may be off), a mode that cannot be terminated reports why.
    const Case cases[] = {
        {P1284_MODE_DEFAULT, kP1284BadModeOrPhase},
        {12, kP1284BadModeOrPhase},
        {P1284_MODE_NULL, kP1284Ok},
        {P1284_MODE_COMPATIBILITY, kP1284Ok},
        {P1284_MODE_RESERVED3, kP1284NotImplemented},
        {P1284_MODE_EPP, kP1284NotImplemented},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        in_mode(c.mode);
        EXPECT_EQ(P1284_Ping(ctx), c.result);
    }
}

} // namespace
} // namespace qvr::port_driver
