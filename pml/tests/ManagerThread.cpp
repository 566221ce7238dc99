/*
 * Runs the manager's init, message loop and deinit on one thread; start() waits on a promise for
 * the init result and the thread id, which stop() needs to post the message that ends the loop.
 */
#include "pml/tests/ManagerThread.h"

#include "pml/ManagerWindow.h"
#include "platform/kernel/Thread.h"
#include "platform/user/Message.h"

#include <future>
#include <utility>

namespace qvr::pml::testing {

namespace {
constexpr UINT kStopLoop = WM_USER + 0x7F;
}

int32_t ManagerThread::start() {
    std::promise<std::pair<int32_t, uint32_t>> started;
    auto ready = started.get_future();
    m_thread = std::thread([&started] {
        const int32_t init = PMLActualInit();
        MSG msg;
        PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE); // the thread's queue exists before stop() can post
        started.set_value({init, kernel::current_thread_id()});
        // The loop runs even when init failed, so the thread lasts until stop() in that case too.
        while (GetMessage(&msg, 0, 0, 0) > 0 && msg.message != kStopLoop)
            DispatchMessage(&msg);
        PMLActualDeInit(0);
    });
    const auto [init, tid] = ready.get();
    m_tid = tid;
    return init;
}

void ManagerThread::stop() {
    // The destructor calls stop() as well; after an earlier stop() the thread is already joined.
    if (!m_thread.joinable())
        return;
    PostThreadMessage(m_tid, kStopLoop, 0, 0);
    m_thread.join();
}

} // namespace qvr::pml::testing
