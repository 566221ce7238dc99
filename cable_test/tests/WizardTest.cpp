// The troubleshooting wizard on the offscreen screen, driven as a person
// would: a script waits for each step's message, saves what the person sees
// (kept in $QVR_SCREEN_PNG_DIR when set) and presses a button or a key.
// With the simulated printer on LPT1 the looking and testing steps run the
// real tests; the walk through the graph runs without a printer.

#include "cable_test/CableTestDlg.h"
#include "cable_test/tests/CableSimFixture.h"
#include "platform/controls/Input.h"
#include "platform/framework/App.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Wait.h"
#include "platform/screen/Screen.h"

#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qvr::cable::testing {
namespace {

// Real time: the machine may run on a time scale.
constexpr auto kWatchdog = std::chrono::seconds(90);

enum class Press { Ok, Cancel, Enter, Nothing };

// One step of the script: wait for the message (string id), look, then press.
struct Step {
    int message;
    Press press;
    const char* png = nullptr; // saved when set
    std::function<void(CCableTestDlg&)> check = {};
    // The step acts once this holds too.
    std::function<bool(const CCableTestDlg&)> when = {};
};

// Hands the script the thread timer's ticks from inside the modal loop.
class ScriptApp : public CWinApp {
public:
    std::function<void()> on_tick;
    UINT timer = 0;
    BOOL PreTranslateMessage(MSG* msg) override {
        if (msg->hwnd == 0 && msg->message == WM_TIMER && msg->wParam == timer && on_tick) {
            on_tick();
            return TRUE;
        }
        return CWinApp::PreTranslateMessage(msg);
    }
};

std::string message_text(HWND dialog) {
    char text[1024] = {};
    GetDlgItemText(dialog, IDC_MESSAGE, text, sizeof text);
    return text;
}

class WizardTest : public CableSimTest {
protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        screen = qvr::screen::Screen::open();
        ASSERT_TRUE(screen) << "Qt's offscreen platform is part of qt6-base";
    }
    void TearDown() override { screen.reset(); }

    // Runs the wizard modally through the steps; the dialog's result.
    int run(const CableLink& cable, uint8_t mode, std::vector<Step> steps) {
        ScriptApp app;
        CCableTestDlg dialog(cable, 0, mode);
        app.m_pMainWnd = &dialog;
        size_t next = 0;
        const auto start = std::chrono::steady_clock::now();
        app.timer = SetTimer(0, 0, 20, nullptr);
        app.on_tick = [&] {
            const HWND d = dialog.m_hWnd;
            if (!d || !IsWindowVisible(d))
                return;
            if (std::chrono::steady_clock::now() - start > kWatchdog) {
                ADD_FAILURE() << "the wizard did not reach step " << next << " (message "
                              << (next < steps.size() ? steps[next].message : 0) << ")";
                ::EndDialog(d, -2);
                return;
            }
            if (next >= steps.size() || message_text(d) != AfxLoadString(UINT(steps[next].message)) ||
                (steps[next].when && !steps[next].when(dialog)))
                return;
            const Step& step = steps[next++];
            screen->sync();
            if (step.png)
                shoot(d, step.png);
            if (step.check)
                step.check(dialog);
            switch (step.press) {
            case Press::Ok: qvr::controls::input::click(::GetDlgItem(d, IDOK)); break;
            case Press::Cancel: qvr::controls::input::click(::GetDlgItem(d, IDCANCEL)); break;
            case Press::Enter:
                ::SetFocus(d);
                qvr::controls::input::press_key(VK_RETURN);
                break;
            case Press::Nothing: break;
            }
        };
        const int result = dialog.DoModal();
        KillTimer(0, app.timer);
        app.m_pMainWnd = nullptr;
        EXPECT_EQ(next, steps.size()) << "steps taken";
        loopbacks = dialog.loopbacks_started();
        return result;
    }

    void shoot(HWND window, const char* name) {
        const auto png = machine_root() / name;
        ASSERT_TRUE(screen->save_png(window, png));
        QImage shot(QString::fromStdString(png.string()));
        ASSERT_FALSE(shot.isNull());
        EXPECT_GT(shot.width(), 200);
        if (const char* keep = std::getenv("QVR_SCREEN_PNG_DIR"))
            std::filesystem::copy_file(png, std::filesystem::path(keep) / name,
                                       std::filesystem::copy_options::overwrite_existing);
    }

    std::unique_ptr<qvr::screen::Screen> screen;
    int loopbacks = 0;
};

