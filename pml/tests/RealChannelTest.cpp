// Requests through a real channel: the channel manager in this process, the
// host program with the manager window, the port link library, the kernel
// host and the simulated printer on LPT1, which answers from its object
// store.

#include "mlc/Manager.h"
#include "pml/Clients.h"
#include "pml/ObjectFunctions.h"
#include "pml/TrapTable.h"
#include "pml/ValueRecords.h"
#include "port_link/PortLink.h"
#include "pml/PmlProcess.h"
#include "pml/QvrChanChannel.h"
#include "pml/RequestPath.h"
#include "pml/tests/ScriptedPrinter.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/testing/TestMachine.h"
#include "platform/user/Message.h"
#include "platform/user/Window.h"
#include "sim/ControlServer.h"
#include "sim/PmlObjectStore.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace qvr::pml::testing {
namespace {

// The OID of the model name string, which the tests read for a 17-byte answer and try to write for
// a refusal.
const Bytes kModelName = {1, 1, 3, 2};

// Fixture for one test against the real channel path: SetUp attaches this process and starts the
// host, TearDown takes them down in reverse. Tests talk to port 0 through transact(), or through
// the PML client functions after set_instance().
class PmlChannelTest : public qvr::testing::MachineTest {
protected:
    void SetUp() override {
        // The port link library and the channel manager attach here, on the
        // test's machine.
        auto link = port_link::PortLinkLibrary::attach();
        ASSERT_TRUE(link.ok()) << link.error().describe();
        auto chan = mlc::Manager::attach(nullptr);
        ASSERT_TRUE(chan.ok()) << chan.error().describe();
        auto attached = PmlProcess::attach(m_channel);
        ASSERT_TRUE(attached.ok()) << attached.error().describe();
        m_pml = std::move(attached).value();
        // The host program makes the manager window (what starting it on a
        // registration will do).
        auto host = kernel::start_process("qvrhost");
        ASSERT_TRUE(host.ok()) << host.error().describe();
        m_host = *host;
        // start_process returns while the new process is still starting up, so the shared state is
        // polled until the host has published its window. The 20 s bound turns a host that never
        // gets there into a failure instead of a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_pml->global().state != PmlManagerReady && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(m_pml->global().state, PmlManagerReady) << "the host made no manager window";
        // Opened here without a client, so that transact() has a channel even in tests that
        // register nobody.
        ASSERT_EQ(PmlOpenPortChannel(*m_pml, 0), 1);
    }
    // Also runs when SetUp stopped at a failed assertion, hence the tests for a missing m_pml and
    // an unstarted host. The channel must be closed before the wait, because that close is what
    // makes the host end.
    void TearDown() override {
        if (m_pml)
            PmlClosePortChannel(*m_pml, &m_pml->port(0), CloseMode::Force);
        // The last channel's close tells the host to end.
        if (m_host.handle != kernel::kNullHandle) {
            // After kill_host() this handle is already signalled and the wait returns at once. It
            // covers only the host that SetUp started; a test that causes a second host waits for
            // that one itself.
            auto ended = kernel::wait_for_single(m_host.handle, 20'000);
            EXPECT_TRUE(ended.ok() && ended->status == kernel::WaitStatus::Signalled) << "the host did not end";
        }
        // Attachments are dropped in the reverse of the order in which SetUp made them.
        m_pml.reset();
        mlc::Manager::detach();
        port_link::PortLinkLibrary::detach();
    }

    // Kills the host that owns the manager window, and waits for its end.
    void kill_host() {
        // The process to kill is found through the manager window, but the wait is on m_host, so
        // this works only while the window belongs to the host that SetUp started. A failed
        // assertion leaves just this function; callers wrap the call in ASSERT_NO_FATAL_FAILURE to
        // stop too.
        DWORD pid = 0;
        GetWindowThreadProcessId(m_pml->global().manager_window, &pid);
        ASSERT_NE(pid, 0u);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        auto ended = kernel::wait_for_single(m_host.handle, 20'000);
        ASSERT_TRUE(ended.ok() && ended->status == kernel::WaitStatus::Signalled);
    }

    // What one request gave: a positive result is the byte count of the value, a negative one an
    // error, for which the value is empty.
    struct Outcome {
        int32_t result;
        Bytes value;
        uint8_t type;
    };
    Outcome transact(const Bytes& r) {
        // The type starts as 0xEE, so that a call which leaves it unwritten does not pass for one
        // that set a real type.
        Outcome out{0, Bytes(1024), 0xEE};
        out.result = PmlTransact(*m_pml, &m_pml->port(0), r.data(), int32_t(r.size()), 1024, out.value.data(),
                                 &out.type);
        // Cuts the 1024-byte buffer to the answer, so that tests can compare whole vectors: 17
        // keeps 17 bytes, -6 keeps none.
        out.value.resize(out.result > 0 ? size_t(out.result) : 0);
        return out;
    }

    // Declared before m_pml, which is attached over it, and therefore destroyed after it.
    QvrChanChannel m_channel;
    std::unique_ptr<PmlProcess> m_pml;
    // TearDown takes a handle other than kNullHandle as the sign that a host was started.
    kernel::StartedProcess m_host;
};

TEST_F(PmlChannelTest, GetSetEnableAndDisableTrapOfThePrintersObjects) {
    const Outcome model = transact(request(PmlCmdGet, kModelName));
    // Two leading bytes of symbol set plus the 15 characters of the text make 17.
    EXPECT_EQ(model.result, 17);
    EXPECT_EQ(model.type, PmlTypeString);
    const std::string text = "VH Lumora Photo";
    EXPECT_EQ(model.value, concat({{0, 0}, Bytes(text.begin(), text.end())}));

    // 0xFB is -5 as a one-byte signed integer; transact() works on the wire form, so nothing is
    // widened to four bytes here.
    const Outcome set = transact(set_request(sim::pml::oid::kAlignment, PmlTypeSignedInteger, {0xFB}));
    EXPECT_EQ(set.result, 1);
    EXPECT_EQ(set.value, Bytes{0xFB}) << "the value the printer now holds";
    EXPECT_EQ(transact(request(PmlCmdGet, sim::pml::oid::kAlignment)).value, Bytes{0xFB});

    const Outcome enabled = transact(request(PmlCmdEnableTrap, sim::pml::oid::kNotResponding));
    // The answer to EnableTrap carries the object's current value, here one enumeration byte, so
    // the result is its length and not a status.
    EXPECT_EQ(enabled.result, 1);
    EXPECT_EQ(enabled.type, PmlTypeEnumeration);
    EXPECT_EQ(enabled.value, Bytes{1});
    const Bytes disable = request(PmlCmdDisableTrap, sim::pml::oid::kNotResponding);
    // The answer to DisableTrap has no value, so a capacity of 0 with null buffers is enough and
    // the result is 0 bytes.
    EXPECT_EQ(PmlTransact(*m_pml, &m_pml->port(0), disable.data(), int32_t(disable.size()), 0, nullptr, nullptr),
              0);
}

TEST_F(PmlChannelTest, ThePrintersRefusals) {
    EXPECT_EQ(transact(request(PmlCmdGet, {1, 9, 9, 9})).result, -6) << "no such object (0x83)";
    // The same object is read successfully just below, so the refusal is about writing and not
    // about the OID.
    EXPECT_EQ(transact(set_request(kModelName, PmlTypeString, {0, 0, 'x'})).result, -13) << "read-only (0x84)";
    EXPECT_EQ(transact(request(PmlCmdGet, kModelName)).result, 17) << "the port serves the next request";
}

TEST_F(PmlChannelTest, AKilledHostIsRestartedByTheNextRegistration) {
    // The PML client functions take no process argument; they work on the instance set here, which
    // must be in place before the first registration.
    PmlProcess::set_instance(m_pml.get());
    int32_t first = 0;
    ASSERT_EQ(PMLRegister(0, 0, 0, nullptr, &first), 1);
    // Kept for comparison, since the shared state names the new host's window once the restart has
    // happened.
    const HWND window = m_pml->global().manager_window;
    ASSERT_NO_FATAL_FAILURE(kill_host());

    int32_t again = 0;
    ASSERT_EQ(PMLRegister(0, 0, 0, nullptr, &again), 1) << "a new host was started";
    // Ids are handed out from 1. Getting 1 again, although the first client never unregistered,
    // shows that its slot was freed; had it survived, the new id would differ.
    EXPECT_EQ(again, 1) << "the first client ended with the channel bound to the dead host's window";
    EXPECT_EQ(m_pml->global().state, PmlManagerReady);
    EXPECT_NE(m_pml->global().manager_window, window);
    EXPECT_TRUE(IsWindow(m_pml->global().manager_window));
    EXPECT_EQ(transact(request(PmlCmdGet, kModelName)).result, 17) << "the fresh channel is answered";
    PMLUnRegister(again);
    // The last client's end closes the port's channel, and 0 stands for no channel.
    EXPECT_EQ(m_pml->port(0).channel, 0);
    // The last channel's close ends the new host too.
    DWORD pid = 0;
    GetWindowThreadProcessId(m_pml->global().manager_window, &pid);
    // TearDown knows only the killed host, so the second one is waited for here. If the process
    // can no longer be opened there is nothing to wait on and the check is passed over.
    if (auto host = kernel::open_process(pid); host.ok()) {
        auto gone = kernel::wait_for_single(*host, 20'000);
        EXPECT_TRUE(gone.ok() && gone->status == kernel::WaitStatus::Signalled) << "the new host did not end";
        [[maybe_unused]] auto c = kernel::close_handle(*host);
    }
}

// The closed events a callback client was told of, by client id.
std::vector<uint32_t> g_closed;
// The low 16 bits of lParam are the event and the high 16 bits name the client. For client 1 the
// high word is 1, the id itself, whereas the trap notice checked in PmlDoorClient.cpp carries the
// id minus 1.
void record_closed(uint32_t, uint32_t lParam) {
    if ((lParam & 0xFFFF) == PmlEventClosed)
        g_closed.push_back(lParam >> 16);
}

// The channel manager replaces a killed host at its next link start or open,
// knowing nothing of the PML channel bound to the dead manager window: the
// new host ends that channel and its clients (who are told), and the next
// registration opens a fresh channel whose requests are answered.
TEST_F(PmlChannelTest, AHostRestartedThroughTheChannelManagerEndsTheOrphanedChannelAndItsClients) {
    PmlProcess::set_instance(m_pml.get());
    // The list is a global and would otherwise keep entries from an earlier run of the test.
    g_closed.clear();
    int32_t id = 0;
    ASSERT_EQ(PMLRegister(0, 0, 0, record_closed, &id), 1);
    const HWND window = m_pml->global().manager_window;
    ASSERT_NO_FATAL_FAILURE(kill_host());

    uint16_t size = 1024, echo = 0;
    // This goes through the channel manager and not through PMLRegister, so the PML side has no
    // part in asking for the new host. The channel number arrives in echo and is needed for the
    // close at the end.
    ASSERT_EQ(MLCOpenChannel(0, 6, MlcStream, &size, &echo, 0, 0, 0, nullptr, nullptr), 1) << "a new host";
    const HWND host = mlc::Manager::instance()->global().host_window;
    EXPECT_TRUE(IsWindow(host));
    EXPECT_NE(m_pml->global().manager_window, window);
    EXPECT_TRUE(IsWindow(m_pml->global().manager_window));
    // Checked without waiting: the orphaned channel must already be gone when the open returns.
    // Only the notice to the client may come later.
    EXPECT_EQ(m_pml->port(0).channel, 0) << "the channel bound to the dead window was ended";
    // The unsigned difference stays right when the tick count wraps: a start of 0xFFFFFFF0 and a
    // present count of 0x10 give 32 ms.
    for (uint32_t start = kernel::get_tick_count(); g_closed.empty() && kernel::get_tick_count() - start < 20'000;) {
        MSG msg;
        // The callback runs out of this thread's message dispatch, so sleeping alone would never
        // fill g_closed.
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
        kernel::sleep_ms(1);
    }
    // Comparing the whole list also catches a second notice to the same client.
    EXPECT_EQ(g_closed, std::vector<uint32_t>{uint32_t(id)}) << "the client was told its channel closed";

    int32_t again = 0;
    ASSERT_EQ(PMLRegister(0, 0, 0, nullptr, &again), 1);
    // An unchanged window shows that the registration used the running host and did not start a
    // third.
    EXPECT_EQ(mlc::Manager::instance()->global().host_window, host) << "the new host stayed";
    EXPECT_EQ(transact(request(PmlCmdGet, kModelName)).result, 17) << "the fresh channel is answered";
    PMLUnRegister(again);
    // Unregistering closes the PML channel only. This second channel keeps the host alive, so both
    // must be closed before the wait for its end.
    EXPECT_EQ(MLCCloseChannel(echo), 1);
    DWORD pid = 0;
    GetWindowThreadProcessId(host, &pid);
    if (auto h = kernel::open_process(pid); h.ok()) {
        auto gone = kernel::wait_for_single(*h, 20'000);
        EXPECT_TRUE(gone.ok() && gone->status == kernel::WaitStatus::Signalled) << "the new host did not end";
        [[maybe_unused]] auto c = kernel::close_handle(*h);
    }
}


// A client whose notices come to a callback on the test's thread.
std::atomic<int> g_traps{0};
// Counts trap notices only, so a closed notice cannot satisfy wait_for_pending().
void count_trap(uint32_t, uint32_t lParam) {
    if ((lParam & 0xFFFF) == PmlEventTrap)
        ++g_traps;
}

// Adds one registered callback client of port 0 to the channel fixture, with helpers that drive
// the simulated printer, look into the shared client and trap tables, and call the object
// functions as that client.
class PmlObjectTest : public PmlChannelTest {
protected:
    void SetUp() override {
        PmlChannelTest::SetUp();
        // A failed assertion in the base SetUp returns only from that function, and m_pml may then
        // be null.
        if (HasFatalFailure())
            return;
        PmlProcess::set_instance(m_pml.get());
        // Reset before registering, so that no notice to the new client is lost from the count.
        g_traps = 0;
        ASSERT_EQ(PMLRegister(0, 0, 0, count_trap, &m_id), 1);
    }
    // The client must be unregistered while the instance is still set, and the instance cleared
    // before the base class destroys the process object it points to.
    void TearDown() override {
        if (m_id != 0)
            PMLUnRegister(m_id);
        PmlProcess::set_instance(nullptr);
        PmlChannelTest::TearDown();
    }

    static void printer(const std::string& command) {
        auto answer = sim::send_control_line("lpt1 " + command);
        ASSERT_TRUE(answer.ok()) << answer.error().describe();
        // rfind with position 0 tests for a prefix: an answer may carry more text after "ok".
        ASSERT_EQ(answer->rfind("ok", 0), 0u) << *answer;
    }
    // Dispatches this thread's messages until the client has `count`
    // pending traps and its callback has been told (watchdog: 20 s).
    void wait_for_pending(int16_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The pending count in the shared table can rise before the callback has been dispatched
        // here, so both are awaited. The callback part holds the loop only while g_traps is 0; a
        // test that wants to wait for a new notice resets it first.
        while ((client().pending < count || g_traps == 0) && std::chrono::steady_clock::now() < deadline) {
            MSG msg;
            while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
                DispatchMessage(&msg);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Exact, so more pending traps than expected fail as well as fewer.
        ASSERT_EQ(client().pending, count) << "the traps did not arrive";
    }
    PmlClient& client() {
        ClientTableLock table(*m_pml);
        // Client ids count from 1 and table slots from 0: client 1 is slot 0.
        return table.slots()[m_id - 1];
    }
    PmlTrapEntry& entry(const Bytes& oid) {
        // The OID must have a trap entry on port 0, which it gets when its notification is
        // enabled.
        const int32_t index = PmlFindTrap(oid.data(), int32_t(oid.size()), m_pml->port(0));
        EXPECT_GE(index, 0);
        return trap_entries(m_pml->port(0))[index];
    }

    struct Value {
        int32_t result;
        Bytes bytes;
        uint8_t type;
    };
    Value get(const Bytes& oid, int32_t size = 64) {
        // At least one byte is allocated, so that a size of 0 still passes a real pointer. The
        // 0xEE fill and the length of -1 make outputs that were left unwritten stand out.
        Value v{0, Bytes(size_t(std::max(size, 1)), 0xEE), 0xEE};
        int32_t length = -1;
        v.result = PMLGetObjectValue(m_id, oid.data(), int32_t(oid.size()), v.bytes.data(), size, &v.type, &length);
        v.bytes.resize(v.result > 0 ? size_t(v.result) : 0);
        if (v.result >= 0) {
            EXPECT_EQ(length, v.result);
        }
        return v;
    }
    Value read_trap(int16_t* tag) {
        Value v{0, Bytes(64, 0xEE), 0xEE};
        int32_t length = -1;
        // Unlike PMLGetObjectValue, whose result is the byte count, this returns 1 for a trap that
        // was read and 0 for none pending; the size comes only through length.
        v.result = PMLReadTrap(m_id, tag, v.bytes.data(), 64, &length, &v.type);
        v.bytes.resize(v.result == 1 ? size_t(length) : 0);
        return v;
    }

    // 0 means that no client is registered, as ids start at 1; TearDown relies on it.
    int32_t m_id = 0;
};

TEST_F(PmlObjectTest, GetAndSetThroughThePrinter) {
    const Value product = get(sim::pml::oid::kProductNumber);
    // Two bytes of symbol set and six characters. One byte less of room below is an error, because
    // a string is not cut short, while an integer is.
    EXPECT_EQ(product.result, 8);
    EXPECT_EQ(product.type, PmlTypeString);
    EXPECT_EQ(product.bytes, concat({{0, 0}, Bytes{'K', '7', '7', '0', '2', 'R'}})) << "symbol set, then the text";
    EXPECT_EQ(get(sim::pml::oid::kProductNumber, 7).result, PmlErrBufferTooSmall);
    EXPECT_EQ(get({1, 9, 9, 9}).result, PmlErrPrinterError) << "no such object";

    // -5 in the host form, four bytes with the lowest first. On the wire it is the single byte
    // 0xFB, so the round trip covers both the shortening and the sign extension.
    const Bytes minus_five = {0xFB, 0xFF, 0xFF, 0xFF};
    Bytes reply(8, 0xEE);
    int32_t reply_length = -1;
    const Bytes& alignment = sim::pml::oid::kAlignment;
    // The result is a status of 1 here; the size of the printer's answer comes back in
    // reply_length.
    EXPECT_EQ(PMLSetObjectValue(m_id, alignment.data(), int32_t(alignment.size()), minus_five.data(),
                                PmlTypeSignedInteger, 4, reply.data(), 8, &reply_length),
              1);
    EXPECT_EQ(reply_length, 4);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 4), minus_five) << "the printer's answer, sign-extended";
    const Value now = get(alignment, 4);
    EXPECT_EQ(now.result, 4);
    EXPECT_EQ(now.type, PmlTypeSignedInteger);
    EXPECT_EQ(now.bytes, minus_five);
    EXPECT_EQ(get(alignment, 1).bytes, Bytes{0xFB}) << "an integer fills min(size, 4) bytes";

    const Bytes& product_oid = sim::pml::oid::kProductNumber;
    EXPECT_EQ(PMLSetObjectValue(m_id, product_oid.data(), int32_t(product_oid.size()),
                                reinterpret_cast<const uint8_t*>("X"), PmlTypeString, 1, reply.data(), 8,
                                &reply_length),
              PmlErrRefusedObject);

    // Bad ids and arguments.
    uint8_t type = 0;
    int32_t length = 0;
    // 0 and -1 lie below the first id, and m_id + 1 is the next one, which nobody has registered.
    for (int32_t id : {0, -1, m_id + 1, 1000})
        EXPECT_EQ(PMLGetObjectValue(id, alignment.data(), 7, reply.data(), 8, &type, &length), -3) << id;
    // From here each call spoils one argument: an OID length of 13, then a capacity of 0 for the
    // read and for the reply of the write.
    EXPECT_EQ(PMLGetObjectValue(m_id, alignment.data(), 13, reply.data(), 8, &type, &length), -3);
    EXPECT_EQ(PMLGetObjectValue(m_id, alignment.data(), 7, reply.data(), 0, &type, &length), -3);
    EXPECT_EQ(PMLSetObjectValue(m_id, alignment.data(), 7, minus_five.data(), PmlTypeSignedInteger, 4, reply.data(),
                                0, &length),
              -3);
    EXPECT_EQ(PMLEnableNotification(m_id + 1, alignment.data(), 7, 1), -3);
    EXPECT_EQ(PMLDisableNotification(m_id + 1, alignment.data(), 7), -3);
    int16_t tag = 0;
    EXPECT_EQ(PMLReadTrap(m_id + 1, &tag, reply.data(), 8, &length, &type), -3);
}

TEST_F(PmlObjectTest, AWatchedObjectAnswersFromTheCacheThatItsTrapsRefresh) {
    const Bytes& hint = sim::pml::oid::kHintOn;
    ASSERT_NO_FATAL_FAILURE(printer("object " + sim::pml::format_oid(hint) + " 2"));
    int16_t tag = 0;
    // The error says that the client watches nothing; once something is watched, having no trap to
    // read gives 0 instead.
    EXPECT_EQ(read_trap(&tag).result, PmlErrNoNotification) << "nothing watched";
    EXPECT_EQ(PMLDisableNotification(m_id, hint.data(), int32_t(hint.size())), 1) << "never enabled";

    EXPECT_EQ(PMLEnableNotification(m_id, hint.data(), int32_t(hint.size()), 7), 1);
    // Enabling the same OID again succeeds but changes nothing: the registration count stays 1,
    // and the trap read later carries tag 7, not 9.
    EXPECT_EQ(PMLEnableNotification(m_id, hint.data(), int32_t(hint.size()), 9), 1);
    ASSERT_EQ(client().registrations, 1) << "one registration for one OID";
    EXPECT_EQ(entry(hint).references, 1);
    EXPECT_EQ(read_trap(&tag).result, 0) << "none pending";

    // The cache answers, not the printer: a value only the cache holds.
    {
        // The printer holds 2, so an answer of 0x55 can only have come from the cache. The length
        // check makes sure there is a byte to overwrite.
        PmlTrapEntry& cached = entry(hint);
        ASSERT_EQ(cached.value_length, 1);
        from_address<uint8_t>(cached.value)[0] = 0x55;
    }
    EXPECT_EQ(get(hint, 4).bytes, (Bytes{0x55, 0, 0, 0}));

    // A trap refreshes it and is read once, with the first tag.
    ASSERT_NO_FATAL_FAILURE(printer("object " + sim::pml::format_oid(hint) + " -3"));
    ASSERT_NO_FATAL_FAILURE(wait_for_pending(1));
    EXPECT_EQ(g_traps.load(), 1);
    const Bytes minus_three = {0xFD, 0xFF, 0xFF, 0xFF};
    // Reading the value does not use up the trap: it is still pending for the read that follows.
    EXPECT_EQ(get(hint, 4).bytes, minus_three);
    const Value trap = read_trap(&tag);
    EXPECT_EQ(trap.result, 1);
    EXPECT_EQ(tag, 7);
    EXPECT_EQ(trap.type, PmlTypeSignedInteger);
    EXPECT_EQ(trap.bytes, minus_three);
    EXPECT_EQ(read_trap(&tag).result, 0);

    // A cached value without block (its allocation failed) fails until a
    // trap brings a value, even one of the same (empty) length.
    {
        // The block and the entry that refers to it are changed together under the global mutex,
        // which is released before the next request.
        MutexHold global(m_pml->global_mutex(), kernel::kInfinite);
        PmlTrapEntry& cached = entry(hint);
        m_pml->free(cached.value);
        cached.value = 0;
        cached.value_length = 0;
    }
    EXPECT_EQ(get(hint, 4).result, PmlErrBadArgument);
    g_traps = 0;
    // Zero has an empty shortest form, so the new value has length 0 like the emptied entry. A
    // refresh that looked only for a changed length would miss it and the error would remain.
    ASSERT_NO_FATAL_FAILURE(printer("object " + sim::pml::format_oid(hint) + " 0"));
    ASSERT_NO_FATAL_FAILURE(wait_for_pending(1));
    EXPECT_EQ(get(hint, 4).bytes, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(read_trap(&tag).result, 1);
    // Brings the printer to -3 and the cache back to one byte, which the overwrite below needs;
    // after the zero there would be no byte to change.
    ASSERT_NO_FATAL_FAILURE(printer("object " + sim::pml::format_oid(hint) + " -3"));
    ASSERT_NO_FATAL_FAILURE(wait_for_pending(1));
    EXPECT_EQ(read_trap(&tag).result, 1);

    // Disabled, the printer is asked again.
    from_address<uint8_t>(entry(hint).value)[0] = 0x55;
    EXPECT_EQ(PMLDisableNotification(m_id, hint.data(), int32_t(hint.size())), 0) << "DisableTrap sent";
    // The cache was set to 0x55 just before, so -3 shows that the value came from the printer.
    EXPECT_EQ(get(hint, 4).bytes, minus_three);
    EXPECT_EQ(PMLDisableNotification(m_id, hint.data(), int32_t(hint.size())), 1);
    EXPECT_EQ(read_trap(&tag).result, PmlErrNoNotification);
}

TEST_F(PmlObjectTest, PendingTrapsAreReadInTheOrderTheyWereEnabled) {
    const Bytes& hint = sim::pml::oid::kHintOn;
    const Bytes& conditions = sim::pml::oid::kConditionBits;
    // The door starts closed, so that opening it is a change that raises a trap.
    ASSERT_NO_FATAL_FAILURE(printer("door closed"));
    ASSERT_EQ(PMLEnableNotification(m_id, hint.data(), int32_t(hint.size()), 1), 1);
    ASSERT_EQ(PMLEnableNotification(m_id, conditions.data(), int32_t(conditions.size()), 2), 1);
    // The traps are raised in the opposite order to the enabling: the door first, then the hint.
    // Reading tag 1 before tag 2 therefore shows that registration order decides, not arrival.
    ASSERT_NO_FATAL_FAILURE(printer("door open"));
    ASSERT_NO_FATAL_FAILURE(printer("object " + sim::pml::format_oid(hint) + " 4"));
    ASSERT_NO_FATAL_FAILURE(wait_for_pending(2));
    EXPECT_EQ(g_traps.load(), 1) << "told at the first pending trap only";

    int16_t tag = 0;
    Bytes small(1);
    int32_t length = 0;
    uint8_t type = 0;
    // With no room for the value the read fails before the trap is taken, so a caller can try
    // again with a larger buffer.
    EXPECT_EQ(PMLReadTrap(m_id, &tag, small.data(), 0, &length, &type), PmlErrBufferTooSmall);
    EXPECT_EQ(client().pending, 2) << "a trap that cannot be decoded stays pending";
    const Value first = read_trap(&tag);
    EXPECT_EQ(first.result, 1);
    EXPECT_EQ(tag, 1);
    EXPECT_EQ(first.bytes, (Bytes{4, 0, 0, 0}));
    const Value second = read_trap(&tag);
    EXPECT_EQ(second.result, 1);
    EXPECT_EQ(tag, 2);
    EXPECT_EQ(second.type, PmlTypeCollection);
    ASSERT_EQ(second.bytes.size(), 4u);
    EXPECT_NE(second.bytes[0] | second.bytes[1] | second.bytes[2] | second.bytes[3], 0) << "the door bit is set";
    EXPECT_EQ(read_trap(&tag).result, 0);
    ASSERT_NO_FATAL_FAILURE(printer("door closed"));
}

TEST_F(PmlObjectTest, TheInfoRecordsReadAndSetThroughThePrinter) {
    PmlOidRecord records[2] = {};
    const Bytes& alignment = sim::pml::oid::kAlignment;
    records[0].key = 1;
    records[0].header[1] = uint8_t(alignment.size());
    std::memcpy(records[0].oid, alignment.data(), alignment.size());
    records[0].item_size = 1;
    ASSERT_EQ(OidSetLengths(records), 1);

    PmlSetInfo set{};
    ASSERT_EQ(SetInfoFill(&set, PmlTypeSignedInteger), 1);
    PmlNumberValue minus_two{};
    // 0xFFFE is -2 as a 16-bit word. The bytes FE FF FF FF read back below show that it was
    // widened with its sign and not as 65534.
    SignedIntSetWord(&minus_two, 0xFFFE);
    CopySignedIntToSetInfo(&minus_two, &set);
    EXPECT_EQ(SetInfoSetOI(&set, m_id, &records[0]), 1);
    EXPECT_EQ(set.reply_length, 4);

    PmlGetInfo get{};
    ASSERT_EQ(GetInfoFill(&get, PmlTypeSignedInteger), 1);
    EXPECT_EQ(GetInfoGetOI(&get, m_id, &records[0]), 4);
    EXPECT_EQ(get.type, PmlTypeSignedInteger);
    EXPECT_EQ(Bytes(get.value, get.value + 4), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(GetInfoReadTrap(&get, m_id), PmlErrNoNotification);
    // The failed read also clears what the successful get left in the record, so an old type or
    // length is not mistaken for a trap's.
    EXPECT_EQ(get.type, PmlTypeNull);
    EXPECT_EQ(get.length, 0);
}

TEST_F(PmlObjectTest, AnotherProcessIsToldOfTheOpenedDoorAndReadsItsTrap) {
    ASSERT_NO_FATAL_FAILURE(printer("door closed"));
    // Created before the client starts, which sets the event under the same name. Manual reset
    // keeps it signalled even if it is set before the wait begins.
    auto ready = kernel::create_event("PmlTestDoorReady", kernel::Reset::Manual, kernel::InitialState::Clear);
    ASSERT_TRUE(ready.ok());
    auto started = kernel::start_process("pml_door_client");
    ASSERT_TRUE(started.ok()) << started.error().describe();
    // Waiting on the process as well ends the wait early when the client exits without getting
    // ready; that is index 1 and fails the check.
    const kernel::Handle waits[] = {ready->handle, started->handle};
    auto waited = kernel::wait_for_multiple(waits, 20'000);
    ASSERT_TRUE(waited.ok() && waited->status == kernel::WaitStatus::Signalled && waited->index == 0)
        << "the other process did not watch the door";
    // Only now, as the client must first have read the closed state and enabled its notification;
    // it checks that the door bit went from clear to set.
    ASSERT_NO_FATAL_FAILURE(printer("door open"));
    // Longer than the client's own 20 s watchdog, so that a missing notice shows up as exit code 4
    // and not as a hang.
    auto ended = kernel::wait_for_single(started->handle, 30'000);
    ASSERT_TRUE(ended.ok() && ended->status == kernel::WaitStatus::Signalled) << "watchdog: the client hangs";
    auto code = kernel::process_exit_code(started->handle);
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(*code, 0u) << "3: wrong values, 4: no notice, 2: could not start";
    ASSERT_NO_FATAL_FAILURE(printer("door closed"));
    [[maybe_unused]] auto c1 = kernel::close_handle(started->handle);
    [[maybe_unused]] auto c2 = kernel::close_handle(ready->handle);
}

} // namespace
} // namespace qvr::pml::testing
