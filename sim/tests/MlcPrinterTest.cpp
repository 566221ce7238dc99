/*
 * Plays the host against the printer's MLC layer and compares what comes back byte for byte. Each
 * test builds its own MlcHost, starts the link, sends Init, then writes packets and reads the
 * queue. A packet's 6-byte header holds two socket numbers and a length that counts the header
 * itself; a reply's first payload byte is the command plus 0x80, and 0x7F with a code reports an
 * error. Reading settles the printer and takes one packet, so expectations must stand in the order
 * the printer queues. Tests also look at `kept`, which collects socket 2's bytes and counts its
 * stream ends.
 */
#include "MlcHost.h"

#include "sim/PmlObjectStore.h"

#include <gtest/gtest.h>

namespace qvr::sim::testing {
namespace {

using mlc::transaction;

TEST(MlcPrinterTest, LinkStartsWithTheZeroByteOnChannelZeroThenInitOnChannel4D) {
    MlcHost h;
    // Before the link start, channel 0x4D is plain bytes (kept and echoed).
    h.write({0x42});
    EXPECT_EQ(h.printer->plain.received(0x4D), (Bytes{0x42}));
    // Only the zero byte on channel 0 starts the packet layer; a byte on 0x4D beforehand does not.
    EXPECT_FALSE(h.printer->mlc.running());
    h.start();
    EXPECT_EQ(h.printer->plain.received(0), (Bytes{0x00}));
    // Init revision 3: the reply 0x80, result 0, the printer's revision 3, in 9 bytes.
    EXPECT_EQ(h.exchange(transaction({0x00, 0x03})), (Bytes{0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x80, 0x00, 0x03}));
    EXPECT_TRUE(h.printer->mlc.link_up());
    // The echo of the bytes before the start is not offered as MLC data.
    EXPECT_FALSE(h.read().has_value());
}

// Once the host has taken the reply to Exit, channel 0x4D is plain bytes
// again, kept and echoed, until the next link start.
TEST(MlcPrinterTest, AfterExitTheLinkEndsAndBytesArePlainAgain) {
    // The order matters here: while Exit's reply is still queued the link runs, and the bytes
    // 0x42, 0x43 would be taken as the start of a packet header.
    MlcHost h;
    h.bring_up();
    h.write(transaction({0x08}));
    EXPECT_TRUE(h.printer->mlc.running()); // the reply is not taken yet
    EXPECT_EQ(h.expect_packet(), transaction({0x88, 0}));
    EXPECT_FALSE(h.printer->mlc.running());
    h.write({0x42, 0x43});
    // Two bytes are fewer than a header, so read() finds no packet length and returns them when
    // the queue runs dry.
    EXPECT_EQ(h.read(), (Bytes{0x42, 0x43}));
    h.start();
    EXPECT_EQ(h.exchange(transaction({0x00, 0x03})), (Bytes{0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x80, 0x00, 0x03}));
    EXPECT_TRUE(h.printer->mlc.link_up());
}

TEST(MlcPrinterTest, AnswersEachHostCommandWithTheReplyAndLengthTheHostChecks) {
    // One host serves the whole table, so the rows depend on each other: the second Open of 2, the
    // Credit rows and the second Close of 6 get their results from the sockets that earlier rows
    // opened or closed. Moving or removing a row changes later replies.
    MlcHost h;
    h.bring_up();
    struct Case {
        const char* what;
        Bytes command;
        Bytes reply;
    };
    // Replies carry a result after the command byte: 0 for success, otherwise a reason. Opening
    // socket 2 again gives 2, while a Credit from host socket 0x85 gives 3 because socket 2 was
    // opened from 0x81. Failed replies keep their full length with the remaining fields zero.
    const Case cases[] = {
        {"ConfigSocket 1", {0x07, 1, 0x10, 0x00, 0x04, 0x06, 0xFF}, {0x87, 0, 0x10, 0x00, 0x04, 0x06, 0xFF}},
        {"ConfigSocket 2", {0x07, 2, 0x10, 0x00, 0x04, 0x06, 0x00}, {0x87, 0, 0x10, 0x00, 0x04, 0x06, 0x00}},
        {"ConfigSocket 6", {0x07, 6, 0x10, 0x00, 0x04, 0x06, 0x00}, {0x87, 0, 0x10, 0x00, 0x04, 0x06, 0x00}},
        {"ConfigSocket 3 refused", {0x07, 3, 0x10, 0x00, 0x04, 0x06, 0x00}, {0x87, 1, 0, 0, 0, 0, 0}},
        {"Open 1: one message", {0x01, 0x80, 1, 0x00, 0x01}, {0x81, 0, 0x00, 0x01}},
        {"Open 2: the print buffer", {0x01, 0x81, 2, 0x00, 0x04}, {0x81, 0, 0x00, 0x08}},
        {"Open 6: the echo buffer", {0x01, 0x82, 6, 0x00, 0x04}, {0x81, 0, 0x00, 0x04}},
        {"Open 2 again", {0x01, 0x83, 2, 0x00, 0x04}, {0x81, 2, 0x00, 0x00}},
        {"Open 5 refused", {0x01, 0x84, 5, 0x00, 0x04}, {0x81, 1, 0x00, 0x00}},
        {"Credit", {0x03, 0x81, 2, 0x00, 0x02}, {0x83, 0}},
        {"Credit, another host socket", {0x03, 0x85, 2, 0x00, 0x02}, {0x83, 3}},
        {"CreditRequest, all granted", {0x04, 0x81, 2, 0xFF, 0xFF}, {0x84, 0, 0x00, 0x00}},
        {"CreditRequest on 1, credit held", {0x04, 0x80, 1, 0xFF, 0xFF}, {0x84, 0, 0x00, 0x00}},
        {"Close 6", {0x02, 0x82, 6}, {0x82, 0}},
        {"Close 6 again", {0x02, 0x82, 6}, {0x82, 3}},
        {"unknown command", {0x09}, {0x89, 0xFF}},
        {"Exit", {0x08}, {0x88, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(h.exchange(mlc::packet(0, 0, 0, c.command)), mlc::packet(0, 0, 0, c.reply));
    }
    EXPECT_FALSE(h.printer->mlc.link_up());
    // Socket 2 was never closed by the table, so Exit ends its stream; closing socket 6 earlier
    // does not count here.
    EXPECT_EQ(h.printer->kept.ends(StreamEnd::ChannelClosed), 1);
}

TEST(MlcPrinterTest, SocketSizesAreThePrintersWhereTheyAreSmaller) {
    // The host offers 0x1000 and 0x0406 for socket 2 and the printer answers with its smaller
    // 0x0806 and 0x0206. Both include the 6-byte header, so 0x0806 leaves 0x800 bytes of payload.
    PrinterConfig c;
    c.layers.mlc.sockets[2] = MlcSocketSizes{0x0806, 0x0206, 3};
    c.layers.mlc.revision = 4;
    MlcHost h(c);
    // bring_up() expects revision 3 in the Init reply, so with revision 4 the link start and Init
    // are written out.
    h.start();
    EXPECT_EQ(h.exchange(transaction({0x00, 0x03})), (Bytes{0, 0, 0, 9, 0, 0, 0x80, 0, 4}));
    EXPECT_EQ(h.exchange(transaction({0x07, 2, 0x10, 0x00, 0x04, 0x06, 0x00})),
              transaction({0x87, 0, 0x08, 0x06, 0x02, 0x06, 0x03}));
    // A payload over the printer's 0x800 is a fault of the host's: error 5.
    ASSERT_EQ(h.open(2, 4), 8);
    // One byte over the limit: 0x801 of payload plus 6 of header is 0x807, against 0x0806 allowed.
    EXPECT_EQ(h.exchange(h.data(0x80, 2, Bytes(0x801, 1))), transaction({0x7F, 5}));
}

TEST(MlcPrinterTest, PrintSocketCreditFollowsWhatTheSinkTakes) {
    MlcHost h;
    h.bring_up();
    ASSERT_EQ(h.open(2, 0), 8);
    h.printer->kept.hold(true);
    // 4090 is the largest payload in a 0x1000-byte packet: 4096 less the 6-byte header. Eight such
    // packets spend the eight credits from Open.
    const Bytes payload(4090, 0x5A);
    for (int i = 0; i < 8; ++i)
        h.write(h.data(0x80, 2, payload));
    EXPECT_EQ(h.printer->kept.total(), 0u);
    // A busy printer has no room: the host's credit request brings nothing.
    EXPECT_EQ(h.exchange(transaction({0x04, 0x80, 2, 0xFF, 0xFF})), transaction({0x84, 0, 0, 0}));
    EXPECT_FALSE(h.read().has_value());
    // Once it takes the bytes, the printer grants the whole buffer again with its own Credit.
    h.printer->kept.hold(false);
    // This read settles the printer and so lets the freed buffer turn into a Credit for all 8
    // packets at once.
    EXPECT_EQ(h.expect_packet(), transaction({0x03, 0x80, 2, 0x00, 0x08}));
    EXPECT_EQ(h.printer->kept.total(), 8u * 4090);
    // The host's answer draws nothing.
    h.write(transaction({0x83, 0x00}));
    EXPECT_FALSE(h.read().has_value());
}

TEST(MlcPrinterTest, ShortPacketsUseAWholeCreditAndCreditIsGrantedInHalfBuffers) {
    MlcHost h;
    h.bring_up();
    ASSERT_EQ(h.open(2, 0), 8);
    h.printer->kept.set_room(100);
    for (int i = 0; i < 3; ++i)
        h.write(h.data(0x80, 2, Bytes(10, uint8_t(i))));
    // Three packets taken, five credits left: below half the buffer, nothing is granted yet.
    EXPECT_FALSE(h.read().has_value());
    // The fourth packet brings the freed room to 4 of 8 credits, the half buffer at which a Credit
    // is sent.
    h.write(h.data(0x80, 2, Bytes(10, 3)));
    EXPECT_EQ(h.expect_packet(), transaction({0x03, 0x80, 2, 0x00, 0x04}));
    // Credits count packets, not bytes: these four spent four credits on 40 bytes, where full
    // packets would have carried 4 x 4090 = 16360.
    EXPECT_EQ(h.printer->kept.bytes().size(), 40u);
}

// The host writes its whole credit at once and reads afterwards: the
// printer's next Credit waits for the host's answer to the one before, so the
// printer's commands do not pile up unanswered in its reverse queue.
TEST(MlcPrinterTest, ThePrintersNextCreditWaitsForTheAnswerToTheLast) {
    MlcHost h;
    h.bring_up();
    ASSERT_EQ(h.open(2, 0), 8);
    for (int i = 0; i < 8; ++i)
        h.write(h.data(0x80, 2, Bytes(4090, uint8_t(i))));
    EXPECT_EQ(h.printer->kept.total(), 8u * 4090);
    // All eight packets are already taken, yet the Credit says 4: it was queued after the fourth
    // packet, and the room from the last four is held back until the answer 0x83.
    EXPECT_EQ(h.expect_packet(), transaction({0x03, 0x80, 2, 0x00, 0x04}));
    EXPECT_FALSE(h.read().has_value()) << "a second Credit before the answer to the first";
    // Asked meanwhile, the printer gives the room it has not granted yet.
    EXPECT_EQ(h.exchange(transaction({0x04, 0x80, 2, 0xFF, 0xFF})), transaction({0x84, 0, 0x00, 0x04}));
    // The Credit gave 4 and the CreditRequest gave the other 4, so the host has its 8 again and
    // this answer releases nothing more.
    h.write(transaction({0x83, 0x00}));
    EXPECT_FALSE(h.read().has_value()) << "all the room is granted";
    for (int i = 0; i < 8; ++i)
        h.write(h.data(0x80, 2, Bytes(4090, uint8_t(i))));
    EXPECT_EQ(h.expect_packet(), transaction({0x03, 0x80, 2, 0x00, 0x04}));
    EXPECT_FALSE(h.read().has_value());
    // In this round no CreditRequest collected the second half, so the answer releases a second
    // Credit of 4.
    h.write(transaction({0x83, 0x00}));
    EXPECT_EQ(h.expect_packet(), transaction({0x03, 0x80, 2, 0x00, 0x04}));
    EXPECT_EQ(h.printer->kept.total(), 16u * 4090);
}

TEST(MlcPrinterTest, EchoSocketSendsBackWithinTheHostsCredit) {
    MlcHost h;
    h.bring_up();
    // The host grants 2 credits and gets 4. It also limits packets towards itself to 0x0406 bytes,
    // header included, so 3000 bytes come back as 1024 + 1024 + 952 and the last part needs a
    // third credit.
    ASSERT_EQ(h.open(6, 2), 4);
    Bytes sent(3000);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = uint8_t(i * 7);
    h.write(h.data(0x80, 6, sent));
    auto first = h.expect_packet();
    auto second = h.expect_packet();
    EXPECT_EQ(first, h.data(0x80, 6, Bytes(sent.begin(), sent.begin() + 1024)));
    EXPECT_EQ(second, h.data(0x80, 6, Bytes(sent.begin() + 1024, sent.begin() + 2048)));
    EXPECT_FALSE(h.read().has_value()) << "sent beyond the host's credit";
    // The reply to the Credit is queued ahead of the data it releases, so it must be read first.
    EXPECT_EQ(h.exchange(transaction({0x03, 0x80, 6, 0x00, 0x01})), transaction({0x83, 0}));
    EXPECT_EQ(h.expect_packet(), h.data(0x80, 6, Bytes(sent.begin() + 2048, sent.end())));
}

// The loopback faults: what socket 6 sends back for ten bytes.
TEST(MlcPrinterTest, EachLoopbackKindEchoesAsItSays) {
    const Bytes sent{1, 2, 4, 8, 16, 32, 64, 128, 3, 6};
    // The altered echo exchanges the first two values, 1 and 2; length and byte sum stay the same,
    // so only comparing the contents reveals it.
    const Bytes altered{2, 1, 4, 8, 16, 32, 64, 128, 3, 6};
    struct Case {
        const char* what;
        LoopbackConfig loopback;
        std::vector<Bytes> now;   // the packets' payloads at once
        std::vector<Bytes> later; // and those after 40 ms
    };
    const Case cases[] = {
        {"echo", {LoopbackKind::Echo, 0}, {sent}, {}},
        {"silent", {LoopbackKind::Silent, 0}, {}, {}},
        {"altered", {LoopbackKind::Altered, 0}, {altered}, {}},
        {"split", {LoopbackKind::Split, 0}, {Bytes(sent.begin(), sent.begin() + 5), Bytes(sent.begin() + 5, sent.end())}, {}},
        {"slow", {LoopbackKind::Slow, 40}, {}, {sent}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrinterConfig config;
        config.layers.mlc.loopback = c.loopback;
        MlcHost h(config);
        h.bring_up();
        // Two host credits are just enough for the split echo, which sends its ten bytes as two
        // packets of five.
        ASSERT_EQ(h.open(6, 2), 4);
        h.write(h.data(0x80, 6, sent));
        for (const Bytes& payload : c.now)
            EXPECT_EQ(h.expect_packet(), h.data(0x80, 6, payload));
        EXPECT_FALSE(h.read().has_value());
        // Time moves on for every kind, not just the slow one, so the final read also shows that
        // the others send nothing late.
        h.advance_ms(40);
        for (const Bytes& payload : c.later)
            EXPECT_EQ(h.expect_packet(), h.data(0x80, 6, payload));
        EXPECT_FALSE(h.read().has_value());
    }
}

TEST(MlcPrinterTest, ProtocolFaultsOfTheHostDrawAnErrorPacketAndResetThePrintersSide) {
    struct Case {
        const char* what;
        Bytes packet;
        uint8_t code;
    };
    // Every case assumes socket 2 open from host socket 0x80. An Open is five bytes and the third
    // case sends three; the last packet claims a length of 3, less than its own header.
    const Case cases[] = {
        {"data for a socket not open", mlc::packet(0x80, 1, 1, Bytes{0, 1}), 7},
        {"data from another host socket", mlc::packet(0x85, 2, 0, Bytes{1}), 7},
        {"a command of the wrong length", transaction({0x01, 0x80, 2}), 0},
        {"a transaction over 64 bytes", mlc::packet(0, 0, 0, Bytes(65, 0x01)), 5},
        {"a length below the header", Bytes{0, 0, 0, 3, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MlcHost h;
        h.bring_up();
        ASSERT_EQ(h.open(2, 0), 8);
        EXPECT_EQ(h.exchange(c.packet), transaction({0x7F, c.code}));
        EXPECT_FALSE(h.printer->mlc.link_up());
        // Until the next link start nothing is answered; then Init works again.
        h.write(transaction({0x00, 0x03}));
        EXPECT_FALSE(h.read().has_value());
        // bring_up() sends the zero byte on channel 0 first; the Init written just above lacked it
        // and was ignored.
        h.bring_up();
    }
}

TEST(MlcPrinterTest, ErrorFromTheHostResetsThePrintersSideAndEmptyDataIsIgnored) {
    MlcHost h;
    h.bring_up();
    ASSERT_EQ(h.open(2, 0), 8);
    h.write(h.data(0x80, 2, {}));
    EXPECT_FALSE(h.read().has_value());
    h.write(transaction({0x7F, 0x06}));
    EXPECT_FALSE(h.read().has_value());
    // An error from the host takes the link down, but the printer goes on reading packets: with no
    // new link start, the Close below still draws an answer. After an error packet of the
    // printer's own, even Init stays unanswered until the link start.
    EXPECT_FALSE(h.printer->mlc.link_up());
    EXPECT_EQ(h.printer->kept.ends(StreamEnd::ChannelClosed), 1);
    // A command that needs the link before Init: error 4.
    EXPECT_EQ(h.exchange(transaction({0x02, 0x80, 2})), transaction({0x7F, 0x04}));
}

TEST(MlcPrinterTest, PrintersOwnCommandsAndTheAnswersItTakes) {
    MlcHost h;
    h.bring_up();
    ASSERT_EQ(h.open(2, 0), 8);
    // These direct calls send at once; none waits for the answer to the command before it, unlike
    // the Credits the printer issues as its buffer empties.
    h.printer->mlc.send_credit(2, 3);
    EXPECT_EQ(h.expect_packet(), transaction({0x03, 0x80, 2, 0x00, 0x03}));
    h.printer->mlc.send_credit_request(2);
    EXPECT_EQ(h.expect_packet(), transaction({0x04, 0x80, 2, 0xFF, 0xFF}));
    h.printer->mlc.send_debit(2, 5);
    EXPECT_EQ(h.expect_packet(), transaction({0x05, 0x80, 2, 0x00, 0x05}));
    // The host's answers: 0x83, 0x84 with no credit, and 0x86 for the debit.
    h.write(transaction({0x83, 0x00}));
    h.write(transaction({0x84, 0x00, 0x00, 0x00}));
    h.write(transaction({0x86, 0x00, 0x00, 0x05}));
    EXPECT_FALSE(h.read().has_value());
    EXPECT_EQ(h.printer->mlc.answers(0x86), 1u);
    // Open granted 8 and send_credit 3 more, which makes 11; the debit takes back 5 and leaves 6.
    EXPECT_EQ(h.printer->mlc.channel(2)->granted, 11u - 5u);
    h.printer->mlc.send_error(0x06);
    EXPECT_EQ(h.expect_packet(), transaction({0x7F, 0x06}));
    EXPECT_FALSE(h.printer->mlc.link_up());
    // The stream's end tells who broke the link: an error sent by the printer counts as
    // PrinterReset, one received from the host as ChannelClosed.
    EXPECT_EQ(h.printer->kept.ends(StreamEnd::PrinterReset), 1);
}

TEST(MlcPrinterTest, InjectedReplyFaultsSpoilTheReplyAsTold) {
    const Bytes open = transaction({0x01, 0x80, 2, 0x00, 0x04});
    const Bytes good = transaction({0x81, 0x00, 0x00, 0x08});
    struct Case {
        const char* what;
        MlcReplyFault fault;
        Bytes expected;
    };
    // This reply is one byte too long but consistent: its header says 11, so read() returns it
    // whole.
    Bytes longer = transaction({0x81, 0x00, 0x00, 0x08, 0x00});
    Bytes other = good;
    // Index 6 is the first byte after the header, the reply's command; 0x80 is the answer to Init
    // instead of Open.
    other[6] = 0x80;
    Bytes garbled = good;
    // Only the two socket bytes are spoiled. The length in bytes 2 and 3 stays right, so read()
    // still finds the packet's end.
    garbled[0] = 0xA5;
    garbled[1] = 0x5A;
    // The header still says 10 bytes but 8 arrive; read() runs out of data and returns those 8.
    Bytes cut(good.begin(), good.end() - 2);
    const Case cases[] = {
        {"wrong length", {0x01, ReplyFaultKind::WrongLength, 0, 0}, longer},
        {"wrong command", {0x01, ReplyFaultKind::WrongCommand, 0, 0}, other},
        {"garbled header", {0x01, ReplyFaultKind::GarbledHeader, 0, 0}, garbled},
        {"cut short", {0x01, ReplyFaultKind::CutShort, 0, 0}, cut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MlcHost h;
        h.bring_up();
        h.printer->mlc.add_fault(c.fault);
        EXPECT_EQ(h.exchange(open), c.expected);
    }
    {
        SCOPED_TRACE("late, the second time only");
        MlcHost h;
        h.bring_up();
        // The fault delays the second reply to command 0x04 by 6000 ms: the first request is
        // answered at once, the second only when 5999 + 1 ms have passed.
        h.printer->mlc.add_fault({0x04, ReplyFaultKind::Late, 6000, 2});
        h.open(2, 0);
        EXPECT_EQ(h.exchange(transaction({0x04, 0x80, 2, 0xFF, 0xFF})), transaction({0x84, 0, 0, 0}));
        h.write(transaction({0x04, 0x80, 2, 0xFF, 0xFF}));
        h.advance_ms(5999);
        EXPECT_FALSE(h.read().has_value());
        h.advance_ms(1);
        EXPECT_EQ(h.expect_packet(), transaction({0x84, 0, 0, 0}));
    }
    {
        SCOPED_TRACE("never, and a printer that stops answering");
        MlcHost h;
        h.bring_up();
        h.printer->mlc.add_fault({0x07, ReplyFaultKind::Never, 0, 0});
        h.write(transaction({0x07, 1, 0x10, 0x00, 0x04, 0x06, 0xFF}));
        h.advance_ms(10'000);
        EXPECT_FALSE(h.read().has_value());
        // The fault above withholds replies to ConfigSocket; set_silent() stops the answer to Init
        // as well.
        h.printer->mlc.set_silent(true);
        h.write(transaction({0x00, 0x03}));
        EXPECT_FALSE(h.read().has_value());
    }
    {
        SCOPED_TRACE("the printer resets its side");
        MlcHost h;
        h.bring_up();
        ASSERT_EQ(h.open(2, 0), 8);
        // The reset queues no packet of its own. The host learns of it from error 4, drawn by its
        // next data packet.
        h.printer->mlc.reset_side();
        EXPECT_EQ(h.exchange(h.data(0x80, 2, Bytes{1, 2, 3})), transaction({0x7F, 0x04}));
        EXPECT_EQ(h.printer->kept.ends(StreamEnd::PrinterReset), 1);
    }
}

TEST(MlcPrinterTest, BytesTheSinkHadNotTakenAtTheCloseAreStillPrinted) {
    MlcHost h;
    h.bring_up();
    ASSERT_EQ(h.open(2, 0), 8);
    h.printer->kept.hold(true);
    h.write(h.data(0x80, 2, Bytes(100, 7)));
    // Close is answered at once although the sink holds back 100 bytes; the stream's end is
    // counted only after those bytes are delivered, so the end never overtakes the data.
    EXPECT_EQ(h.exchange(transaction({0x02, 0x80, 2})), transaction({0x82, 0}));
    EXPECT_EQ(h.printer->kept.ends(StreamEnd::ChannelClosed), 0);
    h.printer->kept.hold(false);
    h.advance_ms(1);
    EXPECT_EQ(h.printer->kept.bytes(), Bytes(100, 7));
    EXPECT_EQ(h.printer->kept.ends(StreamEnd::ChannelClosed), 1);
}

} // namespace
} // namespace qvr::sim::testing
