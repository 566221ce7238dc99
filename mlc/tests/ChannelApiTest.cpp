// The channel API against a scripted printer in the test's process: results
// for bad arguments, ring and buffer sizing, the socket-info and device-ID
// buffers at their edges, the escape codes, settings.

#include "mlc/tests/MlcFixture.h"
#include "platform/settings/Profile.h"
#include "qvrport.h"

#include <cstring>
#include <functional>

using namespace qvr::mlc;
using namespace qvr::mlc::testing;

namespace {

// Printer socket numbers, given as the second argument of MLCOpenChannel. They are one byte wide
// because they travel as one byte: an open of socket 6 sends {0x01, host socket, 6, 0, credit},
// where the host socket is the low byte of the channel's handle.
constexpr uint8_t kEcho = 6;
constexpr uint8_t kPrint = 2;
constexpr uint8_t kPml = 1;

} // namespace

// The defaults are read first, so these keys must be absent from the profile when the test begins.
// The second read_settings() has to go back to the profile rather than return what the first call
// found.
TEST_F(MlcTest, SettingsHaveTheirDefaultsAndTheIniOverridesThem) {
    const Settings defaults = read_settings();
    EXPECT_EQ(defaults.busy_timeout_ms, 5000u);
    EXPECT_EQ(defaults.idle_timeout_ms, 4000u);
    EXPECT_EQ(defaults.inter_packet_ms, 1000u);
    EXPECT_EQ(defaults.min_poll_ms, 100u);
    EXPECT_EQ(defaults.max_poll_ms, 500u);
    EXPECT_EQ(defaults.ping_interval, 5);
    EXPECT_EQ(defaults.credit_timeout_ms, 5000u);
    ASSERT_TRUE(WritePrivateProfileStringA("QVRCHAN", "MLC_PACKET_TIMEOUT_WHILE_BUSY", "123", "QVRIO.INI"));
    ASSERT_TRUE(WritePrivateProfileStringA("QVRCHAN", "PingInterval", "9", "QVRIO.INI"));
    // Numbers may be written in hexadecimal: "0x20" is read as 2 * 16 = 32.
    ASSERT_TRUE(WritePrivateProfileStringA("QVRCHAN", "MIN_POLL_INTERVAL", "0x20", "QVRIO.INI"));
    const Settings changed = read_settings();
    EXPECT_EQ(changed.busy_timeout_ms, 123u);
    EXPECT_EQ(changed.ping_interval, 9);
    EXPECT_EQ(changed.min_poll_ms, 32u);
    // A key that was not written keeps its default even though its section now exists.
    EXPECT_EQ(changed.idle_timeout_ms, 4000u);
}

TEST_F(MlcTest, BadArgumentsGiveTheirErrors) {
    uint16_t size = 0, handle = 0;
    EXPECT_EQ(MLCOpenChannel(3, kEcho, MlcStream, &size, &handle, 0, 0, 0, nullptr, nullptr), MlcErrorBadPort);
    EXPECT_EQ(MLCOpenChannel(0, kEcho, 0, &size, &handle, 0, 0, 0, nullptr, nullptr), MlcErrorBadType);
    EXPECT_EQ(MLCOpenChannel(0, kEcho, 3, &size, &handle, 0, 0, 0, nullptr, nullptr), MlcErrorBadType);
    // A window argument of 0 is accepted and opens a channel without an owner. A nonzero value
    // must name a window.
    EXPECT_EQ(MLCOpenChannel(0, kEcho, MlcStream, &size, &handle, 0x7FFF0001, 0, 0, nullptr, nullptr),
              MlcErrorBadWindow);
    EXPECT_EQ(printer.opens(), 0) << "nothing reached the port";

    // The length checks need a live channel, so that the negative length is what gets refused and
    // not the handle.
    const MlcChannelHandle h = open(kEcho, MlcStream, 1024);
    uint8_t buffer[8];
    EXPECT_EQ(MLCRead(h, buffer, -1, 0, 0), MlcErrorLength);
    EXPECT_EQ(MLCWrite(h, buffer, -1, 0, 0), MlcErrorLength);
    ASSERT_EQ(MLCCloseChannel(h), 1);
    struct Case {
        MlcChannelHandle handle;
        const char* what;
    };
    // A handle holds the port in its high byte and 0x80 plus the slot in its low byte. So 0x0081
    // is port 0, slot 1, and 0x0380 is port 3, slot 0; 0x0005 lacks the 0x80 bit and can name no
    // channel.
    const Case closed[] = {{h, "closed"}, {0x0081, "never opened"}, {0x0300 | 0x80, "port 3"}, {0x0005, "socket 5"}};
    for (const Case& c : closed) {
        EXPECT_EQ(MLCRead(c.handle, buffer, 1, 0, 0), MlcErrorNotOpen) << c.what;
        EXPECT_EQ(MLCWrite(c.handle, buffer, 1, 0, 0), MlcErrorNotOpen) << c.what;
        EXPECT_EQ(MLCCloseChannel(c.handle), MlcErrorNotOpen) << c.what;
        EXPECT_EQ(MLCPingMlc(c.handle), MlcErrorNotOpen) << c.what;
    }
}

