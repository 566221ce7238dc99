// Clients of the PML manager: registration and the growing slot table, the
// trap table's references, pending flags and notices on both routes, the
// checks of a callback's notice, and the end of a port's clients with its
// channel.

#include "pml/tests/PmlFixture.h"

#include "pml/Clients.h"
#include "pml/ObjectFunctions.h"
#include "pml/TrapTable.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Thread.h"
#include "platform/user/Message.h"
#include "platform/user/Window.h"

#include "platform/kernel/Event.h"
#include "platform/kernel/Wait.h"
#include "platform/testing/HelperProcess.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace qvr::pml::testing {
namespace {

// Runs client registration, watching, notices and teardown against a scripted printer, with the
// manager's shared records read directly to check each step. A watch is either written into the
// shared tables by enable(), which sends the printer nothing, or made through the object
// functions, which do. deliver() sends a trap and then waits on a request behind it, so the
// assertions that follow read settled state. Window clients are checked through taken(), callback
// clients through pump() and g_calls. Client ids count from 1, slot indexes from 0, and notices
// carry one or the other.
const Bytes kOidA = {1, 1, 2, 2};
const Bytes kOidB = {1, 1, 2, 3};
constexpr uint16_t kClientMessage = WM_USER + 0x40;

// Every call of the test callback, as (wParam, lParam).
std::vector<std::pair<uint32_t, uint32_t>> g_calls;
// A plain function cannot capture, so the calls go to a file-level list. It runs inside pump(), on
// the test's own thread, which is why the list has no lock.
void record_call(uint32_t wParam, uint32_t lParam) { g_calls.emplace_back(wParam, lParam); }

class PmlClientTest : public PmlTest {
protected:
    bool shared_clients() const override { return true; }
    void SetUp() override {
        PmlTest::SetUp();
        // The list outlives each fixture, so without this a test would count the calls of the one
        // before.
        g_calls.clear();
        WNDCLASS wc{};
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = "PmlTestClient";
        // The window class outlives a test too, and registering the same name twice in one process
        // fails.
        if (!GetClassInfo(nullptr, wc.lpszClassName, nullptr)) {
            ASSERT_NE(RegisterClass(&wc), 0);
        }
    }

