/*
 * Forwards channel writes and polls to a printer object in another process through synchronous
 * window messages, so the sender gets the printer's own result. RelayThread runs the loop that
 * serves them and sets the global pointer its window procedure uses, so only one relay may live at
 * a time. RelayChannel needs a valid area before its first write.
 */
#include "pml/tests/RelayChannel.h"

#include "pml/PmlRecords.h"
#include "platform/kernel/Thread.h"
#include "platform/user/Message.h"
#include "platform/user/Window.h"
#include "qvrshare.h"

#include <cstring>
#include <future>

namespace qvr::pml::testing {

namespace {

constexpr const char* kRelayClass = "PmlTestRelay";
constexpr UINT kRelayStop = WM_USER + 0x62;
ScriptedPrinter* g_printer = nullptr;

LRESULT relay_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRelayWrite)
        return g_printer->write(0, from_address<uint8_t>(static_cast<uint32_t>(lParam)), static_cast<int32_t>(wParam));
    if (message == kRelayPoll)
        return g_printer->poll_channels();
    return DefWindowProc(hwnd, message, wParam, lParam);
}

} // namespace

int32_t RelayChannel::write(uint16_t, const uint8_t* data, int32_t length) {
    void* block = AllocateMapMem(m_area, static_cast<uint32_t>(length));
    if (block == nullptr)
        return -8;
    std::memcpy(block, data, static_cast<size_t>(length));
    const LRESULT written =
        SendMessage(m_relay, kRelayWrite, static_cast<WPARAM>(length), static_cast<LPARAM>(to_address(block)));
    // SendMessage has returned, so the printer is done with the bytes and the block can go.
    FreeMapMem(m_area, block);
    return written;
}

int32_t RelayChannel::poll_channels() { return SendMessage(m_relay, kRelayPoll, 0, 0); }

RelayThread::RelayThread(ScriptedPrinter& printer) {
    g_printer = &printer;
    std::promise<std::pair<HWND, uint32_t>> started;
    auto ready = started.get_future();
    m_thread = std::thread([&started] {
        WNDCLASS wc{};
        wc.lpfnWndProc = relay_proc;
        wc.lpszClassName = kRelayClass;
        RegisterClass(&wc);
        const HWND window = CreateWindow(kRelayClass, "", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
        started.set_value({window, kernel::current_thread_id()});
        MSG msg;
        while (GetMessage(&msg, 0, 0, 0) > 0 && msg.message != kRelayStop)
            DispatchMessage(&msg);
        DestroyWindow(window);
    });
    // Waiting here makes window() valid once the constructor returns and keeps the captured
    // promise alive until the thread has set it.
    std::tie(m_window, m_tid) = ready.get();
}

RelayThread::~RelayThread() {
    PostThreadMessage(m_tid, kRelayStop, 0, 0);
    m_thread.join();
    g_printer = nullptr;
}

} // namespace qvr::pml::testing
