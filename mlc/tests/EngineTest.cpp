// The protocol engine against a scripted printer: link start, replies and
// printer commands, the error table, credit in both directions, resets.

#include "mlc/DeviceId.h"
#include "mlc/tests/MlcFixture.h"
#include "platform/kernel/Clock.h"
#include "qvrport.h"

#include <functional>

#include <numeric>

using namespace qvr::mlc;
using namespace qvr::mlc::testing;

namespace {

// Printer sockets for the tests below. Each is also the third byte of the credit commands and the
// second byte of a data packet's header, after the host socket.
constexpr uint8_t kEcho = 6;
constexpr uint8_t kPrint = 2;

// Gives bytes in which a lost, repeated or shifted piece shows up. The step of 7 runs through all
// 256 values before it repeats, and i >> 8 moves each block of 256 on by one. With seed 1, bytes 0
// and 1 are 1 and 8, and byte 256 is 2 instead of 1 again.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

} // namespace

TEST(DeviceIdRule, FirstCommandSetKeyDecidesExactly) {
    struct Case {
        const char* text;
        bool lists;
    };
    // Either key name counts, and whichever comes first in the text decides, whatever the order of
    // the arguments. Upper and lower case differ in keys and values alike. The last entry needs no
    // semicolon, but a key without a colon lists nothing.
    const Case cases[] = {
        {"MFG:VH;CMD:PCL,MLC,PML;", true},
        {"MFG:VH;COMMAND SET:MLC;", true},
        {"MFG:VH;CMD:PCL,PML;", false},
        {"MFG:VH;cmd:MLC;", false},
        {"MFG:VH;CMD:mlc;", false},
        {"CMD:PCL;COMMAND SET:MLC;", false}, // the first such key decides
        {"CMD:MLC", true},
        {"MDL:MLC;", false},
        {"", false},
        {"CMD", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(device_id_lists(c.text, "COMMAND SET", "CMD", "MLC"), c.lists) << c.text;
}

TEST_F(MlcTest, LinkStartSendsTheChannelAddressAndInitAndCachesTheId) {
    // The explicit length of 24 is needed: built from the literal alone, the string would end at
    // the zero byte after "MF".
    printer.device_id = std::string("MF\0G:VH;CMD:PCL,MLC,PML;", 24);
    const MlcChannelHandle h = open(kEcho, MlcStream, 1024);
    const auto commands = printer.commands();
    ASSERT_GE(commands.size(), 3u);
    // Init carries the host's protocol revision, 3. The printer's own is kept in peer_revision.
    EXPECT_EQ(commands[0], (Bytes{0x00, 0x03}));
    // Asks for the packet sizes of the socket, high byte first: 0x1000 towards the printer and
    // 0x0406 towards the host. This goes out ahead of the channel's open command, since the ring
    // and its credit are sized from the answer.
    EXPECT_EQ(commands[1], (Bytes{0x07, kEcho, 0x10, 0x00, 0x04, 0x06, 0x00}));
    // The 6-byte header plus the two bytes of Init.
    EXPECT_EQ(printer.packets()[0].size(), 8u);
    EXPECT_EQ(manager().port(0).link_up, 1u);
    EXPECT_EQ(manager().port(0).peer_revision, 3);
    char id[300];
    EXPECT_EQ(MLCGetDeviceId(0, id, sizeof id), 1);
    EXPECT_EQ(std::string(id), "MFG:VH;CMD:PCL,MLC,PML;") << "the zero byte at offset 4 is removed";
    MLCCloseChannel(h);
}

TEST_F(MlcTest, LinkStartRefusesPrintersWithoutMlc) {
    struct Case {
        std::string id;
        uint16_t caps;
        int32_t result;
    };
    // A link needs both MLC in the device ID's command set and a suitable capability word. The
    // third case has a good ID but fails on 0x20, and the last shows that 0x01 will do as well as
    // 0x10.
    const Case cases[] = {
        {"MFG:VH;CMD:PCL,PML;", 0x10, MlcErrorLinkStart},
        {"MFG:VH;cmd:MLC;", 0x10, MlcErrorLinkStart},
        {"MFG:VH;CMD:PCL,MLC,PML;", 0x20, MlcErrorLinkStart},
        {"M", 0x10, MlcErrorLinkStart},
        {"MFG:VH;CMD:PCL,MLC,PML;", 0x01, 1},
    };
    for (const Case& c : cases) {
        printer.device_id = c.id;
        printer.caps = c.caps;
        int32_t result = 0;
        const MlcChannelHandle h = open(kEcho, MlcStream, 0, &result);
        EXPECT_EQ(result, c.result) << c.id;
        // A refused start must close the port again, or the next case would not begin with a link
        // start of its own.
        EXPECT_EQ(printer.port_open(), c.result == 1) << c.id;
        if (result == 1)
            MLCCloseChannel(h);
    }
}

TEST_F(MlcTest, EchoComesBackThroughTheRing) {
    const MlcChannelHandle h = open(kEcho, MlcStream, 4096);
    // A read of size 0 with a null buffer takes nothing and returns the number of bytes waiting.
    EXPECT_EQ(MLCRead(h, nullptr, 0, 0, 0), 0);
    const Bytes sent = pattern(3000, 1);
    Bytes back;
    size_t written = 0;
    // Writing, polling and reading take turns because a write may accept less than it is offered,
    // and reading makes room for more echo. The limit of 500 rounds turns a stalled transfer into
    // a failed comparison instead of an endless loop.
    for (int round = 0; round < 500 && back.size() < sent.size(); ++round) {
        if (written < sent.size()) {
            const int32_t n = MLCWrite(h, sent.data() + written, int32_t(sent.size() - written), 0, 0);
            ASSERT_GE(n, 0);
            written += size_t(n);
        }
        MLCPollChannels(0);
        // 700 bytes is less than a full 1024-byte payload, so a read may end in the middle of a
        // packet and the next one must carry on from there.
        uint8_t buffer[700];
        const int32_t n = MLCRead(h, buffer, sizeof buffer, 0, 0);
        ASSERT_GE(n, 0);
        back.insert(back.end(), buffer, buffer + n);
    }
    EXPECT_EQ(back, sent);
    EXPECT_EQ(printer.data(kEcho), sent);
    MLCCloseChannel(h);
}

TEST_F(MlcTest, WithheldCreditMakesWritesReturnZeroUntilCreditComes) {
    printer.open_credit = 0;
    printer.credit_back = false;
    use_short_timeouts();
    const MlcChannelHandle h = open(kPrint, MlcStream, 0);
    const Bytes data = pattern(100, 3);
    EXPECT_EQ(MLCWrite(h, data.data(), 100, 0, 0), 0);
    // Counts the credit requests, command 0x04, among everything the printer has received.
    auto count_requests = [&] {
        int n = 0;
        for (const Bytes& c : printer.commands())
            n += c[0] == 0x04;
        return n;
    };
    EXPECT_EQ(count_requests(), 1);
    EXPECT_EQ(MLCWrite(h, data.data(), 100, 0, 0), 0);
    EXPECT_EQ(count_requests(), 1) << "a second write within the credit time-out asks nothing new";
    // The printer gives credit: the next write goes out.
    printer.send_packet(0, 0, {0x03, uint8_t(h & 0xFF), kPrint, 0, 2});
    // No poll runs between the printer's packet and this write, so the write itself has to take in
    // the waiting credit before it decides whether it can send.
    EXPECT_EQ(MLCWrite(h, data.data(), 100, 0, 0), 100);
    EXPECT_EQ(printer.data(kPrint), data);
    const Bytes answered{0x83, 0};
    int answers = 0;
    // Picks out the host's reply to the credit: an 8-byte packet on host socket 0 whose payload
    // after the 6-byte header is {0x83, 0}. One credit command must get exactly one reply.
    for (const Bytes& p : printer.packets())
        answers += p.size() == 8 && p[0] == 0 && Bytes(p.begin() + 6, p.end()) == answered;
    EXPECT_EQ(answers, 1);
    MLCCloseChannel(h);
}

TEST_F(MlcTest, CreditTimeoutPingsThePrinterWithCreditZero) {
    printer.open_credit = 0;
    use_short_timeouts();
    const MlcChannelHandle h = open(kPrint, MlcStream, 0);
    const Bytes data = pattern(10, 3);
    EXPECT_EQ(MLCWrite(h, data.data(), 10, 0, 0), 0);
    // The pause has to outlast the shortened credit time-out. Otherwise the second write would
    // return 0 without sending anything, as in the test above.
    qvr::kernel::sleep_ms(150);
    EXPECT_EQ(MLCWrite(h, data.data(), 10, 0, 0), 0);
    // The ping is an ordinary credit command, 0x03, that grants nothing: its count is 0.
    const Bytes ping{0x03, uint8_t(h & 0xFF), kPrint, 0, 0};
    EXPECT_EQ(printer.commands().back(), ping);
    MLCCloseChannel(h);
}

TEST_F(MlcTest, AShortPacketUsesAWholeCreditAndGrantsComeAtThreeQuarters) {
    printer.echo = false;
    const MlcChannelHandle h = open(kEcho, MlcStream, 4096);
    const uint8_t hs = uint8_t(h & 0xFF);
    const int slot = manager().slot_of(h, nullptr);
    // A credit stands for a whole 1024-byte payload. The 600-byte packet uses one up, so the 1024
    // - 600 = 424 bytes that will never come count as consumed on arrival. Reading the 600 makes
    // it 1024, one payload. Two full packets later it is 3072, three payloads, which reaches the
    // threshold and is granted back as 3 credits.
    printer.send_packet(hs, kEcho, pattern(600, 9));
    poll_until_quiet();
    auto* c = manager().channel<MlcStreamChannel>(0, slot);
    EXPECT_EQ(c->waiting, 600);
    EXPECT_EQ(c->consumed, 424);
    uint8_t buffer[1024];
    ASSERT_EQ(MLCRead(h, buffer, sizeof buffer, 0, 0), 600);
    // One payload consumed: below the threshold of 3.
    printer.forget();
    MLCPollChannels(0);
    EXPECT_TRUE(printer.commands().empty());
    for (int i = 0; i < 2; ++i) {
        printer.send_packet(hs, kEcho, pattern(1024, 1));
        poll_until_quiet();
        ASSERT_EQ(MLCRead(h, buffer, sizeof buffer, 0, 0), 1024);
    }
    MLCPollChannels(0);
    const auto commands = printer.commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], (Bytes{0x03, hs, kEcho, 0, 3}));
    // The grant covers all that was consumed, so counting starts again from 0.
    EXPECT_EQ(c->consumed, 0);
    MLCCloseChannel(h);
}

