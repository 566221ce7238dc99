// The toolbox program following a real job: qvrprint prints a two-page
// document on the simulated printer, the language monitor starts qvrdesk
// (on the offscreen screen) at the first page, and the test opens its
// window as a second start does, reads the Printer Activity page's controls
// while each page prints and dries, and has the toolbox save its window as
// PNG in the middle of page 1 and while page 1 dries (kept in
// QVR_SCREEN_PNG_DIR when set). Start Next Page ends each drying.

#include "platform/kernel/Clock.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/machine/Machine.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"
#include "platform/user/InputIdle.h"
#include "platform/user/Message.h"
#include "platform/user/MessageNumbers.h"
#include "platform/user/Styles.h"
#include "platform/user/Window.h"
#include "platform/user/WindowState.h"
#include "platform/user/tests/Watchdog.h"
#include "host/jobwriter/PageImage.h"
#include "toolbox/FirstInstance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace kernel = qvr::kernel;
using qvr::spooler::testing::eventually;
using namespace std::chrono_literals;
using qvr::toolbox::first_instance_thread;

// Rows per second of the printer's engine: a letter page of 3,300 rows
// takes 11 s, long enough to see it in the middle.
constexpr int kEngineRowsPerSecond = 300;
constexpr int kPageSeconds = 3300 / kEngineRowsPerSecond;
constexpr int kDryingSeconds = 60;

// Two letter pages a person tells apart in a thumbnail: red, green and
// blue bands from the top down; then a black inch square at the top left.
constexpr const char* kDocument = "%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
                                  "1 0 0 setrgbcolor 0 528 612 264 rectfill\n"
                                  "0 0.6 0 setrgbcolor 0 264 612 264 rectfill\n"
                                  "0 0 1 setrgbcolor 0 0 612 264 rectfill\nshowpage\n"
                                  "0 setgray 0 720 72 72 rectfill\nshowpage\n";

std::string text_of(HWND window) {
    char text[1024] = {};
    GetWindowText(window, text, sizeof text);
    return text;
}

// What the enumerations below find (their LPARAM holds no pointer).
HWND g_captioned = 0;
std::vector<HWND> g_children;

BOOL take_visible_captioned(HWND hwnd, LPARAM) {
    if (!IsWindowVisible(hwnd) || (GetWindowLong(hwnd, GWL_STYLE) & WS_CAPTION) != WS_CAPTION)
        return TRUE;
    g_captioned = hwnd;
    return FALSE;
}

BOOL take_child(HWND hwnd, LPARAM) {
    g_children.push_back(hwnd);
    return TRUE;
}

class ToolboxJobScreenTest : public qvr::spooler::testing::SpoolerTest {
protected:
    void SetUp() override {
        // The spooler passes this on to the toolbox the language monitor
        // starts.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        SpoolerTest::SetUp();
        fs::create_directories(machine_root() / "printer");
        std::ofstream(machine_root() / "printer" / "lpt1.ini")
            << "[engine]\nspeed = " << kEngineRowsPerSecond << "\ndrying_ms = " << kDryingSeconds * 1000 << "\n";
        const auto bin = qvr::machine::build_output_dir().value_or(qvr::machine::system_dir());
        ASSERT_EQ(std::system(((bin / "qvraddprinter").string() + " >/dev/null").c_str()), 0);
    }
    void TearDown() override {
        if (m_window)
            PostMessage(m_window, WM_CLOSE, 0, 0);
        if (m_toolbox) {
            if (auto process = kernel::open_process(m_toolbox)) {
                (void)kernel::wait_for_single(*process, 20000);
                (void)kernel::close_handle(*process);
            }
        }
        // A test that failed part-way leaves neither its job nor the toolbox
        // running on.
        for (const DWORD id : {m_job, m_toolbox})
            if (id && kernel::is_process_alive(id))
                (void)kernel::terminate_process(id);
        SpoolerTest::TearDown();
    }

