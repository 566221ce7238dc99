#include "tools/demo/ToolboxView.h"

#include "toolbox/FirstInstance.h"

#include "platform/kernel/Clock.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/machine/Machine.h"
#include "platform/user/InputIdle.h"
#include "platform/user/Message.h"
#include "platform/user/Styles.h"
#include "platform/user/Window.h"
#include "platform/user/WindowState.h"

#include <cstdio>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace qvr::demo {

namespace {

constexpr const char* kToolbox = "qvrdesk";
// How long the toolbox may take to become ready for input, and to end.
constexpr DWORD kReadyMs = 10000;
constexpr uint32_t kEndMs = 10000;
// How long the toolbox may take to show the job's end, and how often it is looked at.
constexpr uint32_t kSettleMs = 10000;
constexpr uint32_t kSettleStepMs = 250;

fs::path demo_dir() { return machine::root() / "demo"; }

// The thread of the running toolbox; 0 when no toolbox runs.
DWORD toolbox_thread() { return toolbox::toolbox_running() ? toolbox::first_instance_thread() : 0; }

// The first visible window with a caption among a thread's top-level ones.
HWND g_found = 0;
BOOL take_captioned(HWND hwnd, LPARAM) {
    if (!IsWindowVisible(hwnd) || (GetWindowLong(hwnd, GWL_STYLE) & WS_CAPTION) != WS_CAPTION)
        return TRUE;
    g_found = hwnd;
    return FALSE;
}

// Whether a window below the toolbox's shows a page being printed (the
// status page's text, "Printing page 1.").
bool g_printing = false;
BOOL look_for_printing(HWND hwnd, LPARAM) {
    char text[32] = {};
    GetWindowText(hwnd, text, sizeof text);
    g_printing = std::string_view(text).starts_with("Printing page");
    return g_printing ? FALSE : TRUE;
}

bool shows_printing(HWND toolbox) {
    g_printing = false;
    EnumChildWindows(toolbox, look_for_printing, 0);
    return g_printing;
}

} // namespace

bool ToolboxView::find_window() {
    const DWORD thread = toolbox_thread();
    if (!thread)
        return false;
    g_found = 0;
    EnumThreadWindows(thread, take_captioned, 0);
    if (!g_found)
        return false;
    DWORD process = 0;
    GetWindowThreadProcessId(g_found, &process);
    m_window = g_found;
    m_process = process;
    return true;
}

bool ToolboxView::save(const fs::path& file) {
    const unsigned number = m_shots++ % user::kPictureNumbers;
    const fs::path picture = machine::root() / "screen" / ("window-" + std::to_string(number) + ".png");
    std::error_code ec;
    fs::remove(picture, ec);
    if (SendMessage(m_window, user::kSavePictureMessage, number, 0) != 1)
        return false;
    fs::create_directories(file.parent_path(), ec);
    fs::rename(picture, file, ec);
    return !ec;
}

void ToolboxView::watch() {
    if (!m_window) {
        if (!find_window())
            return;
        (void)WaitForInputIdle(m_process, kReadyMs);
        std::printf("Toolbox     started by the language monitor (process %u)\n", m_process);
        if (!save(demo_dir() / "toolbox-before.png")) {
            std::printf("Toolbox     has no screen, so no pictures of its window are kept (without a display,\n"
                        "            QT_QPA_PLATFORM=offscreen gives it one)\n");
            m_screenless = true;
        }
        std::fflush(stdout);
        return;
    }
    if (!m_opened) {
        // A person opens the toolbox: a second start hands "show" to the
        // first, which restores its window.
        const std::vector<std::string> none;
        if (auto second = kernel::start_process(kToolbox, none)) {
            (void)kernel::wait_for_single(second->handle, kReadyMs);
            (void)kernel::close_handle(second->handle);
        }
        m_opened = true;
        return;
    }
    if (m_screenless || !shows_printing(m_window))
        return;
    const fs::path shot = demo_dir() / ("toolbox-during-" + std::to_string(m_during.size()) + ".png");
    if (save(shot))
        m_during.push_back(shot);
}

// The toolbox follows the job's end a few seconds after the printer: after
// a page it reads the printer's busy state every 3 s before it takes the
// job's end. Its window is "after" once it no longer shows the page being
// printed, or after kSettleMs.
bool ToolboxView::save_after() {
    const uint32_t start = kernel::get_tick_count();
    while (shows_printing(m_window) && kernel::get_tick_count() - start < kSettleMs)
        kernel::sleep_ms(kSettleStepMs);
    (void)WaitForInputIdle(m_process, kReadyMs);
    return save(demo_dir() / "toolbox-after.png");
}

bool ToolboxView::finish() {
    if (!m_window) {
        std::printf("Toolbox     did not come: the language monitor could not start it\n");
        return false;
    }
    bool ok = true;
    std::error_code ec;
    if (!m_during.empty()) {
        const fs::path during = demo_dir() / "toolbox-during.png";
        fs::rename(m_during[m_during.size() / 2], during, ec);
        for (const auto& shot : m_during)
            fs::remove(shot, ec);
    }
    if (!m_screenless) {
        ok = save_after() && !m_during.empty();
        if (m_during.empty())
            std::printf("Toolbox     never showed the page printing\n");
    }
    if (ok && !m_screenless)
        std::printf("Toolbox     its window as it came, while printing and after the job:\n"
                    "            %s\n            %s\n            %s\n",
                    (demo_dir() / "toolbox-before.png").c_str(), (demo_dir() / "toolbox-during.png").c_str(),
                    (demo_dir() / "toolbox-after.png").c_str());
    // Closed as a person closes it; it ends once its monitor has stopped.
    PostMessage(m_window, WM_CLOSE, 0, 0);
    if (auto process = kernel::open_process(m_process)) {
        auto ended = kernel::wait_for_single(*process, kEndMs);
        (void)kernel::close_handle(*process);
        if (!ended || ended->status == kernel::WaitStatus::TimedOut) {
            std::printf("Toolbox     did not end when closed\n");
            ok = false;
        } else {
            std::printf("Toolbox     closed\n");
        }
    }
    return ok;
}

} // namespace qvr::demo
