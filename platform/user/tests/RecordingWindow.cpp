/*
 * Creates test windows whose shared procedure logs messages from WM_USER up, and pumps the calling
 * thread until a condition holds. All windows share one log and one answer function behind a
 * single mutex, since window procedures run on whichever thread owns the window.
 */
#include "RecordingWindow.h"

#include <chrono>

namespace qvr::user::testing {
namespace {

struct Recorder {
    std::mutex lock;
    std::vector<Received> received;
    std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> answer;
};

Recorder& recorder() {
    static Recorder r;
    return r;
}

LRESULT record_proc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
    if (message < WM_USER)
        return DefWindowProc(hwnd, message, wp, lp);
    std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> answer;
    {
        std::lock_guard guard(recorder().lock);
        recorder().received.push_back(Received{hwnd, message, wp, lp});
        // The answer is copied under the lock and called after its release, so it can send
        // messages or read the log without locking the same mutex twice.
        answer = recorder().answer;
    }
    return answer ? answer(hwnd, message, wp, lp) : static_cast<LRESULT>(wp + 1);
}

} // namespace

RecordingWindow::RecordingWindow(HWND parent) {
    WNDCLASS wc{};
    wc.lpfnWndProc = record_proc;
    wc.cbWndExtra = 12;
    wc.lpszClassName = "TestRecorder";
    // The class is registered only if it is not known yet, so later windows reuse it.
    if (!GetClassInfo(nullptr, wc.lpszClassName, nullptr))
        RegisterClass(&wc);
    m_hwnd = CreateWindow("TestRecorder", "recorder", parent ? WS_CHILD : WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, parent,
                          nullptr, nullptr, nullptr);
}

RecordingWindow::~RecordingWindow() {
    // A handled WM_CLOSE may already have destroyed the window.
    if (IsWindow(m_hwnd))
        DestroyWindow(m_hwnd);
}

std::vector<Received> RecordingWindow::user_messages() {
    std::lock_guard guard(recorder().lock);
    return recorder().received;
}

void RecordingWindow::set_answer(std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> answer) {
    std::lock_guard guard(recorder().lock);
    recorder().answer = std::move(answer);
}

bool pump_until(const std::function<bool()>& done, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        MSG m;
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE))
            DispatchMessage(&m);
        // The wait is cut into slices of at most 50 ms, because another thread can make the
        // condition true without sending this one a message.
        if (!done())
            WaitMessageTimeout(static_cast<DWORD>(std::min<long>(left, 50)));
    }
    return true;
}

} // namespace qvr::user::testing
