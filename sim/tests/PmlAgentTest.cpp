/*
 * Drives a simulated printer's PML agent from two sides and checks the exact bytes that come back.
 * Requests travel as MLC packets on socket 1, while operator commands such as door open are
 * applied straight to the printer stack. Both sides meet in the agent's object store, which the
 * tests read to see what was left behind. Replies and traps spend credit that the host hands out,
 * so the order of writes, reads and acknowledgements matters. The last tests check command parsing
 * and the settings a printer takes from a configuration text.
 */
#include "MlcHost.h"

#include "platform/testing/TestMachine.h"
#include "sim/PrinterControl.h"

#include <gtest/gtest.h>

namespace qvr::sim::testing {
namespace {

using namespace pml;

Bytes oid_item(const Oid& oid) {
    Bytes b{uint8_t(oid.size() >> 8), uint8_t(oid.size())};
    b.insert(b.end(), oid.begin(), oid.end());
    return b;
}

// A get or an enable-trap carries just the OID, so the value is optional. A set appends it as a
// second item of type, length and bytes.
Bytes request(uint8_t command, const Oid& oid, std::optional<std::pair<uint8_t, Bytes>> value = std::nullopt) {
    Bytes m{command};
    put_item(m, kOid, oid);
    if (value)
        put_item(m, value->first, value->second);
    return m;
}

class PmlAgentTest : public ::testing::Test {
protected:
    void SetUp() override { up(); }
    // Kept apart from SetUp so that a derived fixture can rebuild the printer first and bring the
    // link up afterwards.
    void up() {
        h.bring_up();
        ASSERT_EQ(h.open(1, 1), 1);
    }
    // Sends a message on socket 1 (with the one credit the host gives) and reads the answer's payload.
    Bytes ask(const Bytes& message) {
        h.write(mlc::packet(0x80, 1, 1, message));
        return payload_of(h.expect_packet());
    }
    // Strips the six header bytes and checks them on the way: 0x80 and 1 name the socket pair, and
    // byte 4 is the credit granted. A packet shorter than a header gives an empty payload, which
    // then fails the caller's comparison.
    static Bytes payload_of(const Bytes& packet) {
        if (packet.size() < mlc::kHeaderSize)
            return {};
        EXPECT_EQ(packet[0], 0x80);
        EXPECT_EQ(packet[1], 1);
        EXPECT_EQ(packet[4], 1) << "each message gives the host one more";
        return Bytes(packet.begin() + 6, packet.end());
    }
    // Takes an operator command through the same split and parse steps as real input, then applies
    // it to the stack. The ASSERTs leave only this function, so after a bad command the calling
    // test still goes on.
    void run(const char* command) {
        auto words = split_command(command);
        ASSERT_TRUE(words.ok());
        auto c = parse_printer_command(*words);
        ASSERT_TRUE(c.ok()) << c.error().what;
        (*c)(*h.printer);
    }
    PrinterStack& printer() { return *h.printer; }