    // The window belongs to the test's thread, so its notices wait in this thread's queue until
    // taken() or pump() removes them.
    HWND make_window() {
        const HWND w = CreateWindow("PmlTestClient", "", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
        EXPECT_NE(w, 0u);
        return w;
    }
    // A failed registration is reported but still returns, and such an id must not reach slot():
    // id 0 would index the entry before the table.
    int32_t register_window(HWND w) {
        int32_t id = -1;
        EXPECT_EQ(PMLRegister(0, w, kClientMessage, nullptr, &id), 1);
        return id;
    }
    // The table lock ends with this call while the reference lives on. Look the slot up again
    // after anything that can grow or drop the table instead of keeping the reference.
    PmlClient& slot(int32_t id) {
        ClientTableLock table(pml());
        return table.slots()[id - 1];
    }

    // What enabling a notification makes: the OID's entry in port 0's trap
    // table (made, or one reference more) and a registration of the client.
    void enable(int32_t id, const Bytes& oid, int16_t tag) {
        // Both locks cover the whole change, the global mutex first, because some tests call this
        // while the manager window is handling traps from the same tables.
        MutexHold global(pml().global_mutex(), kernel::kInfinite);
        ClientTableLock table(pml());
        PmlPort& port = port0();
        // A free entry is not found, so an OID whose last watch was dropped gets a new entry at
        // the end here; the old one is not reused.
        int32_t index = PmlFindTrap(oid.data(), int32_t(oid.size()), port);
        if (index < 0) {
            // Room is made for exactly one entry more. The port takes the new address before its
            // count rises, so the count does not cover an entry that has no room.
            void* grown = ReAllocateMapMem(pml().area(), trap_entries(port), (port.trap_count + 1u) * sizeof(PmlTrapEntry));
            ASSERT_NE(grown, nullptr);
            port.trap_table = to_address(grown);
            // The old count is the new entry's index: the first OID gets index 0 and leaves the
            // count at 1.
            index = port.trap_count++;
            PmlTrapEntry& e = trap_entries(port)[index];
            // The entry starts with 0 references and becomes live at the increment below, which
            // new and found entries share.
            e = PmlTrapEntry{};
            std::memcpy(e.oid, oid.data(), oid.size());
            e.oid_length = uint16_t(oid.size());
            // For kOidA the hash runs 0x01, 0x09, 0x4A, 0x50; kOidB differs in its last byte alone
            // and ends at 0x51.
            e.hash = PmlOidHash(oid.data(), int32_t(oid.size()));
            e.type = PmlTypeEnumeration;
        }
        // References count registrations: two clients on kOidA make 2, and each one that leaves
        // takes back one.
        ++trap_entries(port)[index].references;
        PmlClient& c = table.slots()[id - 1];
        void* regs = ReAllocateMapMem(pml().area(), from_address<void>(c.registration),
                                      (c.registrations + 1u) * sizeof(PmlTrapRegistration));
        ASSERT_NE(regs, nullptr);
        c.registration = to_address(regs);
        // The registration names its entry by index, not by address, so it stays right when the
        // port's trap table is reallocated. It goes in at the client's old count, which then rises
        // by one.
        from_address<PmlTrapRegistration>(c.registration)[c.registrations++] =
            PmlTrapRegistration{tag, uint16_t(index), 0};
    }
    // Gives 0 both for an OID that has no entry and for one whose entry is free, so tests can
    // check a dropped watch without knowing which it is.
    int16_t references(const Bytes& oid) {
        const int32_t i = PmlFindTrap(oid.data(), int32_t(oid.size()), port0());
        return i < 0 ? 0 : trap_entries(port0())[i].references;
    }

    // Delivers the message; a request behind it is answered only once the
    // manager window has handled it.
    void deliver(const Bytes& message) {
        m_printer.send(message);
        // The extra OID {7} is one no test watches, so this request does not disturb the trap
        // being checked. The printer must be answering: with its answers held, the request would
        // fail.
        m_printer.set_object({7}, PmlTypeEnumeration, {1});
        ASSERT_EQ(transact(request(PmlCmdGet, {7})).result, 1);
    }
    // The lParams of the client messages waiting for the window.
    std::vector<uint32_t> taken(HWND w) {
        // Taking removes, so a second call returns just the notices since the first. Other
        // messages for the window are removed as well and dropped.
        std::vector<uint32_t> out;
        MSG msg;
        while (PeekMessage(&msg, w, 0, 0, PM_REMOVE))
            if (msg.message == kClientMessage)
                out.push_back(uint32_t(msg.lParam));
        return out;
    }
    // Dispatches what waits for this thread (a hidden window's notices).
    void pump() {
        // Window 0 means every window of this thread. A window client's notices would also be
        // dispatched here and lost in the default procedure, so call taken() before this.
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
    }
    // Counts over all requests the printer has recorded in the test, so successive checks compare
    // running totals, not the number since the last check.
    int disables() {
        int n = 0;
        for (const Bytes& r : m_printer.requests())
            n += r[0] == PmlCmdDisableTrap;
        return n;
    }
};

// A trap message is the command byte, the OID item and a one-byte enumeration value, which tells
// one trap from the next.
Bytes trap_of(const Bytes& oid, uint8_t value) {
    return concat({{PmlCmdTrap}, oid_item(oid), value_item(PmlTypeEnumeration, {value})});
}

TEST_F(PmlClientTest, RegistrationOpensThePortAndTheTableGrowsPastSix) {
    int32_t id = 99;
    // The id starts at 99 to show that a refused registration overwrites it with 0.
    EXPECT_EQ(PMLRegister(3, 0, 0, nullptr, &id), -3);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(PMLRegister(0, 0, 0, nullptr, nullptr), -3);
    EXPECT_EQ(PMLRegister(0x100, 0, 0, nullptr, &id), 1) << "only the port's low byte counts";
    EXPECT_EQ(id, 1);
    EXPECT_NE(port0().channel, 0);
    EXPECT_EQ(m_printer.opens().size(), 1u);
    EXPECT_EQ(slot(1).notify_window, 0u) << "a silent client";
    EXPECT_EQ(client_owner(slot(1)), kernel::current_process_id());

    const HWND w = make_window();
    std::vector<int32_t> ids = {id};
    // With the silent client that makes seven, one more than the table's first six slots, so the
    // last registration has to grow it.
    for (int i = 0; i < 6; ++i)
        ids.push_back(register_window(w));
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(pml().global().client_slots, 7);
    EXPECT_EQ(slot(7).notify_window, w);
    EXPECT_EQ(slot(7).message, kClientMessage);
    EXPECT_EQ(slot(1).port, to_address(&port0())) << "the clients before the growth kept their slots";
    {
        auto later = PmlProcess::attach(m_printer);
        ASSERT_TRUE(later.ok());
        EXPECT_EQ((*later)->global().client_slots, 7) << "a process attaching afterwards sees seven slots";
    }
    EXPECT_EQ(m_printer.opens().size(), 1u) << "one channel for all the port's clients";

    // Ids 0 and 8 lie on either side of the valid 1 to 7 and must change nothing; the checks after
    // them would show a wrongly freed slot.
    PMLUnRegister(0);
    PMLUnRegister(8);
    PMLUnRegister(3);
    EXPECT_EQ(slot(3).port, 0u);
    EXPECT_EQ(register_window(w), 3) << "the lowest free slot is reused";
    // Client 3 is left out on purpose: with six of seven gone the channel must still be open, and
    // it closes when the seventh goes.
    for (int32_t i : {1, 2, 4, 5, 6, 7})
        PMLUnRegister(i);
    EXPECT_EQ(m_printer.closes(), 0) << "client 3 of the second registration still uses the port";
    PMLUnRegister(3);
    EXPECT_EQ(m_printer.closes(), 1);
    EXPECT_EQ(port0().channel, 0);
    DestroyWindow(w);
}

TEST_F(PmlClientTest, TwoClientsShareAnEntryAndAreToldOncePerFirstPendingTrap) {
    const HWND w1 = make_window();
    const HWND w2 = make_window();
    const int32_t c1 = register_window(w1);
    const int32_t c2 = register_window(w2);
    enable(c1, kOidA, 11);
    enable(c2, kOidA, 22);
    enable(c2, kOidB, 23);
    EXPECT_EQ(references(kOidA), 2);

    deliver(trap_of(kOidA, 1));
    // The trap event is 0 in the low word, so client 1 gets lParam 0 and client 2 gets 0x10000.
    EXPECT_EQ(taken(w1), std::vector<uint32_t>{uint32_t(c1 - 1) << 16}) << "slot index in the high word, trap event";
    EXPECT_EQ(taken(w2), std::vector<uint32_t>{uint32_t(c2 - 1) << 16});
    EXPECT_EQ(slot(c1).pending, 1);
    EXPECT_EQ(slot(c2).pending, 1);

    // Nothing has been read, so both registrations for kOidA are still pending. The repeat adds
    // nothing, while kOidB raises the second client's pending count from 1 to 2, as it counts
    // registrations and not traps.
    deliver(trap_of(kOidA, 2));
    deliver(trap_of(kOidB, 3));
    EXPECT_TRUE(taken(w1).empty()) << "still pending: no second notice";
    EXPECT_TRUE(taken(w2).empty()) << "a new pending registration of a client told already";
    EXPECT_EQ(slot(c2).pending, 2);

    PMLUnRegister(c1);
    EXPECT_EQ(references(kOidA), 1);
    EXPECT_EQ(disables(), 0) << "the other client still watches the OID";
    PMLUnRegister(c2);
    EXPECT_EQ(disables(), 2) << "the last reference of each OID asks the printer to disable it";
    DestroyWindow(w1);
    DestroyWindow(w2);
}

TEST_F(PmlClientTest, ACallbackRunsOnItsThreadOnlyForItsOwnLiveSlot) {
    int32_t id = 0;
    ASSERT_EQ(PMLRegister(0, 0, 0, record_call, &id), 1);
    // With no window given but a callback, registration makes a hidden window on the calling
    // thread and stores it in the slot.
    const HWND hidden = slot(id).notify_window;
    ASSERT_TRUE(IsWindow(hidden));
    EXPECT_EQ(GetWindowThreadProcessId(hidden, nullptr), kernel::current_thread_id());
    EXPECT_NE(slot(id).callback, 0u);
    enable(id, kOidA, 1);

    deliver(trap_of(kOidA, 1));
    EXPECT_TRUE(g_calls.empty()) << "called only when this thread takes its messages";
    pump();
    ASSERT_EQ(g_calls.size(), 1u);
    // A callback gets the id where a window gets the slot index: client 1 sees 0x10000 here, while
    // a window client in the same slot would see 0.
    EXPECT_EQ(g_calls[0], std::make_pair(0u, uint32_t(id) << 16)) << "the callback receives the client id";

    // Forged or stale notices: another slot, a free slot, an unknown event.
    const HWND silent_window = make_window();
    int32_t other = 0;
    ASSERT_EQ(PMLRegister(0, silent_window, kClientMessage, nullptr, &other), 1);
    // The slot is live but belongs to the other client's window, so the check must compare the
    // slot with the window that received the notice.
    PostMessage(hidden, PmlNotifyMessage, 0, LPARAM(uint32_t(other - 1) << 16));
    // Slot index 5 would be client 6, which was not registered.
    PostMessage(hidden, PmlNotifyMessage, 0, LPARAM(uint32_t(5) << 16));
    PostMessage(hidden, PmlNotifyMessage, 0, LPARAM((uint32_t(id - 1) << 16) | 7));
    pump();
    EXPECT_EQ(g_calls.size(), 1u);
    // A notice left over from the slot's last client reaches no one.
    PMLUnRegister(id);
    EXPECT_FALSE(IsWindow(hidden));
    PostMessage(hidden, PmlNotifyMessage, 0, LPARAM(uint32_t(id - 1) << 16));
    pump();
    EXPECT_EQ(g_calls.size(), 1u);
    PMLUnRegister(other);
    DestroyWindow(silent_window);
}

TEST_F(PmlClientTest, TheChannelsEndFreesEveryClientAndTheNextRegistrationOpensAFreshChannel) {
    const HWND w = make_window();
    const int32_t window_client = register_window(w);
    int32_t callback_client = 0;
    ASSERT_EQ(PMLRegister(0, 0, 0, record_call, &callback_client), 1);
    const HWND hidden = slot(callback_client).notify_window;
    enable(window_client, kOidA, 1);
    enable(callback_client, kOidA, 2);

    // The request waits on the callback client's own thread while the link
    // goes: it ends with -10 at once, as the closed notice is posted.
    m_printer.hold_answers(true);
    std::thread reset([this] {
        // Dropping the link before the request has arrived would test something else. The wait for
        // the first request works because enable() wrote the watches without asking the printer.
        while (m_printer.requests().size() < 1)
            std::this_thread::yield();
        m_printer.drop_link();
    });
    EXPECT_EQ(transact(request(PmlCmdGet, kOidA)).result, -10) << "not -8 after the 10 s wait";
    reset.join();

    // Read after the join, so the thread that dropped the link has ended.
    EXPECT_EQ(port0().channel, 0);
    EXPECT_EQ(port0().reply_status, PmlReplyClosed);
    EXPECT_EQ(port0().trap_table, 0u);
    EXPECT_EQ(slot(window_client).port, 0u);
    EXPECT_EQ(slot(callback_client).port, 0u);
    // Taken before pump(), which would otherwise dispatch this notice to the default window
    // procedure.
    EXPECT_EQ(taken(w), std::vector<uint32_t>{(uint32_t(window_client - 1) << 16) | PmlEventClosed});
    pump();
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].second, (uint32_t(callback_client) << 16) | PmlEventClosed);
    EXPECT_FALSE(IsWindow(hidden)) << "the hidden window was closed";