TEST_F(MlcTest, PrinterCommandsAreAnswered) {
    const MlcChannelHandle h = open(kPrint, MlcStream, 0);
    const uint8_t hs = uint8_t(h & 0xFF);
    struct Case {
        Bytes command;
        Bytes answer;
    };
    // The channel was opened with size 0 and has no ring, so the printer's request for credit is
    // granted 0. A debit is answered with the credit really given up: asking for 0xFFFF yields 2.
    // Unknown sockets are reported in the result byte, 1 for the host socket and 3 for the printer
    // socket, and an unknown command is answered with 0xFF.
    const Case cases[] = {
        {{0x04, hs, kPrint, 0xFF, 0xFF}, {0x84, 0, 0, 0}},
        {{0x03, hs, 9, 0, 1}, {0x83, 3}},
        {{0x05, hs, kPrint, 0, 2}, {0x86, 0, 0, 2}},
        {{0x05, hs, kPrint, 0xFF, 0xFF}, {0x86, 0, 0, 2}},
        {{0x05, 0x9F, kPrint, 0, 1}, {0x86, 1, 0, 0}},
        {{0x05, hs, 9, 0, 1}, {0x86, 3, 0, 0}},
        {{0x0C, 1, 2}, {0x8C, 0xFF}},
    };
    for (const Case& c : cases) {
        printer.forget();
        printer.send_packet(0, 0, c.command);
        MLCPollChannels(0);
        const auto commands = printer.commands();
        ASSERT_EQ(commands.size(), 1u) << int(c.command[0]);
        EXPECT_EQ(commands[0], c.answer) << int(c.command[0]);
    }
    // Bad results travel in ordinary replies and leave the link up. An Error packet and a reset
    // are kept for the faults in the next test.
    EXPECT_EQ(manager().port(0).link_up, 1u) << "no fault among them";
    MLCCloseChannel(h);
}

