// The request path against a scripted printer: requests of each kind and
// type, the printer's failure outcomes, malformed, missing and late
// replies, a lost channel, contention for the port and traps meanwhile.

#include "pml/tests/PmlFixture.h"

#include "pml/tests/RelayChannel.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Process.h"
#include "platform/testing/HelperProcess.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace qvr::pml::testing {
namespace {

// The two OIDs have the same length and differ only in the last byte, so a reply can be told apart
// only by comparing the whole OID.
const Bytes kOidA = {1, 1, 2, 2};
const Bytes kOidB = {1, 1, 2, 3};

class PmlRequestTest : public PmlTest {};

// Each answer of these tests travels through another process: a 10 s wait
// lasting 100 real ms would time out whenever the suite keeps the machine busy.
class PmlCrossProcessRequestTest : public PmlTest {
protected:
    // At this scale the 10 s wait for a reply lasts 2 real seconds.
    double machine_time_scale() const override { return 5; }
};

TEST_F(PmlRequestTest, OpenAsksForAMessageChannelToSocketOneWithTheManagerWindow) {
    const auto opens = m_printer.opens();
    // The fixture has already opened port 0, so its single open is the one examined here.
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].port, 0);
    EXPECT_EQ(opens[0].socket, 1);
    EXPECT_EQ(opens[0].type, 2);
    EXPECT_EQ(opens[0].size, 1024);
    EXPECT_EQ(opens[0].window, pml().global().manager_window);
    EXPECT_NE(opens[0].window, 0u);
    EXPECT_EQ(opens[0].message, 0x464);
    EXPECT_EQ(opens[0].user_value, 0u);
    EXPECT_EQ(opens[0].status_level, 0xFF);
    EXPECT_EQ(port0().channel, 0x0080);
    EXPECT_EQ(port0().reply_status, PmlReplyStored);

    // Opening again reports success without a second call to the channel, as the unchanged count
    // below shows.
    EXPECT_EQ(PmlOpenPortChannel(pml(), 0), 1) << "an open port stays as it is";
    EXPECT_EQ(m_printer.opens().size(), 1u);
    EXPECT_EQ(PmlOpenPortChannel(pml(), 3), -3);
}

TEST_F(PmlRequestTest, RefusedOpenLeavesThePortWithoutChannel) {
    // The channel's own error is not passed on: -7 from the open becomes -4 for the caller. Port 1
    // is used because the fixture already holds port 0 open.
    m_printer.open_result = -7;
    EXPECT_EQ(PmlOpenPortChannel(pml(), 1), -4);
    EXPECT_EQ(pml().port(1).channel, 0);
    const Bytes get = request(PmlCmdGet, kOidA);
    uint8_t value[8];
    // A request on a port without channel fails with -11 at once and needs no reply.
    EXPECT_EQ(PmlTransact(pml(), &pml().port(1), get.data(), int32_t(get.size()), 8, value, nullptr), -11);
}

TEST_F(PmlRequestTest, CloseFreesThePortUnlessClientsRemain) {
    watch({kOidA});
    // IfUnused asks whether clients remain and leaves the channel open if so. Once they are gone,
    // the same call closes it and releases the trap table with it.
    m_clients.has_clients = true;
    PmlClosePortChannel(pml(), &port0(), CloseMode::IfUnused);
    EXPECT_EQ(m_printer.closes(), 0);
    EXPECT_NE(port0().channel, 0);
    m_clients.has_clients = false;
    PmlClosePortChannel(pml(), &port0(), CloseMode::IfUnused);
    EXPECT_EQ(m_printer.closes(), 1);
    EXPECT_EQ(port0().channel, 0);
    EXPECT_EQ(port0().trap_table, 0u);
    EXPECT_EQ(port0().trap_count, 0);
    PmlClosePortChannel(pml(), &port0(), CloseMode::Force);
    EXPECT_EQ(m_printer.closes(), 1) << "a port without channel is left alone";
}