    m_printer.hold_answers(false);
    const int32_t again = register_window(w);
    // Both slots were freed, so the numbering starts from the lowest again.
    EXPECT_EQ(again, 1);
    EXPECT_NE(port0().channel, 0);
    EXPECT_EQ(m_printer.opens().size(), 2u);
    PMLUnRegister(again);
    DestroyWindow(w);
}

TEST_F(PmlClientTest, TheTableGrowsWhileTrapsArriveAndEveryClientIsToldOnce) {
    const HWND w = make_window();
    std::atomic<bool> stop{false};
    // As fast as the manager window reads them, but never so far ahead that
    // its queue fills and a notice is lost (a message nobody is told of).
    std::thread traps([&] {
        // The value wraps from 255 to 0, which does no harm: the test counts notices and does not
        // look at values.
        for (uint8_t v = 0; !stop;) {
            if (m_printer.unread() < 256)
                m_printer.send(trap_of(kOidA, v++));
            std::this_thread::yield();
        }
    });
    std::vector<int32_t> ids;
    for (int i = 0; i < 24; ++i) {
        ids.push_back(register_window(w));
        enable(ids.back(), kOidA, int16_t(i));
    }
    stop = true;
    traps.join();
    // The last client may have started watching after the thread's final trap. This one comes
    // after every watch, so each client has at least one trap to be told of.
    deliver(trap_of(kOidA, 0xAA));
    EXPECT_EQ(pml().global().client_slots, 24);
    EXPECT_EQ(references(kOidA), 24);
    // Indexed by client id from 1 to 24, with place 0 unused. The at() below throws on a notice
    // for a slot past the table instead of writing outside the vector.
    std::vector<int> notices(25, 0);
    for (uint32_t lparam : taken(w))
        ++notices.at((lparam >> 16) + 1);
    for (int32_t id : ids) {
        EXPECT_EQ(slot(id).pending, 1) << "client " << id;
        EXPECT_EQ(notices[size_t(id)], 1) << "client " << id << " is told once, whichever table it was in";
    }
    for (int32_t id : ids)
        PMLUnRegister(id);
    // 24 watches share one entry, so the first 23 departures ask nothing and the last sends the
    // DisableTrap.
    EXPECT_EQ(disables(), 1);
    DestroyWindow(w);
}

