// The protocol engine against the simulated printer's MLC side, in the
// test's process (SimLink): the link start byte for byte, the error table
// with the printer's own faults, and the resets, each ending every channel
// with its closed notice and leaving the next open a fresh link.

#include "mlc/tests/SimLink.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/testing/TestMachine.h"
#include "platform/user/User.h"
#include "qvrchan.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>

using namespace qvr;
using namespace qvr::mlc;
using namespace qvr::mlc::testing;

namespace {

constexpr uint8_t kEcho = 6;
constexpr uint8_t kPrint = 2;
constexpr UINT kNotice = 0x555;
// Replies the printer withholds time out on the machine's scale.
constexpr double kTimeScale = 20;

LRESULT plain(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProc(hwnd, message, wparam, lparam);
}

// Public: the cases of a table act on it through lambdas.
class SimEngineTest : public qvr::testing::MachineTest {
public:
    void SetUp() override {
        machine().set_time_scale(kTimeScale);
        link = std::make_unique<SimLink>();
        auto attached = Manager::attach(nullptr, SimLink::ops());
        ASSERT_TRUE(attached.ok()) << attached.error().describe();
        WNDCLASS wc{};
        wc.lpfnWndProc = plain;
        wc.lpszClassName = "SimEngineTestWindow";
        RegisterClass(&wc);
        host = CreateWindow("SimEngineTestWindow", "host", WS_OVERLAPPED, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
        owner = CreateWindow("SimEngineTestWindow", "owner", WS_OVERLAPPED, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
        ASSERT_EQ(MLCSetup(host), 1);
    }
    void TearDown() override {
        Manager::detach();
        link.reset();
        DestroyWindow(owner);
        DestroyWindow(host);
    }

    // A printer of this printer file in place of the one there was.
    void use_printer(std::string_view printer_file) {
        link.reset();
        link = std::make_unique<SimLink>(printer_file);
    }
    void command(std::string_view line) {
        const std::string answer = link->command(line);
        ASSERT_EQ(answer.rfind("error", 0), std::string::npos) << line << ": " << answer;
    }
    int32_t open(uint8_t socket, uint16_t size, MlcChannelHandle* handle, uint8_t type = MlcStream) {
        uint16_t granted = size;
        uint16_t h = 0;
        const int32_t r = MLCOpenChannel(0, socket, type, &granted, &h, owner, kNotice, socket, nullptr, nullptr);
        *handle = h;
        return r;
    }
    // The closed notices the owner was given, by user value (the socket).
    std::vector<WPARAM> closed_notices() {
        std::vector<WPARAM> out;
        MSG msg;
        while (PeekMessage(&msg, owner, 0, 0, PM_REMOVE))
            if (msg.message == kNotice && msg.lParam == MlcEventClosed)
                out.push_back(msg.wParam);
        return out;
    }
    void drop_messages() {
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        }
    }
    // Runs `step` on a thread of its own; a step still running after the
    // watchdog fails the test (the engine waited for ever).
    static bool bounded(const std::function<void()>& step, std::chrono::seconds watchdog = std::chrono::seconds(30)) {
        auto done = std::async(std::launch::async, step);
        if (done.wait_for(watchdog) == std::future_status::ready)
            return true;
        ADD_FAILURE() << "the engine still waits after " << watchdog.count() << " s";
        std::abort(); // the step cannot be stopped; ctest reports the crash
    }

    std::unique_ptr<SimLink> link;
    HWND host = 0;
    HWND owner = 0;
};

} // namespace

TEST_F(SimEngineTest, LinkStartIsExactOnTheWireAndFollowsTheCommandSetRule) {
    struct Case {
        const char* device_id;
        int32_t result;
    };
    const Case cases[] = {
        {"MFG:VH;MDL:Lumora Photo;CMD:PJL,MLC,PCL;CLS:PRINTER;", 1},
        {"MFG:VH;CMD:PCL,PML,MLC;", 1},               // three items, MLC last
        {"MFG:VH;COMMAND SET:MLC;MDL:Lumora;", 1},
        {"MFG:VH;MDL:Lumora;CMD:PJL,PCL;", MlcErrorLinkStart},
        {"mfg:VH;cmd:MLC;", MlcErrorLinkStart},        // the key's case counts
        {"MFG:VH;Cmd:MLC;", MlcErrorLinkStart},
        {"MFG:VH;CMD:PCL;COMMAND SET:MLC;", MlcErrorLinkStart}, // the first key decides
        {"MFG:VH;CMD:MLCX,PCL;", MlcErrorLinkStart},
    };
    for (const Case& c : cases) {
        use_printer(std::string("[printer]\ndevice_id = ") + c.device_id + "\n");
        MlcChannelHandle h = 0;
        EXPECT_EQ(open(kEcho, 1024, &h), c.result) << c.device_id;
        if (c.result != 1) {
            EXPECT_FALSE(link->port_open()) << c.device_id;
            EXPECT_TRUE(link->sent(0).empty() && link->sent(0x4D).empty()) << c.device_id << ": nothing sent";
            EXPECT_EQ(link->opens(), 1) << c.device_id;
            continue;
        }
        // One 0x00 on channel 0, then on 0x4D: Init, ConfigSocket, Open.
        EXPECT_EQ(link->sent(0), Bytes{0x00}) << c.device_id;
        const auto sent = link->packets();
        ASSERT_EQ(sent.size(), 3u) << c.device_id;
        EXPECT_EQ(sent[0], (Bytes{0, 0, 0, 8, 0, 0, 0x00, 0x03}));
        EXPECT_EQ(sent[1], (Bytes{0, 0, 0, 13, 0, 0, 0x07, kEcho, 0x10, 0x00, 0x04, 0x06, 0x00}));
        const uint8_t hs = uint8_t(h & 0xFF);
        ASSERT_EQ(sent[2].size(), 11u);
        EXPECT_EQ(Bytes(sent[2].begin(), sent[2].begin() + 9), (Bytes{0, 0, 0, 11, 0, 0, 0x01, hs, kEcho}));
        const uint16_t offered = uint16_t(sent[2][9] << 8 | sent[2][10]);
        EXPECT_EQ(offered, 1) << "a 1024-byte ring holds one packet of the printer's 1024-byte payload";
        // What came back, in order: the byte layer's echo of the start byte
        // (drained), then the replies to Init, ConfigSocket and Open.
        const Bytes& got = link->received();
        ASSERT_GE(got.size(), 1u + 9u + 13u + 10u);
        EXPECT_EQ(got[0], 0x00);
        EXPECT_EQ(Bytes(got.begin() + 1, got.begin() + 10), (Bytes{0, 0, 0, 9, 0, 0, 0x80, 0, 3}));
        EXPECT_EQ(Bytes(got.begin() + 10, got.begin() + 23),
                  (Bytes{0, 0, 0, 13, 0, 0, 0x87, 0, 0x10, 0x00, 0x04, 0x06, 0x00}));
        EXPECT_EQ(Bytes(got.begin() + 23, got.begin() + 31), (Bytes{0, 0, 0, 10, 0, 0, 0x81, 0}));
        EXPECT_EQ(Manager::instance()->port(0).link_up, 1u);
        EXPECT_TRUE(link->printer().mlc.link_up());
        // The last close sends Exit and closes the port.
        link->forget();
        EXPECT_EQ(MLCCloseChannel(h), 1);
        const auto closing = link->packets();
        ASSERT_EQ(closing.size(), 2u);
        EXPECT_EQ(closing[0], (Bytes{0, 0, 0, 9, 0, 0, 0x02, hs, kEcho}));
        EXPECT_EQ(closing[1], (Bytes{0, 0, 0, 7, 0, 0, 0x08}));
        EXPECT_FALSE(link->port_open());
    }
}

// Each fault of the error table, made by the simulated printer (or put on the
// wire raw where the printer would never send it): the host's Error packet
// with its code, the port closed, every channel gone.
TEST_F(SimEngineTest, EachProtocolFaultDrawsItsErrorCodeAndAReset) {
    struct Case {
        const char* what;
        const char* before_open; // a qvrsim command, or none
        std::function<void(SimEngineTest&, MlcChannelHandle)> after_open; // with the channel open
        uint8_t code;
        int32_t open_result;
    };
    auto cmd = [](const char* line) {
        return [line](SimEngineTest& t, MlcChannelHandle) { t.command(line); };
    };
    const Case cases[] = {
        {"ConfigSocket reply of the wrong length", "mlc fault 0x07 wrong-length", nullptr, 0, MlcErrorSocket},
        {"Open reply of the wrong length", "mlc fault 0x01 wrong-length", nullptr, 0, MlcErrorOpen},
        {"another command's reply", "mlc fault 0x07 wrong-command", nullptr, 2, MlcErrorSocket},
        {"ConfigSocket reply that never comes", "mlc fault 0x07 never", nullptr, 6, MlcErrorSocket},
        {"ConfigSocket reply cut short", "mlc fault 0x07 cut-short", nullptr, 6, MlcErrorSocket},
        {"ConfigSocket reply after its time-out", "mlc fault 0x07 late 2000", nullptr, 6, MlcErrorSocket},
        {"credit past 0xFFFF", nullptr, cmd("mlc credit 6 65535"), 3, 1},
        {"credit for a host socket with no channel",
         nullptr, [](SimEngineTest& t, MlcChannelHandle) { t.link->inject(mlc_packet({0x03, 0x9A, kEcho, 0, 1})); }, 7, 1},
        {"data for a host socket with no channel",
         nullptr, [](SimEngineTest& t, MlcChannelHandle) { t.link->inject(mlc_packet({1, 2}, 0x9A, kEcho)); }, 7, 1},
        {"data payload over the socket's",
         nullptr,
         [](SimEngineTest& t, MlcChannelHandle h) { t.link->inject(mlc_packet(Bytes(1025, 1), uint8_t(h & 0xFF), kEcho)); },
         5, 1},
        {"transaction payload over 64",
         nullptr, [](SimEngineTest& t, MlcChannelHandle) { t.link->inject(mlc_packet(Bytes(65, 0x03))); }, 5, 1},
        {"header length below the header",
         nullptr, [](SimEngineTest& t, MlcChannelHandle) { t.link->inject({0, 0, 0, 4, 0, 0}); }, 0, 1},
        {"header cut short",
         nullptr, [](SimEngineTest& t, MlcChannelHandle h) { t.link->inject({uint8_t(h & 0xFF), kEcho, 0}); }, 6, 1},
    };
    for (const Case& c : cases) {
        use_printer("");
        if (c.before_open)
            command(c.before_open);
        MlcChannelHandle h = 0;
        int32_t result = 0;
        ASSERT_TRUE(bounded([&] { result = open(kEcho, 1024, &h); }));
        ASSERT_EQ(result, c.open_result) << c.what;
        if (c.after_open) {
            c.after_open(*this, h);
            ASSERT_TRUE(bounded([&] {
                for (int i = 0; i < 20 && link->port_open(); ++i)
                    MLCPollChannels(0);
            }));
        }
        EXPECT_EQ(link->errors(), Bytes{c.code}) << c.what;
        EXPECT_FALSE(link->port_open()) << c.what;
        EXPECT_EQ(Manager::instance()->port(0).link_up, 0u) << c.what;
        EXPECT_EQ(Manager::instance()->global().channels_open, 0) << c.what;
        if (c.after_open) {
            EXPECT_EQ(MLCRead(h, nullptr, 0, 0, 0), MlcErrorNotOpen) << c.what;
            EXPECT_EQ(closed_notices(), std::vector<WPARAM>{kEcho}) << c.what;
        }
        drop_messages();
    }
}

// A reply late but within its time-out is taken.
TEST_F(SimEngineTest, AReplyLateWithinItsTimeOutIsTaken) {
    command("mlc fault 0x01 late 50");
    MlcChannelHandle h = 0;
    ASSERT_TRUE(bounded([&] { EXPECT_EQ(open(kEcho, 1024, &h), 1); }));
    EXPECT_TRUE(link->errors().empty());
    EXPECT_EQ(MLCCloseChannel(h), 1);
}

// A printer whose print buffer is full withholds credit: writes give 0
// without error (no fault, no reset) and go on once it takes bytes again.
TEST_F(SimEngineTest, WritesWithoutCreditGiveZeroAndGoOnWhenTheCreditComes) {
    use_printer("[mlc]\nprint_buffer_packets = 1\n");
    command("paper-out on");
    MlcChannelHandle h = 0;
    ASSERT_EQ(open(kPrint, 4096, &h), 1);
    const Bytes data(100, 0x42);
    size_t accepted = 0;
    int zeros = 0;
    ASSERT_TRUE(bounded([&] {
        for (int i = 0; i < 20; ++i) {
            const int32_t w = MLCWrite(h, data.data(), 100, 0, 0);
            ASSERT_GE(w, 0);
            accepted += size_t(w);
            zeros += w == 0;
            MLCPollChannels(0);
        }
    }));
    EXPECT_GE(zeros, 15) << "the printer's buffer holds a packet or two";
    EXPECT_TRUE(link->errors().empty());
    EXPECT_EQ(Manager::instance()->port(0).link_up, 1u);
    command("paper-out off");
    ASSERT_TRUE(bounded([&] {
        for (int i = 0; i < 2000 && accepted < 2000; ++i) {
            const int32_t w = MLCWrite(h, data.data(), 100, 0, 0);
            ASSERT_GE(w, 0);
            accepted += size_t(w);
            MLCPollChannels(0);
        }
    }));
    EXPECT_GE(accepted, 2000u);
    EXPECT_TRUE(link->errors().empty());
    EXPECT_EQ(MLCCloseChannel(h), 1);
    EXPECT_EQ(link->printer().kept.bytes().size(), accepted);
}

// A printer command while the link is not up yet: the Init reply is still
// awaited when the printer's Credit comes.
TEST_F(SimEngineTest, APrinterCommandBeforeTheLinkIsUpDrawsError4) {
    link->before_read = [](SimLink& l) {
        if (l.sent(0x4D).empty())
            return false; // the link start's drain
        l.inject(mlc_packet({0x03, 0x80, kEcho, 0, 1}));
        return true;
    };
    MlcChannelHandle h = 0;
    ASSERT_TRUE(bounded([&] { EXPECT_EQ(open(kEcho, 1024, &h), MlcErrorLinkStart); }));
    EXPECT_EQ(link->errors(), Bytes{4});
    EXPECT_FALSE(link->port_open());
    // The next open starts a fresh link on the same printer.
    ASSERT_EQ(open(kEcho, 1024, &h), 1);
    EXPECT_EQ(link->opens(), 2);
    EXPECT_EQ(MLCCloseChannel(h), 1);
}

// The printer's own commands through the simulated printer: a debit takes
// what there is and is answered 0x86; a credit request is answered with none.
TEST_F(SimEngineTest, ThePrintersCommandsAreAnsweredAsTheSimulatedPrinterExpects) {
    MlcChannelHandle h = 0;
    ASSERT_EQ(open(kEcho, 1024, &h), 1);
    const auto& mlc = link->printer().mlc;
    const uint32_t debits = mlc.answers(0x86), requests = mlc.answers(0x84), credits = mlc.answers(0x83);
    command("mlc debit 6 1");
    command("mlc credit-request 6");
    command("mlc credit 6 2");
    for (int i = 0; i < 6; ++i)
        MLCPollChannels(0);
    EXPECT_EQ(mlc.answers(0x86), debits + 1);
    EXPECT_EQ(mlc.answers(0x84), requests + 1);
    EXPECT_EQ(mlc.answers(0x83), credits + 1);
    EXPECT_TRUE(link->errors().empty());
    EXPECT_EQ(Manager::instance()->port(0).link_up, 1u);
    // The channel still works: an echo comes back byte for byte.
    const Bytes data{1, 2, 3, 4, 5};
    int32_t w = 0;
    for (int i = 0; i < 50 && w == 0; ++i) {
        w = MLCWrite(h, data.data(), 5, 0, 0);
        MLCPollChannels(0);
    }
    ASSERT_EQ(w, 5);
    Bytes back;
    for (int i = 0; i < 50 && back.size() < 5; ++i) {
        MLCPollChannels(0);
        uint8_t buffer[16];
        const int32_t r = MLCRead(h, buffer, sizeof buffer, 0, 0);
        ASSERT_GE(r, 0);
        back.insert(back.end(), buffer, buffer + r);
    }
    EXPECT_EQ(back, data);
    EXPECT_EQ(MLCCloseChannel(h), 1);
}

// A link reset, however it comes, ends every channel with its closed notice,
// closes the port and waits for nothing; the next open starts a fresh link.
TEST_F(SimEngineTest, EveryResetEndsEachChannelAndTheNextOpenStartsAFreshLink) {
    struct Case {
        const char* what;
        std::function<void(SimEngineTest&, MlcChannelHandle echo)> fault;
    };
    const Case cases[] = {
        {"a printer that stops answering in the middle of a transfer",
         [](SimEngineTest& t, MlcChannelHandle echo) {
             const Bytes data(20000, 0x5A);
             size_t written = 0;
             bool silenced = false;
             for (int i = 0; i < 100000 && t.link->port_open(); ++i) {
                 if (written >= 4000 && !silenced) {
                     t.command("not-responding on");
                     silenced = true;
                 }
                 const int32_t w = MLCWrite(echo, data.data() + written, int32_t(data.size() - written), 0, 0);
                 if (w < 0)
                     break;
                 written += size_t(w);
                 MLCPollChannels(0);
                 uint8_t buffer[2048];
                 MLCRead(echo, buffer, sizeof buffer, 0, 0);
             }
         }},
        {"an Error packet from the printer",
         [](SimEngineTest& t, MlcChannelHandle) {
             t.command("mlc error 4");
             for (int i = 0; i < 10 && t.link->port_open(); ++i)
                 MLCPollChannels(0);
         }},
        {"a failed ping",
         [](SimEngineTest& t, MlcChannelHandle) {
             t.command("not-responding on");
             for (int i = 0; i < 20 && t.link->port_open(); ++i)
                 MLCPollChannels(1);
         }},
    };
    for (const Case& c : cases) {
        use_printer("");
        MlcChannelHandle echo = 0, print = 0;
        ASSERT_EQ(open(kEcho, 1024, &echo), 1) << c.what;
        ASSERT_EQ(open(kPrint, 4096, &print), 1) << c.what;
        drop_messages();
        ASSERT_TRUE(bounded([&] { c.fault(*this, echo); })) << c.what;
        EXPECT_FALSE(link->port_open()) << c.what;
        auto closed = closed_notices();
        std::sort(closed.begin(), closed.end());
        EXPECT_EQ(closed, (std::vector<WPARAM>{kPrint, kEcho})) << c.what;
        EXPECT_EQ(MLCRead(echo, nullptr, 0, 0, 0), MlcErrorNotOpen) << c.what;
        EXPECT_EQ(MLCWrite(print, nullptr, 0, 0, 0), MlcErrorNotOpen) << c.what;
        EXPECT_EQ(Manager::instance()->global().channels_open, 0) << c.what;
        // The printer answers again: a fresh link, Init first.
        command("not-responding off");
        link->forget();
        ASSERT_TRUE(bounded([&] { EXPECT_EQ(open(kEcho, 1024, &echo), 1) << c.what; }));
        EXPECT_EQ(link->opens(), 2) << c.what;
        EXPECT_EQ(link->sent(0), Bytes{0x00}) << c.what;
        ASSERT_FALSE(link->packets().empty()) << c.what;
        EXPECT_EQ(link->packets()[0], (Bytes{0, 0, 0, 8, 0, 0, 0x00, 0x03})) << c.what;
        EXPECT_EQ(MLCCloseChannel(echo), 1) << c.what;
        drop_messages();
    }
}

namespace {

// 20 s of real time, in machine milliseconds (what waits take).
constexpr uint32_t kWatchdogMs = uint32_t(20000 * kTimeScale);

// A window of another process (qvrchan_client's "window" step) and the
// notices it was given, one "wParam lParam" line each.
struct ForeignOwner {
    explicit ForeignOwner(const std::filesystem::path& dir, const std::string& name)
        : file(dir / name), event_name("ForeignOwner." + name) {
        auto event = kernel::create_event(event_name, kernel::Reset::Auto, kernel::InitialState::Clear);
        EXPECT_TRUE(event.ok());
        noticed = event.ok() ? event->handle : kernel::kNullHandle;
        auto started = kernel::start_process(QVR_CHAN_CLIENT, std::vector<std::string>{"window", file.string(), event_name});
        EXPECT_TRUE(started.ok());
        if (started.ok())
            process = *started;
        if (wait_noticed()) {
            std::ifstream in(file);
            unsigned h = 0;
            in >> h;
            window = HWND(h);
        }
    }
    ~ForeignOwner() {
        if (process.id)
            kill();
        [[maybe_unused]] auto c = kernel::close_handle(noticed);
    }
    bool wait_noticed() {
        auto w = kernel::wait_for_single(noticed, kWatchdogMs);
        return w.ok() && w->status == kernel::WaitStatus::Signalled;
    }
    std::vector<std::string> notices() const {
        std::vector<std::string> out;
        std::ifstream in(file.string() + ".notices");
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    // Waits (bounded) until the notice `line` has come.
    bool wait_for(const std::string& line) {
        for (;;) {
            const auto got = notices();
            if (std::find(got.begin(), got.end(), line) != got.end())
                return true;
            if (!wait_noticed())
                return false;
        }
    }
    uint32_t exit_code() {
        auto w = kernel::wait_for_single(process.handle, kWatchdogMs);
        if (!w.ok() || w->status == kernel::WaitStatus::TimedOut)
            return 999;
        auto code = kernel::process_exit_code(process.handle);
        process.id = 0;
        return code.ok() ? *code : 998;
    }
    void kill() {
        ::kill(pid_t(process.id), SIGKILL);
        [[maybe_unused]] auto w = kernel::wait_for_single(process.handle, kWatchdogMs);
        process.id = 0;
    }

    std::filesystem::path file;
    std::string event_name;
    kernel::Handle noticed = kernel::kNullHandle;
    kernel::StartedProcess process;
    HWND window = 0;
};

std::string notice(WPARAM user, uint32_t lparam) { return std::to_string(user) + " " + std::to_string(lparam); }

} // namespace

// Notices are posted to an owner window of another process, with their
// lParam forms; a window whose process died is passed over, and the channel
// and the link go on as before.
TEST_F(SimEngineTest, NoticesReachAWindowOfAnotherProcessAndPassOverADeadOne) {
    ForeignOwner other(machine_root(), "other");
    ASSERT_NE(other.window, 0u) << std::filesystem::exists(other.file) << " code " << other.exit_code();
    uint16_t size = 1024, h = 0;
    ASSERT_EQ(MLCOpenChannel(0, kEcho, MlcStream, &size, &h, other.window, kNotice, 42, nullptr, nullptr), 1);
    EXPECT_TRUE(other.wait_for(notice(42, MlcEventCredit))) << "the open's credit";
    ASSERT_EQ(MLCRead(h, nullptr, 0, 0, 0), 0);
    const Bytes data{9, 8, 7, 6, 5};
    ASSERT_EQ(MLCWrite(h, data.data(), 5, 0, 0), 5);
    for (int i = 0; i < 20 && MLCRead(h, nullptr, 0, 0, 0) == 0; ++i)
        MLCPollChannels(0);
    EXPECT_TRUE(other.wait_for(notice(42, 5u << 16 | MlcEventData)));
    // A reset: the closed notice, after which the owner's process ends.
    command("mlc error 4");
    for (int i = 0; i < 10 && link->port_open(); ++i)
        MLCPollChannels(0);
    EXPECT_TRUE(other.wait_for(notice(42, MlcEventClosed)));
    EXPECT_EQ(other.exit_code(), 0u);

    // The owner's process dies with the channel open: what the printer sends
    // still lands in the ring, and the reset's notice is dropped.
    ForeignOwner dead(machine_root(), "dead");
    ASSERT_NE(dead.window, 0u);
    ASSERT_EQ(MLCOpenChannel(0, kEcho, MlcStream, &size, &h, dead.window, kNotice, 43, nullptr, nullptr), 1);
    ASSERT_EQ(MLCRead(h, nullptr, 0, 0, 0), 0);
    dead.kill();
    EXPECT_FALSE(IsWindow(dead.window));
    ASSERT_EQ(MLCWrite(h, data.data(), 5, 0, 0), 5);
    int32_t waiting = 0;
    for (int i = 0; i < 20 && waiting == 0; ++i) {
        MLCPollChannels(0);
        waiting = MLCRead(h, nullptr, 0, 0, 0);
    }
    EXPECT_EQ(waiting, 5);
    uint8_t back[8] = {};
    EXPECT_EQ(MLCRead(h, back, sizeof back, 0, 0), 5);
    EXPECT_EQ(Bytes(back, back + 5), data);
    command("mlc error 4");
    ASSERT_TRUE(bounded([&] {
        for (int i = 0; i < 10 && link->port_open(); ++i)
            MLCPollChannels(0);
    }));
    EXPECT_FALSE(link->port_open());
    EXPECT_EQ(MLCRead(h, nullptr, 0, 0, 0), MlcErrorNotOpen);
}