    // The toolbox's window once it runs, opened as a person opens it.
    void open_toolbox() {
        ASSERT_TRUE(eventually([&] {
            const DWORD thread = first_instance_thread();
            g_captioned = 0;
            if (thread)
                EnumThreadWindows(thread, take_visible_captioned, 0);
            m_window = g_captioned;
            return m_window != 0;
        }, 60s)) << "the language monitor started no toolbox";
        GetWindowThreadProcessId(m_window, &m_toolbox);
        ASSERT_EQ(WaitForInputIdle(m_toolbox, 20000), 0u);
        // A second start hands "show" to the first, which restores its window.
        auto second = kernel::start_process("qvrdesk");
        ASSERT_TRUE(second);
        (void)kernel::wait_for_single(second->handle, 20000);
        (void)kernel::close_handle(second->handle);
        ASSERT_TRUE(eventually([&] { return IsWindowVisible(m_window) && !IsIconic(m_window); }, 20s));
    }

    // The window's controls are another process's: they are told apart by
    // their texts, which the machine's window table holds (their ids are
    // their own process's).
    std::vector<HWND> children() const {
        g_children.clear();
        EnumChildWindows(m_window, take_child, 0);
        return g_children;
    }
    // The first visible control whose text starts with `prefix`; 0 when none.
    HWND visible_control(const std::string& prefix) const {
        for (HWND child : children())
            if (IsWindowVisible(child) && text_of(child).rfind(prefix, 0) == 0)
                return child;
        return 0;
    }
    std::string visible_text(const std::string& prefix) const {
        const HWND control = visible_control(prefix);
        return control ? text_of(control) : std::string();
    }
    // The page's title and its text, as the state shows them.
    std::string title() const {
        for (const char* state : {"Printing page", "Drying page", "Ready to print", "Connecting"})
            if (HWND control = visible_control(state))
                return text_of(control);
        return std::string();
    }
    std::string status_text() const { return visible_text("Time Remaining:"); }
    // The live preview is shown while it has a thumbnail (its template
    // names the control "Lumora").
    bool thumbnail_shown() const {
        const HWND preview = visible_control("Lumora");
        char kind[32] = {};
        return preview && GetClassName(preview, kind, sizeof kind) > 0 && std::string(kind) == "Static";
    }

    // Has the toolbox save its window as `name`; checks it is a picture.
    void shoot(const std::string& name) {
        const unsigned number = m_shots++;
        const fs::path picture = machine_root() / "screen" / ("window-" + std::to_string(number) + ".png");
        ASSERT_EQ(SendMessage(m_window, qvr::user::kSavePictureMessage, number, 0), 1);
        const fs::path png = machine_root() / name;
        fs::rename(picture, png);
        auto image = qvr::jobwriter::read_png(png);
        ASSERT_TRUE(image.ok());
        EXPECT_GT(image->width, 300u);
        if (const char* keep = std::getenv("QVR_SCREEN_PNG_DIR"))
            fs::copy_file(png, fs::path(keep) / name, fs::copy_options::overwrite_existing);
    }

    // Polls the toolbox's controls (another process's: no event tells a
    // change), bounded.
    bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        return eventually(done, limit);
    }

    std::string debug() const {
        std::string out = "\nthe toolbox's controls:\n";
        for (HWND child : children())
            out += "  '" + text_of(child) + "'" + (IsWindowVisible(child) ? "" : " (hidden)") + "\n";
        return out;
    }
    HWND m_window = 0;
    DWORD m_toolbox = 0;
    DWORD m_job = 0;
    unsigned m_shots = 0;

private:
    qvr::user::testing::Watchdog m_watchdog{std::chrono::seconds(240)};
};