// The object functions of clients on one port: who may watch, one
// EnableTrap and one DisableTrap per OID however many watch it, the order of
// pending traps once a watch is dropped, and a Set reply's value read as the
// type sent.
TEST_F(PmlClientTest, TheObjectFunctionsShareOneTrapPerOidAndKeepTheirOrder) {
    const Bytes kOidC = {1, 1, 2, 4};
    for (const Bytes& oid : {kOidA, kOidB, kOidC})
        m_printer.set_object(oid, PmlTypeEnumeration, {1});
    auto requests_of = [this](uint8_t command) {
        int n = 0;
        for (const Bytes& r : m_printer.requests())
            n += r[0] == command;
        return n;
    };
    int32_t silent = 0;
    ASSERT_EQ(PMLRegister(0, 0, 0, nullptr, &silent), 1);
    EXPECT_EQ(PMLEnableNotification(silent, kOidA.data(), 4, 1), PmlErrNoNotification) << "no window, no callback";
    const HWND w = make_window();
    const int32_t c1 = register_window(w);
    const int32_t c2 = register_window(w);
    EXPECT_EQ(PMLEnableNotification(c1, kOidA.data(), 4, 1), 1);
    EXPECT_EQ(PMLEnableNotification(c2, kOidA.data(), 4, 9), 1);
    EXPECT_EQ(requests_of(PmlCmdEnableTrap), 1) << "the second watch of the OID asks nothing";
    // The result tells the two cases apart: 1 when another client still watches and nothing is
    // sent, 0 further down when the printer was asked.
    EXPECT_EQ(PMLDisableNotification(c2, kOidA.data(), 4), 1) << "another still watches";
    EXPECT_EQ(requests_of(PmlCmdDisableTrap), 0);

    // c1 watches A, B and C; dropping A puts C in its place.
    EXPECT_EQ(PMLEnableNotification(c1, kOidB.data(), 4, 2), 1);
    EXPECT_EQ(PMLEnableNotification(c1, kOidC.data(), 4, 3), 1);
    EXPECT_EQ(PMLDisableNotification(c1, kOidA.data(), 4), 0) << "the last watch: DisableTrap sent and answered";
    EXPECT_EQ(requests_of(PmlCmdDisableTrap), 1);
    deliver(trap_of(kOidB, 5));
    deliver(trap_of(kOidC, 6));
    std::vector<std::pair<int16_t, uint8_t>> read;
    // Reads until the result is no longer 1, that is, until no pending trap is left.
    for (;;) {
        int16_t tag = 0;
        uint8_t value[4] = {}, type = 0;
        int32_t length = 0;
        const int32_t r = PMLReadTrap(c1, &tag, value, 4, &length, &type);
        if (r != 1)
            break;
        read.emplace_back(tag, value[0]);
    }
    // Dropping A from the list A, B, C moves C to the front and leaves C, B. Reading follows that
    // list, so C's trap comes first although B's arrived earlier.
    EXPECT_EQ(read, (std::vector<std::pair<int16_t, uint8_t>>{{3, 6}, {2, 5}}));

    // A Set answered with a string item: its bytes are a signed integer's.
    m_printer.set_responder([](const Bytes& r) {
        return std::vector<Bytes>{reply(r[0], 0, concat({oid_item(kOidB), value_item(PmlTypeString, {0xFE})}))};
    });
    // Minus two as four little-endian bytes. The printer answers with the single byte 0xFE, which
    // must be sign-extended to give the same four.
    const uint8_t minus_two[] = {0xFE, 0xFF, 0xFF, 0xFF};
    uint8_t answer[8] = {};
    int32_t answer_length = 0;
    EXPECT_EQ(PMLSetObjectValue(c2, kOidB.data(), 4, minus_two, PmlTypeSignedInteger, 4, answer, 8, &answer_length),
              1);
    EXPECT_EQ(answer_length, 4) << "decoded as the signed integer sent, not as a 1-byte string";
    EXPECT_EQ(Bytes(answer, answer + 4), Bytes(minus_two, minus_two + 4));
    for (int32_t id : {silent, c1, c2})
        PMLUnRegister(id);
    DestroyWindow(w);
}