// Each fault the host detects draws an error packet with its code and a link
// reset: the port is closed and the channel's handle is dead.
TEST_F(MlcTest, ProtocolFaultsDrawTheirErrorCodeAndAReset) {
    struct Case {
        const char* what;
        std::function<void(ScriptedPrinter&, uint8_t hs)> fault;
        uint8_t code;
    };
    // Several cases sit one step past a limit: 65 bytes against 64 for a transaction, 1025 against
    // 1024 for data. The credit of 0xFFFF overflows because the channel already holds some from
    // its open. send_raw is used where the header itself has to be wrong.
    const Case cases[] = {
        {"printer command of the wrong length",
         [](ScriptedPrinter& p, uint8_t hs) { p.send_packet(0, 0, {0x03, hs, kEcho, 0}); }, 0},
        {"header shorter than itself", [](ScriptedPrinter& p, uint8_t) { p.send_raw({0, 0, 0, 3, 0, 0}); }, 0},
        {"reply nobody awaits", [](ScriptedPrinter& p, uint8_t) { p.send_packet(0, 0, {0x83, 0}); }, 2},
        {"credit past 0xFFFF",
         [](ScriptedPrinter& p, uint8_t hs) { p.send_packet(0, 0, {0x03, hs, kEcho, 0xFF, 0xFF}); }, 3},
        {"transaction payload over 64",
         [](ScriptedPrinter& p, uint8_t) { p.send_packet(0, 0, Bytes(65, 0x03)); }, 5},
        {"data payload over the socket's",
         [](ScriptedPrinter& p, uint8_t hs) { p.send_packet(hs, kEcho, Bytes(1025, 1)); }, 5},
        {"data packet for no channel", [](ScriptedPrinter& p, uint8_t) { p.send_packet(0x9A, kEcho, {1, 2}); }, 7},
        {"data from another printer socket",
         [](ScriptedPrinter& p, uint8_t hs) { p.send_packet(hs, 9, {1, 2}); }, 7},
        {"credit for no channel",
         [](ScriptedPrinter& p, uint8_t) { p.send_packet(0, 0, {0x03, 0x9A, kEcho, 0, 1}); }, 7},
        {"header cut short", [](ScriptedPrinter& p, uint8_t hs) { p.send_raw({hs, kEcho, 0}); }, 6},
        {"no room in the ring",
         [](ScriptedPrinter& p, uint8_t hs) {
             // The ring was opened with 1024 bytes and nothing reads it, so the first packet fills
             // it and the second finds no room.
             for (int i = 0; i < 2; ++i)
                 p.send_packet(hs, kEcho, Bytes(1024, 1));
         },
         1},
    };
    // The header that is cut short is noticed by waiting for the rest, so the wait is kept brief.
    use_short_timeouts();
    for (const Case& c : cases) {
        printer.echo = false;
        const MlcChannelHandle h = open(kEcho, MlcStream, 1024);
        printer.forget();
        c.fault(printer, uint8_t(h & 0xFF));
        // A fault may take more than one poll to come to light. The loop ends as soon as the reset
        // has closed the port.
        for (int i = 0; i < 4 && printer.port_open(); ++i)
            MLCPollChannels(0);
        const auto errors = printer.errors();
        ASSERT_EQ(errors.size(), 1u) << c.what;
        EXPECT_EQ(errors[0], c.code) << c.what;
        EXPECT_FALSE(printer.port_open()) << c.what;
        EXPECT_EQ(MLCRead(h, nullptr, 0, 0, 0), MlcErrorNotOpen) << c.what;
        EXPECT_EQ(manager().global().channels_open, 0) << c.what;
    }
}