void expect_progress_shown(CCableTestDlg& dialog) {
    EXPECT_TRUE(IsWindowVisible(::GetDlgItem(dialog.m_hWnd, IDC_PROGRESS)));
    EXPECT_FALSE(IsWindowVisible(::GetDlgItem(dialog.m_hWnd, IDOK))) << "button 1 is hidden";
}

// Started by the toolbox (mode 1), the printer answering: both tests pass.
// Enter in the looking and the testing step does nothing: one loopback runs.
TEST_F(WizardTest, FromTheToolboxBothTestsPassAndTheWizardEndsComplete) {
    const CableLink& cable = link();
    const int result = run(cable, 1,
                           {
                               {40, Press::Ok, "cable-test-1-ready.png"},
                               {13, Press::Enter, "cable-test-2-looking.png", expect_progress_shown},
                               {37, Press::Enter, "cable-test-3-testing.png", expect_progress_shown},
                               {31, Press::Ok, "cable-test-4-complete.png",
                                [](CCableTestDlg& d) {
                                    EXPECT_FALSE(d.worker_running());
                                    char caption[64] = {};
                                    GetWindowText(::GetDlgItem(d.m_hWnd, IDOK), caption, sizeof caption);
                                    EXPECT_STREQ(caption, "Cable Test complete!");
                                    EXPECT_FALSE(IsWindowVisible(::GetDlgItem(d.m_hWnd, IDCANCEL)));
                                }},
                           });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(loopbacks, 1);
    EXPECT_NE(driver_value("AvgRate"), "(none)");
    EXPECT_NE(driver_value("Compression"), "(none)");
    EXPECT_NE(driver_value("AvgBackRate"), "(none)");
}

// Through the switchbox's steps: with the switchbox taken out the printer
// answers and both tests pass, which blames the switchbox or its cable.
TEST_F(WizardTest, WithoutTheSwitchboxBothTestsPassAndTheWizardSaysSo) {
    const int result = run(link(), 0,
                           {
                               {43, Press::Ok},
                               {1, Press::Ok, "cable-test-12-resolve.png"},
                               {7, Press::Ok},
                               {16, Press::Ok},
                               {19, Press::Ok, "cable-test-13-unplug-switchbox.png"},
                               {10, Press::Ok},
                               {13, Press::Nothing},
                               {37, Press::Nothing},
                               {22, Press::Ok, "cable-test-14-switchbox-blamed.png"},
                           });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(loopbacks, 1);
    EXPECT_NE(driver_value("AvgBackRate"), "(none)");
}

// An offline printer is not found: looking polls once a second and gives up
// at its 62nd tick, on "unable to connect"; Exit leads out.
TEST_F(WizardTest, AfterAFailedSilentTestAnOfflinePrinterLeadsToUnableToConnect) {
    machine().set_time_scale(20);
    qvrsim("offline on");
    const int result = run(link(), 0,
                           {
                               {43, Press::Ok, "cable-test-5-not-connected.png"},
                               {1, Press::Ok},
                               {7, Press::Ok, "cable-test-6-turn-off.png"},
                               {16, Press::Cancel, "cable-test-7-switchbox.png"},
                               {28, Press::Ok, "cable-test-8-box-cable.png"},
                               {10, Press::Ok, "cable-test-9-turn-on.png"},
                               {13, Press::Nothing},
                               {25, Press::Cancel, "cable-test-10-unable.png"},
                               {4, Press::Ok, "cable-test-11-exit.png"},
                           });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(loopbacks, 0);
    EXPECT_EQ(driver_value("AvgRate"), "(none)");
}

// Stop in the middle of the loopback (an echo that never comes): the worker
// ends, the step moves on to its failure, and nothing is recorded.
TEST_F(WizardTest, StopInTheMiddleOfTheTestEndsIt) {
    machine().set_time_scale(3);
    qvrsim("mlc loopback silent");
    const int result = run(link(), 1,
                           {
                               {40, Press::Ok},
                               {13, Press::Nothing},
                               {37, Press::Cancel, nullptr, [](CCableTestDlg& d) { EXPECT_TRUE(d.worker_running()); }},
                               {43, Press::Cancel, nullptr, [](CCableTestDlg& d) { EXPECT_FALSE(d.worker_running()); }},
                               {46, Press::Cancel, "cable-test-15-connect-box-cable.png"},
                               {4, Press::Ok},
                           });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(loopbacks, 1);
    EXPECT_EQ(driver_value("AvgBackRate"), "(none)");
}


