/*
 * Registers a disabled window as the receiving end of a port and routes its record messages
 * through one global pointer to the object built last. After start, records come in while
 * pump_until dispatches messages: init and end records are noted by kind and length, other records
 * are copied and then acknowledged. With hold set, the record stays pending until the test calls
 * acknowledge itself. The channel is closed by end, which an end record, the test or the
 * destructor may call.
 */
#include "language_monitor/tests/LocalReceiver.h"

#include "platform/kernel/Clock.h"

#include <algorithm>
#include <cstring>

namespace qvr::monitor::testing {

namespace {
LocalReceiver* g_receiver = nullptr; // the one receiver window of the test's thread
} // namespace

LocalReceiver::LocalReceiver() {
    g_receiver = this;
    WNDCLASS wc{};
    wc.lpfnWndProc = procedure;
    wc.lpszClassName = "QvrLocalReceiver";
    (void)RegisterClass(&wc);
    m_window = CreateWindowEx(WS_EX_TRANSPARENT, "QvrLocalReceiver", "1", WS_DISABLED, 1, 1, 1, 1, 0, nullptr,
                              nullptr, nullptr);
}

LocalReceiver::~LocalReceiver() {
    end();
    if (m_window)
        DestroyWindow(m_window);
    g_receiver = nullptr;
}

bool LocalReceiver::start(uint8_t port) {
    m_channel = InitReceiveBackEnd(m_window, BackEndRecordMessage, port);
    return m_channel != nullptr;
}

void LocalReceiver::end() {
    if (m_channel)
        EndReceiveBackEnd(m_channel);
    m_channel = nullptr;
}

bool LocalReceiver::pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A time scale of 0.01 gives 0.2, which the cast cuts to 0; the minimum of 1 keeps the wait
    // from being zero.
    const uint32_t step = std::max<uint32_t>(1, static_cast<uint32_t>(20 * kernel::time_scale()));
    for (;;) {
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        (void)WaitMessageTimeout(step);
    }
}

void LocalReceiver::acknowledge() {
    if (pending && m_channel)
        BackEndDataProcessed(m_channel);
    pending = false;
}

LRESULT LocalReceiver::procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == BackEndRecordMessage && g_receiver)
        return g_receiver->on_record(wParam, lParam);
    return DefWindowProc(hwnd, message, wParam, lParam);
}

LRESULT LocalReceiver::on_record(WPARAM length, LPARAM address) {
    // Going through uint32_t drops the upper half of lParam, so an address with bit 31 set is not
    // sign-extended.
    const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(static_cast<uint32_t>(address)));
    const uint8_t kind = bytes[0];
    if (kind == RecordKindInit || kind == RecordKindEnd) {
        posted_kinds.push_back(kind);
        posted_lengths.push_back(length);
        if (kind == RecordKindInit && answer_init)
            ReceiverReady(m_channel);
        if (kind == RecordKindEnd)
            end();
        return 1;
    }
    records.emplace_back(bytes, bytes + length);
    // Set before acknowledge, which answers the channel only for a pending record.
    pending = true;
    if (!hold)
        acknowledge();
    return 1;
}

} // namespace qvr::monitor::testing