    MlcHost h;
};

TEST_F(PmlAgentTest, GetOfTheProductNumberIsAnsweredByteForByte) {
    // The string's two leading bytes, then the text.
    EXPECT_EQ(ask(request(kGet, oid::kProductNumber)),
              (Bytes{0x80, 0x00, 0x00, 0x04, 1, 1, 3, 1, 0x10, 0x08, 0x00, 0x00, 'K', '7', '7', '0', '2', 'R'}));
}

TEST_F(PmlAgentTest, RequestsAreRefusedAsAPrinterWould) {
    struct Case {
        const char* what;
        Bytes message;
        Bytes reply;
    };
    // A refusal that names its object has the request byte with the high bit set, the outcome,
    // then the OID and no value. A refused get of 1.2.3.4.5 is 80 83 00 05 01 02 03 04 05.
    auto failed = [](uint8_t command, uint8_t outcome, const Oid& oid) {
        Bytes b{command, outcome};
        auto item = oid_item(oid);
        b.insert(b.end(), item.begin(), item.end());
        return b;
    };
    const Oid unknown{1, 2, 3, 4, 5};
    // The rows run in order on one printer. Two of them are answered with two bytes and no OID:
    // the unknown request and the OID that is too long. The last row is the one that succeeds, and
    // its reply repeats the stored value: 0xD0 is 208, which as a signed byte is 208 - 256 = -48.
    const Case cases[] = {
        {"get of a write-only object", request(kGet, oid::kEject), failed(0x80, 0x84, oid::kEject)},
        {"get of an unknown object", request(kGet, unknown), failed(0x80, 0x83, unknown)},
        {"set of a read-only object", request(kSet, oid::kProductNumber, {{kString, {0, 0, 'X'}}}),
         failed(0x84, 0x84, oid::kProductNumber)},
        {"set with a value of another type", request(kSet, oid::kAlignment, {{kEnumeration, {1}}}),
         failed(0x84, 0x86, oid::kAlignment)},
        {"set with an integer of five bytes", request(kSet, oid::kAlignment, {{kSignedInteger, {1, 2, 3, 4, 5}}}),
         failed(0x84, 0x86, oid::kAlignment)},
        {"clean at another level", request(kSet, oid::kClean, {{kEnumeration, {50}}}), failed(0x84, 0x86, oid::kClean)},
        {"trap on an object without traps", request(kEnableTrap, oid::kBusyBits), failed(0x85, 0x84, oid::kBusyBits)},
        {"an unknown request", Bytes{0x01, 0x00, 0x01, 0x01}, Bytes{0x81, 0x81}},
        {"an OID of 13 bytes", request(kGet, Oid(13, 1)), Bytes{0x80, 0x89}},
        {"set of the alignment -48", request(kSet, oid::kAlignment, {{kSignedInteger, {0xD0}}}),
         Bytes{0x84, 0x00, 0x00, 0x07, 1, 4, 1, 5, 3, 2, 6, 0x08, 0x01, 0xD0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ask(c.message), c.reply);
    }
    // The earlier sets of the alignment were refused, so this value comes from the last row and
    // shows that the single byte was sign-extended.
    EXPECT_EQ(printer().pml.store().integer(oid::kAlignment), -48);
}

TEST_F(PmlAgentTest, AConditionChangeSendsATrapThatTheHostAcknowledges) {
    // The enable reply carries the current value: a collection of 0, sent empty.
    EXPECT_EQ(ask(request(kEnableTrap, oid::kConditionBits)),
              (Bytes{0x85, 0x00, 0x00, 0x05, 1, 4, 1, 2, 1, 0x20, 0x00}));
    // The enable request brought one credit and its reply spent one, yet this trap still goes out
    // at once. It uses up what was left, which is why the next one has to wait.
    run("door open");
    // A trap has no outcome byte: the command 0x07 is followed directly by the OID item and the
    // value item. The open door is bit 0, hence the value 1.
    EXPECT_EQ(payload_of(h.expect_packet()), (Bytes{0x07, 0x00, 0x05, 1, 4, 1, 2, 1, 0x20, 0x01, 0x01}));
    // The second trap waits for the credit the host's acknowledgement brings.
    run("paper-jam on");
    EXPECT_FALSE(h.read().has_value());
    // The count covers the trap already sent and the one still waiting for credit.
    EXPECT_EQ(printer().pml.unacknowledged_traps(), 2u);
    // One packet does two jobs: its payload acknowledges the first trap and its header grants the
    // credit that releases the second. That one carries 3, the door's bit 0 plus the jam's bit 1.
    h.write(mlc::packet(0x80, 1, 1, Bytes{0x87, 0x00}));
    EXPECT_EQ(payload_of(h.expect_packet()), (Bytes{0x07, 0x00, 0x05, 1, 4, 1, 2, 1, 0x20, 0x01, 0x03}));
    h.write(mlc::packet(0x80, 1, 1, Bytes{0x87, 0x00}));
    EXPECT_FALSE(h.read().has_value());
    EXPECT_EQ(printer().pml.unacknowledged_traps(), 0u);
    // The same state again changes nothing, so no trap; an object without a trap enabled sends none.
    run("door open");
    // This sets a bit in the mechanism object, whose trap was not enabled, so the host hears
    // nothing.
    run("carriage-stalled on");
    EXPECT_FALSE(h.read().has_value());
    // After the channel closes, traps are off.
    EXPECT_EQ(h.exchange(mlc::transaction({0x02, 0x80, 1})), mlc::transaction({0x82, 0}));
    // Closing the door does change the condition bits, so the silence that follows comes from the
    // closed channel and not from an unchanged value.
    run("door closed");
    EXPECT_FALSE(h.read().has_value());
}

TEST_F(PmlAgentTest, ConditionsSetTheObjectsAndBitsTheToolboxReads) {
    struct Case {
        const char* command;
        const Oid* object;
        int64_t value;
    };
    // The rows build on each other, since no condition is cleared in between: the third expects
    // 131072 + 16384 + 1 for misfeed, paper out and door together. Moving or removing a row
    // changes the values expected after it. For the cartridges orange is 1, purple is 2 and both
    // is 3.
    const Case cases[] = {
        {"paper-out on", &oid::kConditionBits, 1 << 14},
        {"door open", &oid::kConditionBits, 1 << 14 | 1},
        {"misfeed on", &oid::kConditionBits, 1 << 17 | 1 << 14 | 1},
        {"carriage-stalled on", &oid::kMechanismBits, 2},
        {"too-hot on", &oid::kMechanismBits, 2 | 256},
        {"cartridge-missing orange", &oid::kCartridgesMissing, 1},
        {"cartridge-incorrect purple", &oid::kCartridgesIncorrect, 2},
        {"cartridge-misinstalled both", &oid::kCartridgesMisinstalled, 3},
        {"cartridge-failed purple", &oid::kCartridgesFailed, 2},
        {"cartridges-changed orange", &oid::kCartridgesChanged, 2}, // read back XOR 3
        {"internal-error 1234", &oid::kErrorCode, 1234},
        {"internal-error 1234", &oid::kErrorBits, 0x80},
        {"busy on", &oid::kBusyBits, 1},
        {"drying on 30", &oid::kDryingBits, 1},
        {"drying on 30", &oid::kDryingTime, 30},
        {"not-responding on", &oid::kNotResponding, 2},
        {"not-responding off", &oid::kNotResponding, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        run(c.command);
        EXPECT_EQ(printer().pml.store().integer(*c.object), c.value);
    }
    EXPECT_TRUE(printer().kept.status().paper_out);
    // Continue resolves the paper conditions but not the door; restart the mechanism and the error.
    EXPECT_EQ(ask(request(kSet, oid::kContinue, {{kEnumeration, {1}}})).at(1), 0x00);
    // Bits 14 and 17 are gone and bit 0, the open door, stays.
    EXPECT_EQ(printer().pml.store().integer(oid::kConditionBits), 1);
    EXPECT_FALSE(printer().kept.status().paper_out);
    EXPECT_EQ(printer().kept.resumes(), 1);
    EXPECT_EQ(ask(request(kSet, oid::kRestart, {{kEnumeration, {1}}})).at(1), 0x00);
    // Restart clears the stalled carriage, 2, but leaves too-hot, 256, so 258 becomes 256. It also
    // clears the error bits checked next.
    EXPECT_EQ(printer().pml.store().integer(oid::kMechanismBits), 256);
    EXPECT_EQ(printer().pml.store().integer(oid::kErrorBits), 0);
    // Eject, written 0 (sent empty), ends the page.
    EXPECT_EQ(ask(request(kSet, oid::kEject, {{kSignedInteger, {}}})).at(1), 0x00);
    EXPECT_EQ(printer().kept.ejects(), 1);
    // The user's answer to the changed cartridges is taken: no change is reported again.
    ASSERT_EQ(printer().pml.store().integer(oid::kCartridgesChanged), 2);
    // The host writes a mask of the changes it has dealt with. Orange is 1, which read back as 1
    // XOR 3 = 2; once it is taken, nothing is pending and the object reads 0 XOR 3 = 3.
    EXPECT_EQ(ask(request(kSet, oid::kCartridgesChanged, {{kCollection, {0, 0, 0, 1}}})).at(1), 0x00);
    EXPECT_EQ(printer().pml.store().integer(oid::kCartridgesChanged), 3);
}

// Follows the gate on the print stream: while it is stopped there is no room for data, and room
// returns only when the last blocking condition is gone.
TEST_F(PmlAgentTest, ConditionsStopThePrintStreamUntilTheyAreResolved) {
    run("paper-out on");
    EXPECT_FALSE(printer().kept.stopped()) << "paper out holds its page in the engine, it does not stop it";
    run("door open");
    run("misfeed on");
    EXPECT_TRUE(printer().kept.stopped());
    EXPECT_EQ(printer().kept.room(), 0u);
    // Continue clears the misfeed and loads paper, but the door is still open.
    EXPECT_EQ(ask(request(kSet, oid::kContinue, {{kEnumeration, {1}}})).at(1), 0x00);
    EXPECT_TRUE(printer().kept.stopped());
    run("door closed");
    EXPECT_FALSE(printer().kept.stopped());
    EXPECT_GT(printer().kept.room(), 0u);
    EXPECT_EQ(printer().pml.store().integer(oid::kConditionBits), 0);
}

// Level 200 cleans for 2 * 2000 = 4000 ms. The checks sit on both sides of the end: still busy at
// 3999 ms, free at 4000 ms.
TEST_F(PmlAgentTest, ACleanKeepsThePrinterBusyForAWhile) {
    EXPECT_EQ(ask(request(kSet, oid::kClean, {{kEnumeration, {200}}})).at(1), 0x00);
    EXPECT_EQ(printer().pml.store().integer(oid::kBusyBits), 2);
    EXPECT_EQ(printer().kept.cleans(), 1);
    h.advance_ms(2 * 2000 - 1);
    EXPECT_EQ(printer().pml.store().integer(oid::kBusyBits), 2);
    h.advance_ms(1);
    EXPECT_EQ(printer().pml.store().integer(oid::kBusyBits), 0);
}

// Outcome 0x87 is expected for two kinds of busy, one forced from outside and one caused by a
// running clean. A refused clean must not be counted, so cleans() stays at 0 and later at 1. The
// clean at level 100 is over after 2000 ms, and the next one is accepted.
TEST_F(PmlAgentTest, ACleanIsRefusedWhileThePrinterIsBusy) {
    const Bytes clean = request(kSet, oid::kClean, {{kEnumeration, {100}}});
    printer().pml.force_busy(true);
    EXPECT_EQ(ask(clean).at(1), 0x87) << "printing";
    printer().pml.force_busy(false);
    EXPECT_EQ(printer().kept.cleans(), 0);
    EXPECT_EQ(ask(clean).at(1), 0x00);
    EXPECT_EQ(ask(request(kSet, oid::kClean, {{kEnumeration, {200}}})).at(1), 0x87) << "still cleaning";
    EXPECT_EQ(printer().kept.cleans(), 1);
    h.advance_ms(2000);
    EXPECT_EQ(ask(clean).at(1), 0x00);
}

// The same printer with its print engine behind socket 2.
class PmlAgentEngineTest : public PmlAgentTest {
protected:
    // The order matters: the pages folder has to be set before the rebuild, which then gives the
    // printer its engine, and the link is brought up last, on the rebuilt printer. The base SetUp
    // is not called, as it would bring up the link too early.
    void SetUp() override {
        h.pages = machine.root() / "printer" / "pages";
        h.rebuild();
        ASSERT_NE(h.printer->engine, nullptr);
        up();
    }
    qvr::testing::TestMachine machine;
};

// Two parts track the same clean, the agent through bit 2 and the engine through bit 1, so the
// busy bits read 3. Both have to end in the same millisecond.
TEST_F(PmlAgentEngineTest, TheEnginesCleanLastsAsLongAsTheBusyBitsOfTheClean) {
    for (uint8_t level : {100, 200}) {
        SCOPED_TRACE(int(level));
        EXPECT_EQ(ask(request(kSet, oid::kClean, {{kEnumeration, {level}}})).at(1), 0x00);
        h.advance_ms(1);
        EXPECT_EQ(printer().pml.store().integer(oid::kBusyBits), 3) << "the engine busy, and cleaning";
        EXPECT_TRUE(printer().engine->engine().status().cleaning);
        // With the 1 ms already passed this stops 1 ms before the end: for level 100 it is 1 +
        // 1998 = 1999 of 2000 ms, for level 200 it is 3999 of 4000.
        h.advance_ms(level / 100 * 2000 - 2);
        EXPECT_EQ(printer().pml.store().integer(oid::kBusyBits), 3);
        h.advance_ms(1);
        EXPECT_EQ(printer().pml.store().integer(oid::kBusyBits), 0) << "both end together";
        EXPECT_FALSE(printer().engine->engine().status().cleaning);
    }
}

TEST_F(PmlAgentTest, TheJobsClockBlockSetsTheClock) {
    // The bytes after the block's blank: the command and the value header are not filled in.
    const Bytes clock{26, 12, 19, 7, 4, 30, 0};
    Bytes block{0, 0, 4, 1, 1, 2, 17, 0, 0};
    block.insert(block.end(), clock.begin(), clock.end());
    printer().kept.inject_management(block);
    EXPECT_EQ(printer().pml.store().find(oid::kClock)->value, clock);
    EXPECT_FALSE(h.read().has_value()) << "a request of the job stream is not answered on the link";
    // A block for another object changes nothing.
    block[6] = 18;
    block[9] = 99;
    printer().kept.inject_management(block);
    EXPECT_EQ(printer().pml.store().find(oid::kClock)->value, clock);
}

TEST_F(PmlAgentTest, InjectedFaultsSpoilRepliesAndTraps) {
    {
        SCOPED_TRACE("no reply, then a late one after the host's 10 s");
        // The last number of these faults matches the get it spoils: the first get has no reply,
        // the second is answered after 11 s, and the third, in the next block, names another OID.
        printer().pml.add_fault({PmlFaultKind::NoReply, kGet, 0, 0, 1});
        printer().pml.add_fault({PmlFaultKind::Late, kGet, 11'000, 0, 2});
        h.write(mlc::packet(0x80, 1, 1, request(kGet, oid::kProductNumber)));
        h.advance_ms(60'000);
        EXPECT_FALSE(h.read().has_value());
        h.write(mlc::packet(0x80, 1, 1, request(kGet, oid::kProductNumber)));
        // One millisecond short of the 11 s, so a reply sent too early is caught.
        h.advance_ms(10'999);
        EXPECT_FALSE(h.read().has_value());
        h.advance_ms(1);
        EXPECT_EQ(payload_of(h.expect_packet()).at(0), 0x80);
    }
    {
        SCOPED_TRACE("a reply for another OID");
        printer().pml.add_fault({PmlFaultKind::OtherOid, kGet, 0, 0, 3});
        auto reply = ask(request(kGet, oid::kProductNumber));
        ASSERT_GE(reply.size(), 4u);
        EXPECT_NE(Bytes(reply.begin() + 4, reply.begin() + 8), oid::kProductNumber);
    }
    {
        SCOPED_TRACE("a trap burst goes out as the host's credit allows");
        printer().pml.clear_faults();
        ASSERT_EQ(ask(request(kEnableTrap, oid::kDryingBits)).at(1), 0x00);
        // One change of the drying state is to give three traps. The -1 stands where the faults
        // above name a request, since a trap answers none.
        printer().pml.add_fault({PmlFaultKind::TrapBurst, -1, 0, 3, 0});
        run("drying on");
        EXPECT_EQ(printer().pml.unacknowledged_traps(), 3u);
        const Bytes trap{0x07, 0x00, 0x05, 1, 4, 1, 2, 2, 0x20, 0x01, 0x01};
        int seen = 0;
        // Each acknowledgement brings credit for a further trap, so the loop ends when the printer
        // has nothing left to send. It works however many traps go out at once.
        while (auto p = h.read()) {
            EXPECT_EQ(payload_of(*p), trap);
            ++seen;
            h.write(mlc::packet(0x80, 1, 1, Bytes{0x87, 0x00}));
        }
        EXPECT_EQ(seen, 3);
        EXPECT_EQ(printer().pml.unacknowledged_traps(), 0u);
    }
    {
        SCOPED_TRACE("a trap whose value item runs past the message");
        printer().pml.clear_faults();
        printer().pml.add_fault({PmlFaultKind::TruncatedTrap, -1, 0, 0, 0});
        run("drying off");
        // The value item announces one byte, 20 01, and the message ends there.
        EXPECT_EQ(payload_of(h.expect_packet()), (Bytes{0x07, 0x00, 0x05, 1, 4, 1, 2, 2, 0x20, 0x01}));
    }
}

// A line may fail in split_command or in parse_printer_command, and either counts as refused. For
// those that reach the parser, the error must be one non-empty line.
TEST(PrinterControlTest, BadCommandsAreRefusedWithOneLine) {
    const char* const bad[] = {
        "", "paper-out", "paper-out maybe", "door on", "cartridge-missing green", "internal-error -3",
        "drying on 0", "busy on now", "object 1.1.3.x 5", "object 1.1.3.1", "mlc credit 2", "mlc fault 0x05 never",
        "mlc fault 0x01 late", "pml fault late", "pml fault trap-burst 0", "launch rockets", "status now",
        "door\x01 open",
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        auto words = split_command(line);
        if (!words.ok())
            continue;
        auto c = parse_printer_command(*words);
        ASSERT_FALSE(c.ok());
        EXPECT_EQ(c.error().what.find('\n'), std::string::npos);
        EXPECT_FALSE(c.error().what.empty());
    }
    // An object command is checked against the object when applied, and changes nothing when it fails.
    MlcHost h;
    auto c = parse_printer_command({"object", "1.1.3.9", "5"});
    ASSERT_TRUE(c.ok());
    // Applying a command returns text, and rfind with position 0 matches only at the start, so
    // this tests for the prefix.
    EXPECT_EQ((*c)(*h.printer).rfind("error: ", 0), 0u);
    auto d = parse_printer_command({"object", "1.1.2.4", "text"});
    ASSERT_TRUE(d.ok());
    EXPECT_EQ((*d)(*h.printer).rfind("error: ", 0), 0u);
    EXPECT_EQ(h.printer->pml.store().integer(oid::kBusyBits), 0);
}

TEST(PrinterControlTest, PrinterFileConditionsAndObjectsApplyAtStart) {
    auto config = parse_port_config("[printer]\ndevice_id = MFG:VH;MDL:Lumora Photo;CMD:MLC;\n"
                                    "[mlc]\nsocket = 1 0x0400 0x0206 7\nprint_buffer_packets = 3\n"
                                    "[objects]\n1.4.1.5.3.2.6 = 2 3 -36\n1.9.9 = 4 1 extra\n"
                                    "[conditions]\npaper-out = on\ncartridge-missing = both\n"
                                    "mlc = fault 0x01 never\n");
    ASSERT_TRUE(config.ok()) << config.error().describe();
    MlcHost h(*config->printer);
    // Read before the link is up: objects and conditions from the file are in place as soon as the
    // printer is built.
    EXPECT_EQ(h.printer->pml.store().integer(oid::kAlignment), -36);
    EXPECT_EQ(h.printer->pml.store().text({1, 9, 9}), "extra");
    EXPECT_EQ(h.printer->pml.store().integer(oid::kConditionBits), 1 << 14);
    EXPECT_EQ(h.printer->pml.store().integer(oid::kCartridgesMissing), 3);
    h.bring_up();
    // Asks about socket 1. The answer holds the numbers of the file's socket line: 0x0400, 0x0206
    // and 7.
    EXPECT_EQ(h.exchange(mlc::transaction({0x07, 1, 0x10, 0x00, 0x04, 0x06, 0xFF})),
              mlc::transaction({0x87, 0, 0x04, 0x00, 0x02, 0x06, 0x07}));
    // The file's mlc fault withholds the answer to command 0x01, so this request to open a channel
    // stays unanswered although the link is up.
    h.write(mlc::transaction({0x01, 0x80, 2, 0, 0}));
    EXPECT_FALSE(h.read().has_value());
    // What the file held formats back to the same file.
    auto again = parse_port_config(format_port_config(*config));
    ASSERT_TRUE(again.ok()) << again.error().describe();
    EXPECT_EQ(format_port_config(*again), format_port_config(*config));
    // A bad condition or object rejects the whole file.
    EXPECT_FALSE(parse_port_config("[conditions]\npaper-out = sideways\n").ok());
    EXPECT_FALSE(parse_port_config("[objects]\n1.1 = 9 1 x\n").ok());
}

} // namespace
} // namespace qvr::sim::testing