// A printer that stops taking the job gives no credit: while the forward
// test waits for it the wizard answers, and "Stop looking" ends the test.
TEST_F(WizardTest, StopLookingEndsAForwardTestThatWaitsForCredit) {
    qvrsim("door open");
    const int result = run(link(), 1,
                           {
                               {40, Press::Ok},
                               {13, Press::Cancel, nullptr, {}, [](const CCableTestDlg& d) { return d.forward_running(); }},
                               {43, Press::Cancel,  nullptr,
                                [](CCableTestDlg& d) {
                                    EXPECT_EQ(int(d.last_forward_result()), kStopped);
                                    EXPECT_FALSE(d.forward_running());
                                }},
                               {46, Press::Cancel},
                               {4, Press::Ok},
                           });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(loopbacks, 0);
    EXPECT_EQ(driver_value("AvgRate"), "(none)");
}

// A port that never opens: the walk through the graph by the buttons alone.
int32_t no_port(const char*, int32_t) { return -1; }

class WizardWalkTest : public WizardTest {
protected:
    // The dialog made modeless, as its buttons move it.
    void click(CCableTestDlg& d, int button) { ::SendMessage(d.m_hWnd, WM_COMMAND, MAKEWPARAM(WORD(button), BN_CLICKED), 0); }
    static int at(const CCableTestDlg& d) { return d.tree().current() ? d.tree().current()->id : -1; }
    CableLink cable = [] {
        CableLink l;
        l.open_comm = no_port;
        return l;
    }();
};

TEST_F(WizardWalkTest, TheButtonsFollowTheStepsBranchesAndHelpComesBack) {
    CCableTestDlg d(cable, 0, 0);
    ASSERT_TRUE(d.Create(IDD_CABLETEST));
    EXPECT_EQ(at(d), 1) << "mode 0 opens on message 43";
    EXPECT_EQ(d.tree().message_text(), AfxLoadString(43));
    struct Move {
        int button, to;
    };
    // Yes, Yes, Continue, Yes (a switchbox), Help, Continue, Continue, Continue (looking), Stop looking, Exit.
    const Move moves[] = {{IDOK, 5},  {IDOK, 2},  {IDOK, 4},  {IDOK, 10},     {IDCANCEL, 18},
                          {IDOK, 10}, {IDOK, 11}, {IDOK, 12}, {IDCANCEL, 13}, {IDCANCEL, 16}};
    for (const Move& m : moves) {
        click(d, m.button);
        EXPECT_EQ(at(d), m.to);
        if (m.to == 18) {
            ShowWindow(d.m_hWnd, SW_SHOWNORMAL);
            // The picture paints itself when its WM_PAINT is taken.
            MSG msg;
            while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
                DispatchMessage(&msg);
            screen->sync();
            shoot(d.m_hWnd, "cable-test-16-connectors.png");
        }
    }
    EXPECT_EQ(d.tree().message_text(), AfxLoadString(4));
    click(d, IDOK);
    EXPECT_FALSE(d.tree().root()) << "Exit has no branch: the graph is freed";
    d.DestroyWindow();
}

// Two ring steps of a testing step: the same message, the next picture. The
// message control is set only when the message changes, so a text put there
// stays; the picture taken out is deleted.
TEST_F(WizardWalkTest, StepsWithTheSameMessageChangeOnlyThePicture) {
    CCableTestDlg d(cable, 0, 1);
    ASSERT_TRUE(d.Create(IDD_CABLETEST));
    WizardTree ring;
    ring.SetDialog(d.m_hWnd, nullptr);
    ring.AddEdge(0, 0, 20, IDS_TESTING, 142);
    ring.AddEdge(20, 0, 21, IDS_TESTING, 143);
    ring.AddEdge(21, 0, 20, 0, 0);
    const HWND picture = ::GetDlgItem(d.m_hWnd, IDC_PICTURE);
    ASSERT_EQ(ring.Go(0), 1);
    const HGDIOBJ first = qvr::controls::static_image(picture);
    EXPECT_TRUE(first);
    EXPECT_EQ(message_text(d.m_hWnd), AfxLoadString(IDS_TESTING));
    SetDlgItemText(d.m_hWnd, IDC_MESSAGE, "marker");
    ASSERT_EQ(ring.Go(0), 1);
    EXPECT_EQ(message_text(d.m_hWnd), "marker");
    EXPECT_NE(qvr::controls::static_image(picture), first);
    BITMAP bm{};
    EXPECT_EQ(GetObject(first, sizeof bm, &bm), 0) << "the picture taken out is deleted";
    EXPECT_EQ(ring.Go(0), 1);
    EXPECT_EQ(ring.current()->id, 20) << "round the ring";
    EXPECT_EQ(ring.Go(1), 0) << "no branch 1";
    ring.Free();
    d.DestroyWindow();
}