// Any process can write into the manager's shared area, or make it before a
// manager attaches: counts and addresses that leave the area are dropped,
// not followed, and the manager goes on.
TEST_F(PmlClientTest, DamagedSharedRecordsAreDroppedInsteadOfFollowed) {
    const HWND w = make_window();
    const int32_t mine = register_window(w);
    enable(mine, kOidA, 1);
    // A client table of 60,000 slots, seen by a process that attaches now.
    pml().global().client_slots = 60000;
    // The count is checked during attach, so a second attach in this process is enough to find it.
    auto attached = PmlProcess::attach(m_printer);
    ASSERT_TRUE(attached.ok());
    EXPECT_EQ(pml().global().client_slots, 0) << "the table past the area was dropped";
    attached->reset();
    int32_t id = 0;
    EXPECT_EQ(PMLRegister(0, w, kClientMessage, nullptr, &id), 1) << "registration starts again with six";
    // The first client went with the dropped table, so its id is not unregistered at the end of
    // the test.
    EXPECT_EQ(pml().global().client_slots, 6);

    // A port whose trap table and reply lie outside the area, and a client
    // whose port is no port record.
    port0().trap_table = 0x10;
    port0().trap_count = 9;
    port0().reply = 0x20;
    port0().reply_length = 100;
    m_printer.set_object({7}, PmlTypeEnumeration, {1});
    // This request fails, but it also clears both bad addresses, which is why the next one can
    // succeed.
    EXPECT_EQ(transact(request(PmlCmdGet, {7})).result, PmlErrNotAvailable) << "the request that found it";
    EXPECT_EQ(port0().trap_table, 0u);
    EXPECT_EQ(port0().reply, 0u);
    deliver(trap_of(kOidA, 4)); // walks the port's (now empty) trap table
    // Any port value other than 0 marks the slot as used, so the slot looks live until its address
    // is checked against the port records.
    slot(id).port = 0x30;
    uint8_t value[4] = {};
    uint8_t type = 0;
    int32_t length = 0;
    EXPECT_EQ(PMLGetObjectValue(id, kOidA.data(), 4, value, 4, &type, &length), PmlErrBadArgument)
        << "the damaged client was dropped";
    int32_t again = 0;
    ASSERT_EQ(PMLRegister(0, w, kClientMessage, nullptr, &again), 1);
    m_printer.set_object(kOidB, PmlTypeEnumeration, {5});
    // The result is the decoded length: the printer's one-byte 5 comes back as a 4-byte
    // enumeration.
    EXPECT_EQ(PMLGetObjectValue(again, kOidB.data(), 4, value, 4, &type, &length), 4) << "the port serves requests";
    EXPECT_EQ(value[0], 5);
    PMLUnRegister(again);
    DestroyWindow(w);
}

