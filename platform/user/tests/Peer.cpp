// qvr_user_peer: the other process of the window and message tests.
//
//   sink [top-level windows] [child]  windows that report what they get, then pump
//   post <hwnd> <count>               posts kEcho 0..count-1 and exits
//   post-all <hwnd> <count>           posts them all, waiting while the queue is full
//   flood <hwnd>                      posts until the queue is full, reports how many were taken
//   send <hwnd> <message> <wparam>    sends once, reports the result
//   never-pump                        has a queue but never waits for input
//   exit <code>                       ends at once
//   box-worker <text>                 windowless; a worker thread raises a message box
//
// Every report is one line on stdout.

#include "PeerMessages.h"
#include "platform/user/User.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

using namespace qvr::user::testing;

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

LRESULT sink_proc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case kModal: {
        say("modal");
        MSG m;
        while (GetMessage(&m, 0, 0, 0) > 0) {
            if (m.message == kEndModal)
                break;
            DispatchMessage(&m);
        }
        say("modal-end");
        return 42;
    }
    case kQuietEcho:
        return static_cast<LRESULT>(wp * 2);
    case kHang:
        say("hanging");
        for (;;)
            ::pause();
    case kSendBack: {
        const LRESULT r = SendMessage(static_cast<HWND>(lp), kEcho, wp, 0);
        return r + 1;
    }
    case kBox: {
        say("boxing");
        const int answer = MessageBox(hwnd, "Peer box", "Peer", MB_OKCANCEL);
        say("box " + std::to_string(answer));
        return answer;
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        say("closed " + std::to_string(hwnd));
        return 0;
    default:
        if (message >= WM_USER) {
            say("msg " + std::to_string(hwnd) + " " + std::to_string(message) + " " + std::to_string(wp) + " " +
                std::to_string(lp));
            return static_cast<LRESULT>(wp * 2);
        }
        return DefWindowProc(hwnd, message, wp, lp);
    }
}

int sink(int top_level, bool child) {
    WNDCLASS wc{};
    wc.lpfnWndProc = sink_proc;
    wc.cbWndExtra = 8;
    wc.lpszClassName = "PeerSink";
    if (!RegisterClass(&wc))
        return 2;
    for (int i = 0; i < top_level; ++i) {
        HWND h = CreateWindow("PeerSink", "peer", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
        say("hwnd " + std::to_string(h));
        if (child && i == 0)
            say("child " + std::to_string(CreateWindow("PeerSink", "child", WS_CHILD, 0, 0, 0, 0, h, nullptr,
                                                         nullptr, nullptr)));
    }
    say("tid " + std::to_string(::gettid()));
    MSG m;
    int rc;
    while ((rc = GetMessage(&m, 0, 0, 0)) > 0) {
        if (m.hwnd == 0)
            say("thread " + std::to_string(m.message) + " " + std::to_string(m.wParam) + " " +
                std::to_string(m.lParam));
        DispatchMessage(&m);
    }
    say("quit " + std::to_string(m.wParam));
    return rc == 0 ? static_cast<int>(m.wParam) : 3;
}

int post(HWND hwnd, int count) {
    for (int i = 0; i < count; ++i) {
        if (!PostMessage(hwnd, kEcho, static_cast<WPARAM>(i), 0)) {
            say("failed " + std::to_string(i));
            return 1;
        }
    }
    say("posted " + std::to_string(count));
    return 0;
}

// Posts every message, waiting briefly whenever the queue is full.
int post_all(HWND hwnd, int count) {
    for (int i = 0; i < count;) {
        if (PostMessage(hwnd, kEcho, static_cast<WPARAM>(i), 0))
            ++i;
        else if (!IsWindow(hwnd))
            return 1;
        else
            std::this_thread::yield();
    }
    return 0;
}

int flood(HWND hwnd) {
    int accepted = 0;
    while (PostMessage(hwnd, kEcho, static_cast<WPARAM>(accepted), 0))
        ++accepted;
    say("accepted " + std::to_string(accepted));
    return 0;
}

int box_worker(const char* text) {
    std::thread worker([&] { say("answer " + std::to_string(MessageBox(0, text, "Peer", MB_YESNO))); });
    worker.join();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // A test that is killed (a time-out, its watchdog) takes its peers along.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        return 98;
    const std::string scenario = argc > 1 ? argv[1] : "";
    auto arg = [&](int i) { return argc > i ? std::strtoul(argv[i], nullptr, 0) : 0ul; };
    if (scenario == "sink")
        return sink(argc > 2 ? static_cast<int>(arg(2)) : 1, argc > 3 && std::string(argv[3]) == "child");
    if (scenario == "post")
        return post(static_cast<HWND>(arg(2)), static_cast<int>(arg(3)));
    if (scenario == "post-all")
        return post_all(static_cast<HWND>(arg(2)), static_cast<int>(arg(3)));
    if (scenario == "flood")
        return flood(static_cast<HWND>(arg(2)));
    if (scenario == "send") {
        say("result " + std::to_string(SendMessage(static_cast<HWND>(arg(2)), static_cast<UINT>(arg(3)),
                                                   static_cast<WPARAM>(arg(4)), 0)));
        return 0;
    }
    if (scenario == "never-pump") {
        MSG m;
        PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);
        say("ready");
        for (;;)
            ::pause();
    }
    if (scenario == "exit")
        return static_cast<int>(arg(2));
    if (scenario == "box-worker")
        return box_worker(argc > 2 ? argv[2] : "");
    return 99;
}