// A printer road whose echo read hangs, deaf to the stop, until the test
// lets it go: the worker outlives the dialog's wait for it.
struct HangingRoad {
    kernel::Handle reading = kernel::kNullHandle; // set when the first read hangs
    kernel::Handle release = kernel::kNullHandle;
    std::atomic<bool> hang{true};
    uint8_t last[kMaxExchangeBytes] = {};
};
HangingRoad* g_road = nullptr;

int32_t road_open_comm(const char*, int32_t) { return 1; }
int32_t road_close_comm(int32_t) { return 1; }
int32_t road_escape(int32_t, uint32_t code, void*, void* out) {
    if (code == ESC1284_DEVICE_CAPS)
        *static_cast<uint16_t*>(out) = 0x1;
    return 1;
}
int32_t road_open_channel(uint8_t, uint8_t, uint8_t, uint16_t* size, uint16_t* handle, uint32_t, uint16_t,
                          uint32_t, MlcCallback, uint8_t*) {
    *handle = 0x80;
    if (size && *size == 0)
        *size = 1024;
    return 1;
}
int32_t road_close_channel(MlcChannelHandle) { return 1; }
int32_t road_device_id(uint8_t, char* buffer, int32_t size) {
    std::snprintf(buffer, size_t(size), "MFG:VH;MDL:Lumora;CMD:MLC;");
    return 1;
}
int32_t road_socket_info(uint8_t, uint8_t, MlcSocketInfo* out, int32_t) {
    out->to_printer_payload = out->to_host_payload = kMaxExchangeBytes;
    return 1;
}
int32_t road_write(MlcChannelHandle, const uint8_t* data, int32_t length, int32_t, uint32_t) {
    std::memcpy(g_road->last, data, size_t(std::min<int32_t>(length, kMaxExchangeBytes)));
    return length;
}
int32_t road_read(MlcChannelHandle, uint8_t* buffer, int32_t length, int32_t, uint32_t) {
    if (g_road->hang.exchange(false)) {
        (void)kernel::set_event(g_road->reading);
        (void)kernel::wait_for_single(g_road->release, kernel::kInfinite);
    }
    std::memcpy(buffer, g_road->last, size_t(std::min<int32_t>(length, kMaxExchangeBytes)));
    return length;
}
int32_t road_poll(int32_t) { return 0; }

// The worker's stop event and counter live until it has ended: once let go
// it still sees the stop and records nothing, although the dialog gave up
// waiting for it and moved on.
TEST_F(WizardTest, AWorkerThatOutlivesTheStopWaitStillSeesTheStop) {
    machine().set_time_scale(100); // the dialog's 7,000 ms wait
    HangingRoad road;
    road.reading = kernel::create_event("", kernel::Reset::Manual, kernel::InitialState::Clear)->handle;
    road.release = kernel::create_event("", kernel::Reset::Manual, kernel::InitialState::Clear)->handle;
    g_road = &road;
    const CableLink hanging{road_open_channel, road_read,     road_write,     road_close_channel,
                            road_device_id,    road_socket_info, road_poll,   road_open_comm,
                            road_close_comm,   road_escape};
    {
        CCableTestDlg d(hanging, 0, 1);
        ASSERT_TRUE(d.Create(IDD_CABLETEST));
        ::SendMessage(d.m_hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        // The looking step finds the printer and the testing step starts the worker.
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            auto w = kernel::wait_for_single(road.reading, 0);
            if (w.ok() && w->status == kernel::WaitStatus::Signalled)
                break;
            ASSERT_LT(std::chrono::steady_clock::now() - start, kWatchdog) << "the worker never read";
            MSG msg;
            while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
                DispatchMessage(&msg);
            kernel::sleep_ms(1);
        }
        EXPECT_TRUE(d.worker_running());
        ::SendMessage(d.m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        EXPECT_FALSE(d.worker_running()) << "the dialog stopped waiting";
        ASSERT_TRUE(d.tree().current());
        EXPECT_EQ(d.tree().current()->id, 1) << "and moved on to the failure";
        (void)kernel::set_event(road.release);
        d.DestroyWindow();
        // The dialog waits for the worker as it goes.
    }
    EXPECT_EQ(driver_value("AvgBackRate"), "(none)");
    g_road = nullptr;
    (void)kernel::close_handle(road.reading);
    (void)kernel::close_handle(road.release);
}

} // namespace
} // namespace qvr::cable::testing