// Clients of other processes: answers cross processes, so the machine runs
// slower here than in the tests above.
class PmlCrossProcessClientTest : public PmlClientTest {
protected:
    double machine_time_scale() const override { return 5; }
    // Starts pml_client with COUNT clients of the kind and waits (watchdog:
    // 20 real seconds) until they are registered.
    kernel::StartedProcess start_clients(int count, const char* kind, bool hold_lock = false) {
        auto ready = kernel::create_event("PmlTestClientsReady", kernel::Reset::Manual, kernel::InitialState::Clear);
        EXPECT_TRUE(ready.ok());
        // The event is manual-reset and stays set once signalled. It must be cleared before the
        // process starts, or a second call in the same test could return before its clients exist.
        EXPECT_TRUE(kernel::reset_event(ready->handle).ok()) << "set by an earlier one";
        std::vector<std::string> arguments{std::to_string(count), kind};
        if (hold_lock)
            arguments.emplace_back("lock");
        auto started = kernel::start_process("pml_client", arguments);
        EXPECT_TRUE(started.ok()) << started.error().describe();
        // The process handle is waited on as well, so a child that dies early ends the wait with
        // index 1 and fails at once instead of using up the timeout.
        const kernel::Handle waits[] = {ready->handle, started->handle};
        // Machine time is scaled here: 20,000 times 5 gives 100,000 machine milliseconds for the
        // 20 real seconds.
        auto waited = kernel::wait_for_multiple(waits, uint32_t(20'000 * machine_time_scale()));
        EXPECT_TRUE(waited.ok() && waited->status == kernel::WaitStatus::Signalled && waited->index == 0)
            << "the other process did not register its clients";
        // The process handle stays open, since the caller needs it to wait for the death.
        [[maybe_unused]] auto closed = kernel::close_handle(ready->handle);
        return *started;
    }
    void kill_and_reap(const kernel::StartedProcess& p) {
        ::kill(static_cast<pid_t>(p.id), SIGKILL);
        // SIGKILL lets the process run no cleanup, so its slots stay filled. Waiting for the end
        // makes sure that whatever looks at the owner next finds it dead.
        auto ended = kernel::wait_for_single(p.handle, uint32_t(20'000 * machine_time_scale()));
        ASSERT_TRUE(ended.ok() && ended->status == kernel::WaitStatus::Signalled);
    }
};

TEST_F(PmlCrossProcessClientTest, AKilledProcessesClientsAreDroppedWhileTrapsArriveAndTheOthersKeepWorking) {
    const HWND w = make_window();
    const int32_t mine = register_window(w);
    enable(mine, kOidA, 1);
    const kernel::StartedProcess other = start_clients(2, "window");
    const kernel::StartedProcess callbacks = start_clients(1, "callback");
    // The ids follow from the start order: client 1 is this test's, 2 and 3 are the window
    // process's, 4 is the callback process's.
    for (int32_t id : {2, 3, 4}) {
        EXPECT_EQ(slot(id).port, to_address(&port0()));
        // The tables are in shared memory, so this process can write watches for clients it does
        // not own.
        enable(id, kOidA, int16_t(id));
    }
    enable(2, kOidB, 5); // watched by the other process alone
    EXPECT_EQ(client_owner(slot(2)), other.id);
    EXPECT_EQ(client_owner(slot(4)), callbacks.id);
    EXPECT_EQ(references(kOidA), 4);

    // Traps keep arriving while the processes die.
    std::atomic<bool> stop{false};
    std::thread traps([&] {
        for (uint8_t v = 0; !stop; ++v) {
            m_printer.send(trap_of(kOidA, v));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    kill_and_reap(other);
    kill_and_reap(callbacks);
    deliver(trap_of(kOidA, 0xAA)); // a notice after the deaths
    stop = true;
    traps.join();
    // The first delivery gives the manager a trap to announce after both deaths. This second one
    // follows the end of the trap thread, so everything that thread sent has been handled before
    // the checks.
    deliver(trap_of(kOidA, 0xAB));

    for (int32_t id : {2, 3, 4})
        EXPECT_EQ(slot(id).port, 0u) << "client " << id << " of a dead process";
    EXPECT_EQ(references(kOidA), 1);
    EXPECT_EQ(references(kOidB), 0);
    EXPECT_EQ(disables(), 0) << "dropped by the manager window, which never waits for the port";
    // Its first trap was not read, so all the later ones left it pending and sent no further
    // notice.
    EXPECT_EQ(slot(mine).pending, 1);
    EXPECT_EQ(taken(w), std::vector<uint32_t>{uint32_t(mine - 1) << 16}) << "told once";
    EXPECT_EQ(transact(request(PmlCmdGet, {7})).result, 1) << "the port serves requests";

    PMLUnRegister(mine);
    EXPECT_EQ(disables(), 1);
    EXPECT_EQ(m_printer.closes(), 1) << "the channel closes with the last live client";
    DestroyWindow(w);
}

TEST_F(PmlCrossProcessClientTest, ALockOnTheClientTableThatDiedWithItsProcessNoLongerStopsItsGrowth) {
    const HWND w = make_window();
    std::vector<int32_t> mine{register_window(w)};
    const kernel::StartedProcess other = start_clients(1, "window", true);
    // One client here, one in the other process and these four fill the six slots, so the next
    // registration needs a larger table.
    for (int i = 0; i < 4; ++i)
        mine.push_back(register_window(w));
    int32_t id = 0;
    EXPECT_EQ(PMLRegister(0, w, kClientMessage, nullptr, &id), PmlErrNoRoom) << "a live holder pins the table";
    kill_and_reap(other);
    // The first of the two takes the dead client's slot 2; the second finds no free slot and makes
    // the table grow to seven.
    for (int i = 0; i < 2; ++i)
        mine.push_back(register_window(w));
    EXPECT_EQ(pml().global().client_slots, 7) << "the dead holder's lock was given back and the table grew";
    EXPECT_EQ(mine.back(), 7);
    for (int32_t client : mine)
        PMLUnRegister(client);
    DestroyWindow(w);
}

TEST_F(PmlCrossProcessClientTest, AStarterThatHoldsTheInitMutexTooLongFailsTheRegistration) {
    qvr::testing::HelperProcess starter = qvr::testing::HelperProcess::start(
        {"mutex PML_INIT_MUTEX", "wait PML_INIT_MUTEX 0 owned", "barrier held", "hold"});
    // The registration may start only once the helper really owns the mutex, or it would simply
    // succeed.
    ASSERT_TRUE(starter.reached("held"));
    int32_t id = 99;
    EXPECT_EQ(PMLRegister(0, 0, 0, nullptr, &id), -11) << "after 10 s, though the manager is ready";
    EXPECT_EQ(id, 0);
    EXPECT_EQ(port0().channel, 0) << "nothing was registered";
    starter.kill();
    EXPECT_EQ(PMLRegister(0, 0, 0, nullptr, &id), 1) << "an abandoned mutex counts as obtained";
    PMLUnRegister(id);
}

TEST_F(PmlCrossProcessClientTest, ADeadProcessesClientsAreDroppedAtTheNextRegistration) {
    const HWND w = make_window();
    const int32_t mine = register_window(w);
    // Five clients here take ids 2 to 6 and fill the table exactly, so a registration that did not
    // free dead slots would have to grow it.
    const kernel::StartedProcess other = start_clients(5, "window");
    EXPECT_EQ(pml().global().client_slots, 6);
    enable(3, kOidA, 1);
    enable(4, kOidA, 2);
    kill_and_reap(other);
    EXPECT_EQ(register_window(w), 2) << "the dead process's slots are free again";
    EXPECT_EQ(references(kOidA), 0);
    // Clients 3 and 4 shared one entry, so dropping both sends one request. Unlike the manager
    // window, a registering client may wait for the port and so can send it.
    EXPECT_EQ(disables(), 1) << "the registration asks the printer to disable what only the dead watched";
    EXPECT_EQ(pml().global().client_slots, 6) << "the table did not grow";
    for (int32_t id = 3; id <= 6; ++id)
        EXPECT_EQ(slot(id).port, 0u);
    PMLUnRegister(2);
    PMLUnRegister(mine);
    EXPECT_EQ(m_printer.closes(), 1);
    DestroyWindow(w);
}

} // namespace
} // namespace qvr::pml::testing