TEST_F(MlcTest, RingsAndBuffersAreSizedFromTheSocketsPayload) {
    struct Case {
        uint8_t type;
        uint16_t asked;
        uint16_t granted;
        uint8_t credit_offered;
    };
    // The payload towards the host is 1024 bytes. A request is rounded up to whole payloads and
    // limited to 4096 bytes, and the credit offered to the printer is the number of payloads that
    // fit. Asking for 1000 gives 1024 and one credit; asking for 5000 gives 4096 and four. A size
    // of 0 offers no credit, so the printer may not send data.
    const Case cases[] = {
        {MlcStream, 4096, 4096, 4}, {MlcStream, 1000, 1024, 1}, {MlcStream, 5000, 4096, 4},
        {MlcStream, 0, 0, 0},       {MlcMessage, 1024, 1024, 1}, {MlcMessage, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Each round ends by closing its one channel, which ends the link too. The next open
        // therefore sends the link start again before its own command, and only the last recorded
        // command is compared below.
        printer.forget();
        uint16_t size = c.asked, handle = 0;
        ASSERT_EQ(MLCOpenChannel(0, kEcho, c.type, &size, &handle, 0, 0, 0, nullptr, nullptr), 1);
        EXPECT_EQ(size, c.granted) << c.asked;
        const auto commands = printer.commands();
        ASSERT_FALSE(commands.empty());
        // The open command is its code, the host socket, the printer socket and the credit as two
        // bytes, high byte first.
        const Bytes want{0x01, static_cast<uint8_t>(handle & 0xFF), kEcho, 0, c.credit_offered};
        EXPECT_EQ(commands.back(), want) << c.asked;
        int port = -1;
        const int slot = manager().slot_of(handle, &port);
        ASSERT_GE(slot, 0);
        // Four payloads fit, and three quarters of them is 3: that many must be consumed before
        // new credit is granted.
        if (c.type == MlcStream && c.asked == 4096) {
            EXPECT_EQ(manager().channel<MlcStreamChannel>(0, slot)->threshold, 3);
        }
        // A message channel keeps one buffer even when a size of 0 was asked for, and two
        // otherwise.
        if (c.type == MlcMessage) {
            EXPECT_EQ(manager().channel<MlcMessageChannel>(0, slot)->buffers, c.asked ? 2 : 1);
        }
        // The ring holds incoming data alone, so a stream without one refuses reads but still
        // takes writes.
        if (c.type == MlcStream && c.asked == 0) {
            uint8_t b[4];
            EXPECT_EQ(MLCRead(handle, b, 4, 0, 0), MlcErrorNoRing);
            EXPECT_EQ(MLCWrite(handle, b, 4, 0, 0), 4);
        }
        EXPECT_EQ(MLCCloseChannel(handle), 1);
    }
}

// Seven bits of the low byte hold the slot, so the handles of port 0 run from 0x80 to 0xFF and 128
// channels use them up.
TEST_F(MlcTest, HandlesCarryThePortAndTheSlotAndThe129thChannelIsRefused) {
    std::vector<MlcChannelHandle> handles;
    for (int i = 0; i < 128; ++i) {
        // A size of 0 asks for no ring, so the slots are the limit reached here and not the memory
        // for rings. The exact handle values also rely on slots being given out in rising order
        // from an empty table.
        const MlcChannelHandle h = open(kEcho, MlcStream, 0);
        ASSERT_EQ(h, 0x80 + i);
        handles.push_back(h);
    }
    int32_t result = 0;
    open(kEcho, MlcStream, 0, &result);
    EXPECT_EQ(result, MlcErrorNoSlot);
    // The refused open must leave the count alone, or the closes below would not bring it back to
    // 0 and the port would stay open.
    EXPECT_EQ(manager().global().channels_open, 128);
    for (MlcChannelHandle h : handles)
        EXPECT_EQ(MLCCloseChannel(h), 1);
    EXPECT_EQ(manager().global().channels_open, 0);
    EXPECT_FALSE(printer.port_open()) << "the last close closes the port";
}

TEST_F(MlcTest, SocketInfoCopiesOnlyFieldsWhollyInsideTheSize) {
    // Sizes 0 to 10 step across the end of each field checked below. The ends lie at 1, 6, 8 and 9
    // bytes, so size 7, for example, still leaves to_host_payload unchecked while
    // to_printer_payload must be right.
    for (int32_t size = 0; size <= 10; ++size) {
        uint8_t out[16];
        std::memset(out, 0xAB, sizeof out);
        ASSERT_EQ(MLCGetSocketInfo(0, kPrint, reinterpret_cast<MlcSocketInfo*>(out), size), 1) << size;
        // The 0xAB filling shows a write at or past the given size, even inside the structure.
        for (int32_t i = size; i < 16; ++i)
            EXPECT_EQ(out[i], 0xAB) << "size " << size << " wrote byte " << i;
        MlcSocketInfo info;
        // The bytes are copied into a real structure before its fields are read, because a plain
        // byte array need not have the structure's alignment.
        std::memcpy(&info, out, sizeof info);
        if (size >= 1) {
            EXPECT_EQ(info.socket, kPrint);
        }
        if (size >= 6) {
            // A payload is the socket's packet size less the 6-byte header: 0x1000 - 6 = 4090
            // towards the printer, and 0x0406 - 6 = 1024 towards the host.
            EXPECT_EQ(info.to_printer_payload, 0x1000 - 6);
        }
        if (size >= 8) {
            EXPECT_EQ(info.to_host_payload, 0x0406 - 6);
        }
        if (size >= 9) {
            EXPECT_EQ(info.status_level, 0xFF);
        }
    }
    // The port is judged first: a null pointer with size 0 still gets the port's error.
    EXPECT_EQ(MLCGetSocketInfo(3, kPrint, nullptr, 0), MlcErrorBadPort);
    EXPECT_TRUE(printer.port_open()) << "the link stays up without channels";
}

// The return value tells the two paths apart. Without a link the ID is read from the printer and
// its length is returned; with a link the cached text is copied and the result is 1. They also
// differ on a short buffer: the first path leaves a shortened text, the second an empty string.
TEST_F(MlcTest, DeviceIdBuffersAtTheirEdges) {
    const std::string text = printer.device_id;
    const int32_t length = static_cast<int32_t>(text.size());
    // Port not linked: read now.
    char buffer[300];
    EXPECT_EQ(MLCGetDeviceId(0, buffer, sizeof buffer), length);
    EXPECT_EQ(std::string(buffer), text);
    std::memset(buffer, 0x55, sizeof buffer);
    // A size of 10 yields 8 characters and the terminating zero, together with the error, so a
    // caller can't take the shortened text for the whole.
    EXPECT_EQ(MLCGetDeviceId(0, buffer, 10), MlcErrorBufferSmall);
    EXPECT_EQ(std::string(buffer), text.substr(0, 8));
    // Size 1 has room for the terminator alone. Sizes 0 and -5 have room for nothing, so even byte
    // 0 must keep its filling.
    for (int32_t size : {0, 1, -5}) {
        std::memset(buffer, 0x55, sizeof buffer);
        EXPECT_EQ(MLCGetDeviceId(0, buffer, size), MlcErrorBufferSmall) << size;
        EXPECT_EQ(static_cast<uint8_t>(buffer[1]), 0x55) << size;
        if (size == 1) {
            EXPECT_EQ(buffer[0], '\0');
        } else {
            EXPECT_EQ(static_cast<uint8_t>(buffer[0]), 0x55) << "a size of " << size << " is written to";
        }
    }
    EXPECT_EQ(MLCGetDeviceId(3, buffer, sizeof buffer), MlcErrorBadPort);
    // Linked: the cached text, whole or not at all.
    const MlcChannelHandle h = open(kEcho, MlcStream, 0);
    // The smallest size that works is the text plus its terminator. One byte less is refused
    // below.
    EXPECT_EQ(MLCGetDeviceId(0, buffer, length + 1), 1);
    EXPECT_EQ(std::string(buffer), text);
    EXPECT_EQ(MLCGetDeviceId(0, buffer, length), MlcErrorBufferSmall);
    EXPECT_EQ(buffer[0], '\0');
    MLCCloseChannel(h);
}

TEST_F(MlcTest, EscapeCodesCheckTheirPointersAndSizes) {
    const MlcChannelHandle h = open(kEcho, MlcStream, 0);
    const std::string text = printer.device_id;
    char out[300];
    uint32_t in = 0, returned = 0;
    // The input buffer is written to here: given 4 bytes, it receives the length of the text.
    // Neither that length nor the returned count includes the terminator, though the output needs
    // room for it.
    EXPECT_TRUE(MLCEscapeCommFunction(h, ESC1284_DEVICE_ID, &in, 4, out, sizeof out, &returned));
    EXPECT_EQ(in, text.size());
    EXPECT_EQ(returned, text.size());
    EXPECT_EQ(std::string(out), text);
    // An input without room for the length gets the text alone.
    in = 7;
    // Cleared so that the count left by the call above can't satisfy the next check.
    returned = 0;
    EXPECT_TRUE(MLCEscapeCommFunction(h, ESC1284_DEVICE_ID, nullptr, 0, out, sizeof out, &returned));
    EXPECT_EQ(returned, text.size());
    // Two bytes can't hold the 4-byte length, so `in` must keep its 7 while the call still
    // succeeds.
    EXPECT_TRUE(MLCEscapeCommFunction(h, ESC1284_DEVICE_ID, &in, 2, out, sizeof out, &returned));
    EXPECT_EQ(in, 7u);
    // An output of exactly the text's length lacks the byte for the terminator.
    EXPECT_FALSE(MLCEscapeCommFunction(h, ESC1284_DEVICE_ID, &in, 4, out, uint32_t(text.size()), &returned));
    EXPECT_FALSE(MLCEscapeCommFunction(h, ESC1284_DEVICE_ID, &in, 4, nullptr, 300, nullptr));

    uint16_t caps = 0;
    EXPECT_TRUE(MLCEscapeCommFunction(h, ESC1284_DEVICE_CAPS, nullptr, 0, &caps, sizeof caps, &returned));
    EXPECT_EQ(caps, printer.caps);
    EXPECT_FALSE(MLCEscapeCommFunction(h, ESC1284_DEVICE_CAPS, nullptr, 0, &caps, 1, &returned));
    EXPECT_FALSE(MLCEscapeCommFunction(h, ESC1284_DEVICE_CAPS, nullptr, 0, nullptr, 2, &returned));
    // Earlier calls may have pinged already, so the count is compared with its value just before
    // the escape.
    const int pings = printer.pings();
    EXPECT_TRUE(MLCEscapeCommFunction(h, ESC1284_PING, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(printer.pings(), pings + 1);
    // Valid buffers are passed, so the code alone can be the reason for the refusal.
    for (uint32_t code : {24u, 0x2C0000u, 0xFFFFFFFFu})
        EXPECT_FALSE(MLCEscapeCommFunction(h, code, out, sizeof out, out, sizeof out, &returned)) << code;
    EXPECT_FALSE(MLCEscapeCommFunction(0x0380, ESC1284_PING, nullptr, 0, nullptr, 0, nullptr));
    MLCCloseChannel(h);
}

TEST_F(MlcTest, FirstOpenStartsBusyPollingAndLastCloseStopsItAndClosesTheHost) {
    // Takes whatever the host window was sent before this point, so that the messages counted
    // below belong to the opens.
    host_messages();
    const MlcChannelHandle a = open(kEcho, MlcStream, 1024);
    const MlcChannelHandle b = open(kPml, MlcMessage, 1024);
    auto messages = host_messages();
    // Two opens post one message: the second finds the poll state busy already. Its lParam is the
    // interval, 500, equal to the default max_poll_ms.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, UINT(MlcPollControlMessage));
    EXPECT_EQ(messages[0].wParam, WPARAM(MlcPollBusy));
    EXPECT_EQ(messages[0].lParam, 500);
    EXPECT_EQ(manager().global().poll_state, MlcPollBusy);
    EXPECT_EQ(MLCCloseChannel(a), 1);
    EXPECT_TRUE(host_messages().empty());
    const size_t before = printer.commands().size();
    EXPECT_EQ(MLCCloseChannel(b), 1);
    auto commands = printer.commands();
    // Two commands go out, the close of channel b and then Exit. Closing channel a earlier sent no
    // Exit and posted nothing, because b was still open.
    ASSERT_EQ(commands.size(), before + 2);
    EXPECT_EQ(commands.back(), Bytes{0x08}) << "the last close sends Exit";
    messages = host_messages();
    // The stop comes before WM_CLOSE, so the host is told to end its polling before it is told to
    // close.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, UINT(MlcPollControlMessage));
    EXPECT_EQ(messages[0].wParam, WPARAM(MlcPollStop));
    EXPECT_EQ(messages[1].message, UINT(WM_CLOSE));
    EXPECT_EQ(manager().global().poll_state, 0);
    EXPECT_FALSE(printer.port_open());
    const int opens = printer.opens();
    open(kEcho, MlcStream, 0);
    EXPECT_EQ(printer.opens(), opens + 1) << "the next open starts a fresh link";
}

// A host that died left its registration and the busy poll state; the host
// that takes over is told to poll, or its timer would never run.
TEST_F(MlcTest, ASetupTakingOverADeadRegistrationStartsItsOwnPolling) {
    const MlcChannelHandle h = open(kEcho, MlcStream, 0);
    ASSERT_EQ(manager().global().poll_state, MlcPollBusy);
    DestroyWindow(host); // the host died
    host = CreateWindow("MlcTestHost", "host", WS_OVERLAPPED, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    // This setup succeeds without a cleanup because the registered window no longer exists. While
    // that window lives, a second setup is refused.
    ASSERT_EQ(MLCSetup(host), 1);
    const auto messages = host_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, UINT(MlcPollControlMessage));
    EXPECT_EQ(messages[0].wParam, WPARAM(MlcPollBusy));
    EXPECT_EQ(messages[0].lParam, 500);
    EXPECT_EQ(manager().global().poll_state, MlcPollBusy);
    MLCCloseChannel(h);
}

// The fixture has already registered its host, so the first MLCSetup here is the second one.
// Cleanup clears both the setup flag and the window, and then the same window can register again.
TEST_F(MlcTest, SetupASecondTimeIsRefusedUntilCleanup) {
    EXPECT_EQ(MLCSetup(host), 0);
    MLCCleanup();
    EXPECT_EQ(manager().global().setup, 0u);
    EXPECT_EQ(manager().global().host_window, 0u);
    EXPECT_EQ(MLCSetup(host), 1);
    // Port 0 has no link and port 3 is no valid port; both give 0.
    EXPECT_EQ(GetHportVal(0), 0u);
    EXPECT_EQ(GetHportVal(3), 0u);
}

// Any process can write into the shared records: a record whose addresses
// leave the port's area, or whose counts leave their tables, is not
// followed. The port is reset, the call that found it fails, and the next
// one starts afresh.
TEST_F(MlcTest, DamagedPortRecordsAreResetInsteadOfFollowed) {
    struct Case {
        const char* what;
        // Gets the port's record and one open channel of each type, so a case can damage whichever
        // it needs. The channels are opened anew before each damage, so damage does not add up
        // across cases.
        std::function<void(MlcPort&, MlcStreamChannel&, MlcMessageChannel&)> damage;
    };
    const uint32_t outside = 0x10;
    const Case cases[] = {
        {"socket table outside the area", [&](MlcPort& p, auto&, auto&) { p.socket_table = outside; }},
        {"channel table outside the area", [&](MlcPort& p, auto&, auto&) { p.channel_table = 0xDEAD0000; }},
        {"device ID outside the area", [&](MlcPort& p, auto&, auto&) { p.device_id = outside; }},
        {"255 table entries", [](MlcPort& p, auto&, auto&) { p.table_entries = 255; }},
        {"more channels open than slots", [](MlcPort& p, auto&, auto&) { p.channels_open = 100; }},
        {"a socket table running past the area's end", [&](MlcPort& p, auto&, auto&) {
             // The start is a good address, so a check of the start alone would pass. With 100
             // bytes left in the area, 255 entries run past the end even at one byte each.
             p.socket_table = address_of(manager().port_area(0)) + kPortAreaBytes - 100;
             p.socket_entries = 255;
         }},
        {"a ring read position past the ring", [](MlcPort&, MlcStreamChannel& c, auto&) { c.ring_read = c.ring_end; }},
        {"a ring outside the area", [&](MlcPort&, MlcStreamChannel& c, auto&) {
             // All four positions move together, so the ring still agrees with itself. It is the
             // comparison with the port's area that has to catch it.
             c.ring_start = outside;
             c.ring_read = c.ring_write = outside;
             c.ring_end = outside + c.ring_size;
         }},
        {"a socket index past the socket table", [](MlcPort&, MlcStreamChannel& c, auto&) { c.socket_index = 9; }},
        {"a message buffer outside the area", [&](MlcPort&, auto&, MlcMessageChannel& c) { c.buffer[0] = outside; }},
        {"a queued message outside the area", [&](MlcPort&, auto&, MlcMessageChannel& c) { c.queue_first = outside; }},
        {"a record of no type", [](MlcPort&, MlcStreamChannel& c, auto&) { c.type = 7; }},
    };
    auto damage = [&](const Case& c) {
        const MlcChannelHandle stream = open(kEcho, MlcStream, 1024);
        const MlcChannelHandle message = open(1, MlcMessage, 1024);
        // The table holds addresses within shared memory, not pointers, so `at` turns the entry
        // into one. The low seven bits of the handle are the index.
        auto* s = at<MlcStreamChannel>(manager().channel_table(0)[stream & 0x7F]);
        auto* m = at<MlcMessageChannel>(manager().channel_table(0)[message & 0x7F]);
        c.damage(manager().port(0), *s, *m);
        return stream;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MlcChannelHandle stream = damage(c);
        uint16_t size = 0, handle = 0;
        // The open that meets the damage fails and resets the port. The count of open channels
        // must return to 0 even where the case itself had set it to 100, and the old stream handle
        // must be dead.
        EXPECT_EQ(MLCOpenChannel(0, kEcho, MlcStream, &size, &handle, 0, 0, 0, nullptr, nullptr), MlcErrorNoMemory);
        EXPECT_FALSE(printer.port_open()) << "the port was closed";
        EXPECT_EQ(manager().global().channels_open, 0);
        EXPECT_EQ(MLCRead(stream, nullptr, 0, 0, 0), MlcErrorNotOpen);
        // The poll finds it as well, and passes the port over.
        damage(c);
        EXPECT_EQ(MLCPollChannels(0), 1);
        EXPECT_FALSE(printer.port_open());
        const MlcChannelHandle again = open(kEcho, MlcStream, 0);
        EXPECT_EQ(MLCCloseChannel(again), 1) << "the next open starts afresh";
    }
}
