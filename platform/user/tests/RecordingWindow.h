#pragma once
// Windows of the test process that record every message they get, and a
// bounded pump for the test's thread.

#include "platform/user/User.h"

#include <functional>
#include <mutex>
#include <vector>

namespace qvr::user::testing {

struct Received {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Received&) const = default;
};

// A window of class "TestRecorder" owned by the creating thread. Every
// message it gets is recorded (in every window's shared log) and answered by
// `answer`, by default wParam + 1; WM_CLOSE and the rest go on to
// DefWindowProc afterwards.
class RecordingWindow {
public:
    explicit RecordingWindow(HWND parent = 0);
    ~RecordingWindow();
    RecordingWindow(const RecordingWindow&) = delete;
    RecordingWindow& operator=(const RecordingWindow&) = delete;

    HWND hwnd() const { return m_hwnd; }

    // Messages at or above WM_USER received by any recording window, in order.
    static std::vector<Received> user_messages();
    static void set_answer(std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> answer);

private:
    HWND m_hwnd = 0;
};

// Pumps the calling thread (GetMessage-style, dispatching) until `done` holds
// or `timeout_ms` pass; returns `done()`.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000);

} // namespace qvr::user::testing