TEST_F(MlcTest, AwaitedRepliesThatGoWrongResetTheLink) {
    use_short_timeouts();
    const MlcChannelHandle h = open(kPrint, MlcStream, 0);
    // A credit reply while a credit request is awaited.
    printer.replies[0x04] = Bytes{0, 0, 0, 8, 0, 0, 0x83, 0};
    // Set after the first channel is open and before the second, so that the second starts without
    // credit and its write has to send the request.
    printer.open_credit = 0;
    int32_t result = 0;
    const MlcChannelHandle g = open(kEcho, MlcStream, 0, &result);
    ASSERT_EQ(result, 1);
    uint8_t b[4] = {};
    EXPECT_EQ(MLCWrite(g, b, 4, 0, 0), MlcErrorPortIo);
    EXPECT_EQ(printer.errors(), Bytes{2});
    EXPECT_FALSE(printer.port_open());
    // The reset takes down the whole port, so the other channel dies too although the fault came
    // from g's write.
    EXPECT_EQ(MLCCloseChannel(h), MlcErrorNotOpen);

    // A reply of the wrong length, and one that never comes.
    struct Case {
        uint8_t command;
        Bytes reply;
        Bytes errors;
    };
    // An empty reply means that the printer stays silent. Silence to 0x07 draws error 6, while
    // silence to the open command 0x01 resets the link without an error packet. The first reply is
    // one byte too short in all, 9 with its header, and draws error 0.
    const Case cases[] = {
        {0x07, {0, 0, 0, 9, 0, 0, 0x87, 0, 0x10}, {0}},
        {0x07, {}, {6}},
        {0x01, {}, {}},
    };
    for (const Case& c : cases) {
        printer.replies.clear();
        printer.silent.clear();
        printer.forget();
        if (c.reply.empty())
            printer.silent.insert(c.command);
        else
            printer.replies[c.command] = c.reply;
        open(kEcho, MlcStream, 0, &result);
        EXPECT_EQ(result, c.command == 0x07 ? MlcErrorSocket : MlcErrorOpen) << int(c.command);
        EXPECT_EQ(printer.errors(), c.errors) << int(c.command);
        EXPECT_FALSE(printer.port_open()) << int(c.command);
    }
}