TEST_F(PmlRequestTest, RequestsOfEveryKindAndType) {
    struct Case {
        uint8_t type;
        Bytes wire;
    };
    // The list includes values without bytes, an integer of two bytes and binary data with a zero
    // inside, so a length of 0 counts as success and no byte ends a value early.
    const Case objects[] = {
        {PmlTypeEnumeration, {0x05}},       {PmlTypeEnumeration, {}},
        {PmlTypeSignedInteger, {0xFF, 0x7F}}, {PmlTypeString, {'K', '7', '7', '0', '2', 'R'}},
        {PmlTypeBinary, {0, 1, 2, 0xFF}},   {PmlTypeCollection, {0x81, 0x00}},
        {PmlTypeNull, {}},
    };
    for (const Case& c : objects) {
        SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << ", " << c.wire.size() << " bytes");
        m_printer.set_object(kOidA, c.type, c.wire);
        // Get and EnableTrap are both answered with the object's value, so the same expectations
        // hold for the two.
        for (uint8_t command : {PmlCmdGet, PmlCmdEnableTrap}) {
            const Bytes r = request(command, kOidA);
            const Outcome got = transact(r);
            EXPECT_EQ(got.result, int32_t(c.wire.size()));
            EXPECT_EQ(got.value, c.wire);
            EXPECT_EQ(got.type, c.type);
            EXPECT_EQ(m_printer.requests().back(), r) << "the request goes on the wire as it is";
        }
        // Null has no value to lengthen. For the other types one byte is added, for example {0x05}
        // becomes {0x05, 0x42}, so the reply cannot be confused with the value read before.
        if (c.type != PmlTypeNull) {
            Bytes changed = c.wire;
            changed.push_back(0x42);
            const Bytes set = set_request(kOidA, c.type, changed);
            const Outcome got = transact(set);
            EXPECT_EQ(got.value, changed) << "a Set reply carries the value the printer now holds";
            EXPECT_EQ(m_printer.object_value(kOidA), changed);
        }
        const Bytes disable = request(PmlCmdDisableTrap, kOidA);
        // A DisableTrap reply has no value. The result is 0 even with no room for one, and the
        // reply still counts as stored.
        EXPECT_EQ(PmlTransact(pml(), &port0(), disable.data(), int32_t(disable.size()), 0, nullptr, nullptr), 0);
        EXPECT_EQ(m_printer.requests().back(), disable);
        EXPECT_EQ(port0().reply_status, PmlReplyStored);
    }
}

// The reply the printer gives to any request.
void answer_always(ScriptedPrinter& printer, Bytes message) {
    // The message is captured by copy, because the responder is called after this function has
    // returned.
    printer.set_responder([message](const Bytes&) { return std::vector<Bytes>{message}; });
}

TEST_F(PmlRequestTest, FailureOutcomesAndMalformedReplies) {
    // A sound reply has two bytes in front, then the OID item, then the value item. Each item
    // starts with a type byte and a length byte.
    const Bytes items = concat({oid_item(kOidA), value_item(PmlTypeEnumeration, {0x07})});
    struct Case {
        const char* name;
        Bytes reply;
        int32_t result;
        Bytes value;
    };
    // The malformed cases bend one length each. In "six bytes" the OID item promises 4 bytes and
    // holds 2; in "value ends one byte late" the value item promises 2 and holds 1; in "value ends
    // one byte early" a spare byte follows the items. All give -9, while the outcomes 0x83, 0x84
    // and 0x87 have results of their own.
    const Case cases[] = {
        {"sound reply", reply(PmlCmdGet, 0x00, items), 1, {0x07}},
        {"outcome 0x83", reply(PmlCmdGet, 0x83, items), -6, {}},
        {"outcome 0x84", reply(PmlCmdGet, 0x84, items), -13, {}},
        {"outcome 0x87 with items", reply(PmlCmdGet, 0x87, items), -12, {}},
        {"outcome 0x87 bare but long enough", concat({reply(PmlCmdGet, 0x87, {}), {0, 0, 0, 0, 0}}), -12, {}},
        {"outcome 0x81", reply(PmlCmdGet, 0x81, items), -9, {}},
        {"outcome 0xFF", reply(PmlCmdGet, 0xFF, items), -9, {}},
        {"six bytes", reply(PmlCmdGet, 0x00, {0x00, 0x04, 1, 1}), -9, {}},
        {"value ends one byte early", concat({reply(PmlCmdGet, 0x00, items), {0x00}}), -9, {}},
        {"value ends one byte late",
         reply(PmlCmdGet, 0x00, concat({oid_item(kOidA), {0x04, 0x02, 0x07}})), -9, {}},
        {"no value item", reply(PmlCmdGet, 0x00, concat({oid_item(kOidA), {0x04}})), -9, {}},
        {"OID item longer than the reply", reply(PmlCmdGet, 0x00, {0x00, 0x09, 1, 1, 2, 2, 0x04}), -9, {}},
        {"error item before the OID",
         reply(PmlCmdGet, 0x00, concat({value_item(PmlTypeErrorCode, {0x01}), items})), 1, {0x07}},
        {"empty error item before the OID",
         reply(PmlCmdGet, 0x00, concat({value_item(PmlTypeErrorCode, {}), items})), 1, {0x07}},
        {"OID type not examined",
         reply(PmlCmdGet, 0x00, concat({value_item(PmlTypeString, kOidA), value_item(PmlTypeString, {'x'})})), 1,
         {'x'}},
    };
    // The cases share one port, so each one also shows that the failure before it left the port
    // able to serve the next request.
    for (const Case& c : cases) {
        answer_always(m_printer, c.reply);
        const Outcome got = transact(request(PmlCmdGet, kOidA));
        EXPECT_EQ(got.result, c.result) << c.name;
        EXPECT_EQ(got.value, c.value) << c.name;
    }
}