// The minutes and seconds of "Time Remaining:\r\nM min S sec", or -1.
int seconds_remaining(const std::string& text) {
    int minutes = 0, seconds = 0;
    if (std::sscanf(text.c_str(), "Time Remaining:\r\n%d min %d sec", &minutes, &seconds) != 2)
        return -1;
    return minutes * 60 + seconds;
}

TEST_F(ToolboxJobScreenTest, TheToolboxShowsEachPagePrintingWithItsThumbnailThenDryingWithItsCountdown) {
    const fs::path document = machine_root() / "two-pages.ps";
    std::ofstream(document) << kDocument;
    auto job = kernel::start_process("qvrprint", std::vector<std::string>{document.string()});
    ASSERT_TRUE(job);
    m_job = job->id;
    ASSERT_NO_FATAL_FAILURE(open_toolbox());

    for (int page = 1; page <= 2; ++page) {
        SCOPED_TRACE(page);
        const std::string printing = "Printing page " + std::to_string(page) + ".";
        // Printing: the title, the time remaining under it, the thumbnail
        // being drawn and Cancel Job.
        ASSERT_TRUE(until([&] { return title() == printing && seconds_remaining(status_text()) > 0; })) << debug();
        if (page == 1) {
            // The middle of the page: the time remaining, estimated from the
            // rows printed so far, has come down to half the page's.
            ASSERT_TRUE(until([&] {
                const int now = seconds_remaining(status_text());
                return title() != printing || (now >= 0 && now <= kPageSeconds / 2);
            }, 180s)) << debug();
            EXPECT_EQ(title(), printing);
            EXPECT_TRUE(thumbnail_shown()) << debug();
            EXPECT_NE(visible_control("Cancel Job"), 0u) << debug();
            EXPECT_EQ(visible_control("Start Next Page"), 0u) << debug();
            ASSERT_NO_FATAL_FAILURE(shoot("toolbox-job-printing.png"));
        }

        // Drying: the countdown from the printer's drying time, the note and
        // the tip, Start Next Page, and the finished page's thumbnail.
        const std::string drying = "Drying page " + std::to_string(page) + ".";
        // The title comes first; the countdown's text (worded as the printing
        // page's time remaining was) follows it.
        ASSERT_TRUE(until([&] {
            return title() == drying && seconds_remaining(status_text()) > kDryingSeconds - 10;
        })) << debug();
        const int countdown = seconds_remaining(status_text());
        EXPECT_GT(countdown, kDryingSeconds - 10) << debug();
        EXPECT_LE(countdown, kDryingSeconds);
        EXPECT_NE(visible_control("Next page will start printing after this page is dry."), 0u) << debug();
        EXPECT_NE(visible_control("To start printing now:"), 0u) << debug();
        EXPECT_TRUE(thumbnail_shown()) << debug();
        const HWND start_next_page = visible_control("Start Next Page");
        ASSERT_NE(start_next_page, 0u) << debug();
        if (page == 1) {
            ASSERT_NO_FATAL_FAILURE(shoot("toolbox-job-drying.png"));
        }
        // Start Next Page ends the drying at once.
        SendMessage(start_next_page, BM_CLICK, 0, 0);
        ASSERT_TRUE(until([&] { return title() != drying; }, 20s)) << debug();
    }

    // The job ends whole: qvrprint reports success.
    auto ended = kernel::wait_for_single(job->handle, 60000);
    ASSERT_TRUE(ended && ended->status == kernel::WaitStatus::Signalled);
    auto code = kernel::process_exit_code(job->handle);
    (void)kernel::close_handle(job->handle);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u);
    // What the printer drew, to set beside the thumbnails.
    if (const char* keep = std::getenv("QVR_SCREEN_PNG_DIR")) {
        for (const auto& entry : fs::directory_iterator(machine_root() / "printer" / "pages"))
            fs::copy_file(entry.path(), fs::path(keep) / ("toolbox-job-" + entry.path().filename().string()),
                          fs::copy_options::overwrite_existing);
    }
}

} // namespace