TEST_F(MlcTest, SocketSizesWithoutRoomForAPayloadAreRefusedAndTheLinkStays) {
    // The sizes include the 6-byte header, so 0, 3 and 6 leave no byte for data and can't serve to
    // size a ring. A size of 7 leaves one byte, the smallest that works.
    for (uint16_t size : {0, 3, 6}) {
        printer.to_host_packet = size;
        int32_t result = 0;
        open(kEcho, MlcStream, 4096, &result);
        EXPECT_EQ(result, MlcErrorSocket) << size;
        EXPECT_TRUE(printer.errors().empty()) << size;
        // An unusable size concerns that one open. It is no protocol fault, so the link must
        // survive it for other sockets.
        EXPECT_EQ(manager().port(0).link_up, 1u) << size;
    }
    printer.to_host_packet = 7;
    uint16_t size = 4096, handle = 0;
    ASSERT_EQ(MLCOpenChannel(0, 9, MlcStream, &size, &handle, 0, 0, 0, nullptr, nullptr), 1);
    EXPECT_EQ(size, 4096) << "a 1-byte payload makes a ring of 4096 packets";
    MLCCloseChannel(handle);
}

TEST_F(MlcTest, AnErrorFromThePrinterResetsAndTellsTheOwner) {
    const HWND owner = host;
    uint16_t size = 1024, handle = 0;
    // The owner is told of events by message 0x555 with wParam 77, both chosen by the caller;
    // lParam says which event it is.
    ASSERT_EQ(MLCOpenChannel(0, kEcho, MlcStream, &size, &handle, owner, 0x555, 77, nullptr, nullptr), 1);
    host_messages();
    printer.send_packet(0, 0, {0x7F, 0x04});
    MLCPollChannels(0);
    EXPECT_FALSE(printer.port_open());
    EXPECT_TRUE(printer.errors().empty()) << "the printer's error is not answered with one";
    bool closed = false;
    // Other messages may be queued for the same window, such as those that control polling, so the
    // whole list is searched.
    for (const MSG& m : host_messages())
        closed = closed || (m.message == 0x555 && m.wParam == 77 && m.lParam == MlcEventClosed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(MLCRead(handle, nullptr, 0, 0, 0), MlcErrorNotOpen);
}

TEST_F(MlcTest, ExitWithoutAnswerStillClosesThePortWithoutAReset) {
    use_short_timeouts();
    const MlcChannelHandle h = open(kEcho, MlcStream, 0);
    // The close has to wait for an Exit reply that never comes. The link is ending anyway, so the
    // call still succeeds and no error packet goes out, unlike a missing reply to 0x07.
    printer.silent.insert(0x08);
    printer.forget();
    EXPECT_EQ(MLCCloseChannel(h), 1);
    EXPECT_FALSE(printer.port_open());
    EXPECT_TRUE(printer.errors().empty());
}

TEST_F(MlcTest, WritesThatTimeOutAreRetriedUntilTheDeadlineThenResetTheLink) {
    const MlcChannelHandle h = open(kPrint, MlcStream, 0);
    const Bytes data = pattern(10, 5);
    // Three time-outs fit within the deadline, so the write goes on to succeed with its full count
    // and the data arrives once. With 1 << 30 of them the deadline always comes first.
    printer.write_timeouts = 3;
    EXPECT_EQ(MLCWrite(h, data.data(), 10, 0, 0), 10);
    EXPECT_EQ(printer.data(kPrint), data);
    printer.write_timeouts = 1 << 30;
    EXPECT_EQ(MLCWrite(h, data.data(), 10, 0, 0), MlcErrorSend);
    EXPECT_FALSE(printer.port_open());
    printer.write_timeouts = 0;
}

TEST_F(MlcTest, DataPacketsWithoutPayloadAreIgnoredOnAnySocket) {
    const MlcChannelHandle h = open(kEcho, MlcStream, 1024);
    // One open socket and two unopened ones. With a payload, a packet for an unopened socket draws
    // error 7 and a reset, so the empty payload must be noticed before the channel is looked up.
    for (uint8_t host_socket : {uint8_t(h & 0xFF), uint8_t(0x90), uint8_t(0xFF)})
        printer.send_packet(host_socket, kEcho, {});
    poll_until_quiet();
    EXPECT_TRUE(printer.errors().empty());
    EXPECT_TRUE(printer.port_open()) << "no reset";
    EXPECT_EQ(MLCRead(h, nullptr, 0, 0, 0), 0) << "nothing came into the ring";
    const Bytes data = pattern(5, 1);
    EXPECT_EQ(MLCWrite(h, data.data(), 5, 0, 0), 5);
    poll_until_quiet();
    uint8_t back[8] = {};
    EXPECT_EQ(MLCRead(h, back, sizeof back, 0, 0), 5) << "the channel works on";
    MLCCloseChannel(h);
}

TEST_F(MlcTest, AStalledPrinterHoldsTheWriteForOnePacketsDeadlineWhateverTheCredit) {
    // Packets of 64 bytes, so a deadline of 64 ms each; eight credits let one
    // write batch eight of them. Every failed write takes 10 ms.
    printer.to_printer_packet = 64;
    printer.open_credit = 8;
    const MlcChannelHandle h = open(kPrint, MlcStream, 0);
    // Each 64-byte packet has 58 bytes left after its header, so this fills exactly eight packets,
    // one for each credit.
    const Bytes data = pattern(8 * 58, 3);
    printer.write_timeouts = 1 << 30;
    // At 10 ms a failure, a deadline of 64 ms allows about seven attempts, plus the last one under
    // way.
    printer.timeout_write_ms = 10;
    const int before = printer.write_attempts;
    EXPECT_EQ(MLCWrite(h, data.data(), int32_t(data.size()), 0, 0), MlcErrorSend);
    EXPECT_FALSE(printer.port_open()) << "the link was reset";
    // The first packet's 64 ms and one more attempt; a deadline for the
    // whole batch (512 ms) would allow some fifty.
    EXPECT_LE(printer.write_attempts - before, 12);
    printer.write_timeouts = 0;
}

TEST_F(MlcTest, TheCachedDeviceIdOutlivesTheLinkUntilTheNextStartReadsAnother) {
    const std::string first = printer.device_id;
    // Returns the text "FALSE" when the call fails, so that a failure shows up in the comparison.
    // It is handed closed handles on purpose: the device ID is served from the port's cache and
    // needs no open channel.
    auto cached = [](MlcChannelHandle h) {
        char out[300] = {};
        uint32_t in = 0, returned = 0;
        return MLCEscapeCommFunction(h, ESC1284_DEVICE_ID, &in, 4, out, sizeof out, &returned) ? std::string(out)
                                                                                              : std::string("FALSE");
    };
    const MlcChannelHandle closed = open(kEcho, MlcStream, 0);
    ASSERT_EQ(MLCCloseChannel(closed), 1);
    ASSERT_FALSE(printer.port_open()) << "the last channel's close ended the link";
    EXPECT_EQ(cached(closed), first);
    const MlcChannelHandle reset = open(kEcho, MlcStream, 0);
    printer.send_packet(0, 0, {0x7F, 0});
    MLCPollChannels(0);
    ASSERT_FALSE(printer.port_open()) << "the printer's Error reset the link";
    EXPECT_EQ(cached(reset), first);
    // The new ID must still list MLC, or the link start would refuse the printer and the old text
    // would stay.
    printer.device_id = "MFG:VH;CMD:MLC;MDL:Other;";
    const MlcChannelHandle next = open(kEcho, MlcStream, 0);
    EXPECT_EQ(cached(next), printer.device_id);
    MLCCloseChannel(next);
}

TEST_F(MlcTest, ALinkStartWhoseDrainFailsIsAPortErrorAndSendsNoInit) {
    printer.reads_fail = true;
    // start_link is called directly here, so the test has to hold the port's lock itself, and it
    // lets go before MLCOpenChannel is called.
    manager().lock_port(0);
    EXPECT_EQ(manager().start_link(0), MlcErrorPortIo);
    manager().unlock_port(0);
    EXPECT_TRUE(printer.commands().empty()) << "no Init after the failed drain";
    EXPECT_FALSE(printer.port_open());
    int32_t result = 0;
    open(kEcho, MlcStream, 0, &result);
    // The open reports any failed link start under this one code, so the port error seen above
    // does not reach its caller.
    EXPECT_EQ(result, MlcErrorLinkStart);
    printer.reads_fail = false;
}

TEST_F(MlcTest, ABlockingMessageWriteChecksTheLengthAndAsksForCreditBeforeItRefuses) {
    printer.open_credit = 0;
    printer.echo = false;
    const MlcChannelHandle h = open(1, MlcMessage, 1024);
    // The largest message is the packet size less the header, 0x1000 - 6 = 4090 bytes. This one
    // has 4091, and it is refused for its length although there is no credit either.
    const Bytes too_long(0x1000 - 5);
    EXPECT_EQ(MLCWrite(h, too_long.data(), int32_t(too_long.size()), 1, 100), MlcErrorLength);
    printer.forget();
    const Bytes one{1, 2, 3};
    EXPECT_EQ(MLCWrite(h, one.data(), 3, 1, 100), MlcErrorCannotSendNow) << "the request brought no credit";
    // A blocking write asks for as much credit as the printer will give, 0xFFFF, and refuses when
    // the reply brings none. The earlier refusal for length must not have sent anything of the
    // message.
    const Bytes request{0x04, uint8_t(h & 0xFF), 1, 0xFF, 0xFF};
    EXPECT_EQ(printer.commands(), std::vector<Bytes>{request});
    printer.credit_request_credit = 1;
    EXPECT_EQ(MLCWrite(h, one.data(), 3, 1, 100), 3) << "the request's reply brought one";
    EXPECT_EQ(printer.data(1), one);
    MLCCloseChannel(h);
}

TEST_F(MlcTest, MessageChannelsQueueWithoutCreditAndSendInOrder) {
    printer.open_credit = 0;
    printer.echo = false;
    const MlcChannelHandle h = open(1, MlcMessage, 1024);
    const Bytes one{1, 1, 1}, two{2, 2};
    // Without credit, a non-blocking write keeps the message in a buffer and reports its full
    // length. The two messages take the channel's two buffers.
    EXPECT_EQ(MLCWrite(h, one.data(), 3, 0, 0), 3);
    EXPECT_EQ(MLCWrite(h, two.data(), 2, 0, 0), 2);
    EXPECT_TRUE(printer.data(1).empty());
    // The refused message must not join the queue: the data checked at the end holds `one` a
    // single time.
    EXPECT_EQ(MLCWrite(h, one.data(), 3, 1, 100), MlcErrorCannotSendNow);
    EXPECT_EQ(MLCWrite(h, Bytes(0x1000 - 5).data(), 0x1000 - 5, 0, 0), MlcErrorLength);
    // One credit releases one message, the older, whatever their lengths.
    printer.send_packet(0, 0, {0x03, uint8_t(h & 0xFF), 1, 0, 1});
    MLCPollChannels(0);
    EXPECT_EQ(printer.data(1), one);
    // A message from the printer, with one credit in its header.
    printer.send_packet(uint8_t(h & 0xFF), 1, {9, 8, 7}, 1);
    MLCPollChannels(0);
    EXPECT_EQ(MLCRead(h, nullptr, 0, 0, 0), 3);
    uint8_t small[2];
    // A buffer that is too small leaves the message in place, and the read with 16 bytes still
    // gets all of it. A message is never handed out in parts.
    EXPECT_EQ(MLCRead(h, small, 2, 0, 0), MlcErrorBufferSmall);
    uint8_t buffer[16];
    EXPECT_EQ(MLCRead(h, buffer, sizeof buffer, 0, 0), 3);
    EXPECT_EQ(MLCRead(h, buffer, sizeof buffer, 0, 0), MlcErrorNoMessage);
    EXPECT_EQ(printer.data(1), (Bytes{1, 1, 1, 2, 2}));
    MLCCloseChannel(h);
}

TEST_F(MlcTest, PollsPingAfterTheIdleIntervalAndSwitchTheRate) {
    const MlcChannelHandle h = open(kPrint, MlcStream, 0);
    host_messages();
    const int pings = printer.pings();
    // The first poll that finds nothing to do returns 0 and moves the host from the busy rate to
    // the idle one, whose interval is 100.
    EXPECT_EQ(MLCPollChannels(0), 0);
    auto messages = host_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].wParam, WPARAM(MlcPollIdle));
    EXPECT_EQ(messages[0].lParam, 100);
    // The argument tells a client's poll, 0, from the host's timer poll, 1. These ten must not
    // count towards the ping interval either, or the five timer polls below would already reach
    // it.
    for (int i = 0; i < 10; ++i)
        MLCPollChannels(0);
    EXPECT_EQ(printer.pings(), pings) << "client polls never ping";
    for (int i = 0; i < 5; ++i)
        MLCPollChannels(1);
    EXPECT_EQ(printer.pings(), pings);
    // The interval is 5 by default: five quiet timer polls pass, and the next one pings.
    MLCPollChannels(1);
    EXPECT_EQ(printer.pings(), pings + 1) << "the sixth timer poll in a row pings";
    // A packet from the printer makes the poll return 1 and puts the host back on the busy rate,
    // announced by one more message.
    printer.send_packet(0, 0, {0x04, 0, 0, 0, 0});
    EXPECT_EQ(MLCPollChannels(1), 1);
    messages = host_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].wParam, WPARAM(MlcPollBusy));
    EXPECT_EQ(messages[0].lParam, 500);
    MLCCloseChannel(h);
}