TEST_F(PmlRequestTest, ValueLargerThanTheCapacity) {
    m_printer.set_object(kOidA, PmlTypeString, Bytes(10, 'z'));
    // A value of 10 bytes fails with 9 bytes of room and fits exactly into 10.
    EXPECT_EQ(transact(request(PmlCmdGet, kOidA), 9).result, -7);
    EXPECT_EQ(transact(request(PmlCmdGet, kOidA), 10).result, 10);
}

TEST_F(PmlRequestTest, RequestNotWrittenWholeAndReplyNotReadWhole) {
    m_printer.set_object(kOidA, PmlTypeEnumeration, {1});
    // The channel takes 0 bytes of the request, so no reply can come. The request fails with -9
    // and must not leave the port marked as waiting.
    m_printer.write_result = 0; // no credit yet
    EXPECT_EQ(transact(request(PmlCmdGet, kOidA)).result, -9);
    EXPECT_NE(port0().reply_status, PmlReplyWaiting);
    m_printer.write_result.reset();

    m_printer.set_responder([this](const Bytes& r) {
        const Bytes answer = m_printer.answer_from_table(r)[0];
        // The responder sends the answer itself and returns an empty list, so it goes out only
        // once. The notice announces one byte more than the read delivers, and the request fails
        // with -11.
        m_printer.send(answer, int32_t(answer.size()) + 1); // the notice promises more than comes
        return std::vector<Bytes>{};
    });
    EXPECT_EQ(transact(request(PmlCmdGet, kOidA)).result, -11);
}

TEST_F(PmlRequestTest, NoReplyTimesOutAfterTenSecondsAndThePortServesTheNext) {
    m_printer.set_object(kOidA, PmlTypeEnumeration, {3});
    m_printer.hold_answers(true);
    const uint32_t start = kernel::get_tick_count();
    EXPECT_EQ(transact(request(PmlCmdGet, kOidA)).result, -8);
    const uint32_t waited = kernel::get_tick_count() - start;
    // Ticks are those of the simulated machine, so the 10,000 ms pass faster in real time. The
    // upper bound leaves room for a busy host but still catches a wait that is far too long.
    EXPECT_GE(waited, 10'000u);
    EXPECT_LT(waited, 30'000u);
    EXPECT_EQ(port0().reply_status, PmlReplyTimedOut);

    m_printer.hold_answers(false);
    // The timed-out state must not stick: the next request on the same port gets its own answer.
    const Outcome next = transact(request(PmlCmdGet, kOidA));
    EXPECT_EQ(next.result, 1);
    EXPECT_EQ(next.value, Bytes{3});
}

TEST_F(PmlRequestTest, LateReplyDoesNotAnswerTheNextRequest) {
    m_printer.set_object(kOidA, PmlTypeEnumeration, {0x0A});
    m_printer.set_object(kOidB, PmlTypeEnumeration, {0x0B});
    m_printer.hold_answers(true);
    EXPECT_EQ(transact(request(PmlCmdGet, kOidA)).result, -8);
    m_printer.hold_answers(false);

    // A's answer comes only now, ahead of B's.
    m_printer.set_responder([this](const Bytes& r) {
        // Both answers are sound Get replies, and A's arrives first. Only the OID shows that it
        // does not belong to the request for B, so the wait must go on until 0x0B comes.
        std::vector<Bytes> answers = m_printer.answer_from_table(request(PmlCmdGet, kOidA));
        for (Bytes& b : m_printer.answer_from_table(r))
            answers.push_back(std::move(b));
        return answers;
    });
    const Outcome got = transact(request(PmlCmdGet, kOidB));
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.value, Bytes{0x0B});

    // A reply of another command for the same object is no answer either.
    m_printer.set_responder([this](const Bytes& r) {
        std::vector<Bytes> answers = m_printer.answer_from_table(request(PmlCmdEnableTrap, kOidB));
        // The last byte of the reply is its value. Changing it to 0x0C makes the EnableTrap reply
        // distinguishable from the Get reply, which carries 0x0B for the same object.
        answers[0].back() = 0x0C;
        for (Bytes& b : m_printer.answer_from_table(r))
            answers.push_back(std::move(b));
        return answers;
    });
    EXPECT_EQ(transact(request(PmlCmdGet, kOidB)).value, Bytes{0x0B});
}

TEST_F(PmlRequestTest, ReplyWithoutWaitingRequestIsDropped) {
    watch({kOidB});
    m_printer.set_object(kOidA, PmlTypeEnumeration, {1});
    ASSERT_EQ(transact(request(PmlCmdGet, kOidA)).result, 1);
    // The address of the stored reply is kept, since an unwanted reply that replaced it would show
    // as another block.
    const uint32_t stored = port0().reply;
    // Neither reply has a request waiting. The Get reply for A would bring 9, but the printer's
    // table still holds 1, which the last Get of this test reads. The Set reply for B brings 8,
    // and B is entry 0 of the trap table because it is the only object watched.
    m_printer.send(reply(PmlCmdGet, 0x00, concat({oid_item(kOidA), value_item(PmlTypeEnumeration, {9})})));
    m_printer.send(reply(PmlCmdSet, 0x00, concat({oid_item(kOidB), value_item(PmlTypeEnumeration, {8})})));
    // The window handles its notices in order: once the trap behind them is
    // acknowledged, both replies have been handled.
    m_printer.send({PmlCmdTrap});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m_printer.acks() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(m_printer.acks(), 1);
    EXPECT_EQ(port0().reply, stored) << "the stored reply stays";
    EXPECT_EQ(port0().reply_status, PmlReplyStored);
    EXPECT_EQ(cached(0), Bytes{8}) << "a Set reply refreshes the cache even when nobody waits for it";
    EXPECT_EQ(transact(request(PmlCmdGet, kOidA)).value, Bytes{1});
}

TEST_F(PmlRequestTest, ChannelClosedDuringTheWait) {
    // The responder runs when the request is written, so the link drops after the request went out
    // and before any reply.
    m_printer.set_responder([this](const Bytes&) {
        m_printer.drop_link();
        return std::vector<Bytes>{};
    });
    watch({kOidA});
    EXPECT_EQ(transact(request(PmlCmdGet, kOidA)).result, -10);
    EXPECT_EQ(port0().channel, 0);
    EXPECT_EQ(port0().reply_status, PmlReplyClosed);
    EXPECT_EQ(port0().trap_table, 0u);
    EXPECT_EQ(m_clients.ended(), 1);
    // The first request was cut off while waiting and got -10. This one finds no channel at all
    // and gets -11.
    EXPECT_EQ(transact(request(PmlCmdGet, kOidA)).result, -11);
}

TEST_F(PmlRequestTest, RequestMutexHeldByAnotherProcessTimesOutWithoutWriting) {
    // The helper creates the port's mutex, takes it and keeps it, so a request from here can only
    // wait for it.
    auto holder = qvr::testing::HelperProcess::start(
        {"mutex PML_CHAN_MUTEX_0", "wait PML_CHAN_MUTEX_0 0 owned", "barrier held", "hold"});
    ASSERT_TRUE(holder.reached("held")) << holder.report();
    const uint32_t start = kernel::get_tick_count();
    EXPECT_EQ(transact(request(PmlCmdGet, kOidA)).result, -8);
    // The wait for the mutex lasts 30 s, longer than the 10 s for a reply. Both end in -8, so the
    // ticks and the empty request list show which of the two expired.
    EXPECT_GE(kernel::get_tick_count() - start, 30'000u);
    EXPECT_TRUE(m_printer.requests().empty());
    // Opening a port takes the same mutex, even for a port that is already open.
    EXPECT_EQ(PmlOpenPortChannel(pml(), 0), -8);

    holder.kill(); // the mutex is abandoned, which counts as obtained
    m_printer.set_object(kOidA, PmlTypeEnumeration, {2});
    EXPECT_EQ(transact(request(PmlCmdGet, kOidA)).value, Bytes{2});
}

TEST_F(PmlRequestTest, TwoRequestersAreServedOneAtATime) {
    const std::vector<Bytes> oids = {kOidA, kOidB};
    m_printer.set_object(kOidA, PmlTypeEnumeration, {0x0A});
    m_printer.set_object(kOidB, PmlTypeString, {'b', 'b'});
    std::atomic<int> wrong{0};
    auto requester = [&](const Bytes& oid, Bytes expected) {
        for (int i = 0; i < 50; ++i) {
            const Bytes r = request(PmlCmdGet, oid);
            uint8_t value[16];
            const int32_t n = PmlTransact(pml(), &port0(), r.data(), int32_t(r.size()), 16, value, nullptr);
            // The length is compared first. A negative n is then counted as wrong before it could
            // be used as the end of a range.
            if (n != int32_t(expected.size()) || Bytes(value, value + n) != expected)
                ++wrong;
        }
    };
    std::thread a(requester, kOidA, Bytes{0x0A});
    std::thread b(requester, kOidB, Bytes{'b', 'b'});
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    // Two requesters with 50 requests each make 100, so none was lost or sent twice. The values
    // differ in length and type, so an answer given to the wrong thread would be counted.
    EXPECT_EQ(m_printer.requests().size(), 100u);
    EXPECT_FALSE(m_printer.overlapped()) << "a request went out before the one ahead had its answer";
}

TEST_F(PmlCrossProcessRequestTest, TwoProcessesAreServedOneAtATime) {
    m_printer.set_object(kOidA, PmlTypeEnumeration, {0x0A});
    m_printer.set_object(kOidB, PmlTypeString, {'b', 'b'});
    RelayThread relay(m_printer);
    // The arguments are the relay window, the OID of B in hex, the number of requests and the
    // expected value in hex, where 6262 is "bb".
    auto started = kernel::start_process(
        "pml_requester", std::vector<std::string>{std::to_string(relay.window()), "01010203", "200", "6262"});
    ASSERT_TRUE(started.ok()) << started.error().describe();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop below starts only when the other process has sent its first request, so that the
    // two really compete.
    while (m_printer.requests().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    int wrong = 0;
    for (int i = 0; i < 50; ++i)
        if (transact(request(PmlCmdGet, kOidA)).value != Bytes{0x0A})
            ++wrong;
    // Watchdog: 60 real seconds on the machine's scale.
    auto ended = kernel::wait_for_single(started->handle, uint32_t(60'000 * machine_time_scale()));
    ASSERT_TRUE(ended.ok() && ended->status == kernel::WaitStatus::Signalled) << "the other requester hangs";
    EXPECT_EQ(kernel::process_exit_code(started->handle).value_or(99), 0u);
    EXPECT_EQ(wrong, 0);
    const auto requests = m_printer.requests();
    // 200 requests from the other process and 50 from here.
    EXPECT_EQ(requests.size(), 250u);
    // A turn is a change of requester between two neighbouring requests. If one process finished
    // before the other began there would be just one turn, so two or more prove that they were
    // interleaved.
    int turns = 0;
    for (size_t i = 1; i < requests.size(); ++i)
        turns += requests[i] != requests[i - 1];
    EXPECT_GE(turns, 2) << "the two processes did not request at the same time";
    EXPECT_FALSE(m_printer.overlapped()) << "a request went out before the one ahead had its answer";
}

TEST_F(PmlRequestTest, TrapBurstWhileARequestWaits) {
    watch({kOidA, kOidB});
    m_printer.set_object(kOidB, PmlTypeEnumeration, {0x55});
    auto trap = [](const Bytes& oid, uint8_t v) {
        return concat({{PmlCmdTrap}, oid_item(oid), value_item(PmlTypeEnumeration, {v})});
    };
    m_printer.set_responder([&](const Bytes& r) {
        // Three traps come ahead of the reply. The one for B names the requested object and
        // carries 2, yet it must not end the wait: the answer is 0x55.
        std::vector<Bytes> answers = {trap(kOidA, 1), trap(kOidB, 2), trap(kOidA, 3)};
        answers.push_back(m_printer.answer_from_table(r)[0]);
        return answers;
    });
    const Outcome got = transact(request(PmlCmdGet, kOidB));
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.value, Bytes{0x55});
    // Every trap is acknowledged, also the first one for A, whose value is soon replaced. The
    // cache ends with the last value for each object, 3 for A and 2 for B.
    EXPECT_EQ(m_printer.acks(), 3);
    EXPECT_EQ(cached(0), Bytes{3});
    EXPECT_EQ(cached(1), Bytes{2});
    // The entries are marked in order of arrival, and A, which is entry 0, is marked twice.
    EXPECT_EQ(m_clients.marked(), (std::vector<uint16_t>{0, 1, 0}));
}

TEST_F(PmlRequestTest, SetReplyRefreshesTheCacheUnlessItFails) {
    watch({kOidA});
    m_printer.set_object(kOidA, PmlTypeEnumeration, {1});
    EXPECT_EQ(transact(set_request(kOidA, PmlTypeEnumeration, {0x02, 0x01})).value, (Bytes{0x02, 0x01}));
    EXPECT_EQ(cached(0), (Bytes{0x02, 0x01}));
    EXPECT_EQ(m_printer.acks(), 0) << "a Set reply is not acknowledged";
    EXPECT_TRUE(m_clients.marked().empty()) << "a Set reply marks no trap pending";

    // This reply carries a value along with a failure outcome. The 9 must not reach the cache, so
    // the outcome has to be looked at before the value is taken over.
    answer_always(m_printer, reply(PmlCmdSet, 0x84, concat({oid_item(kOidA), value_item(PmlTypeEnumeration, {9})})));
    EXPECT_EQ(transact(set_request(kOidA, PmlTypeEnumeration, {9})).result, -13);
    EXPECT_EQ(cached(0), (Bytes{0x02, 0x01}));
}

// The requester on the manager window's own thread: no host thread here.
class PmlSameThreadTest : public qvr::testing::MachineTest {};

TEST_F(PmlSameThreadTest, RequesterOnTheManagerThreadIsAnswered) {
    // At this scale a full wait of 10 s would take 100 real ms.
    machine().set_time_scale(100);
    ScriptedPrinter printer;
    auto attached = PmlProcess::attach(printer);
    ASSERT_TRUE(attached.ok());
    std::unique_ptr<PmlProcess> pml = std::move(attached).value();
    PmlProcess::set_instance(pml.get());
    // This makes the manager window on the present thread. The instance must be set before it, and
    // the port is opened after it because the open hands that window to the channel.
    ASSERT_EQ(PMLActualInit(), 1);
    ASSERT_EQ(PmlOpenPortChannel(*pml, 0), 1);
    printer.set_object(kOidA, PmlTypeEnumeration, {0x2A});

    const Bytes r = request(PmlCmdGet, kOidA);
    uint8_t value[4];
    const uint32_t start = kernel::get_tick_count();
    // The reply's notice goes to a window of this very thread, so it can be handled only while
    // PmlTransact itself is waiting.
    EXPECT_EQ(PmlTransact(*pml, &pml->port(0), r.data(), int32_t(r.size()), 4, value, nullptr), 1);
    EXPECT_EQ(value[0], 0x2A);
    // Less than the 10 s limit shows that the reply ended the wait and not the timeout.
    EXPECT_LT(kernel::get_tick_count() - start, 10'000u);
    PMLActualDeInit(0);
}

} // namespace
} // namespace qvr::pml::testing
