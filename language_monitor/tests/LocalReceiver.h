#pragma once
// A receiver window on the test's own thread: it registers for a port, keeps
// a copy of every record it is given and acknowledges it (unless holding), so
// that a test can look at the bytes and drive the channel step by step.
// Records arrive only while the thread pumps (pump_until).

#include "platform/user/User.h"
#include "qvrbackend.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace qvr::monitor::testing {

class LocalReceiver {
public:
    LocalReceiver();
    ~LocalReceiver();
    LocalReceiver(const LocalReceiver&) = delete;
    LocalReceiver& operator=(const LocalReceiver&) = delete;

    // InitReceiveBackEnd for the port; false when refused.
    bool start(uint8_t port);
    void end();

    // Handles messages until pred() holds; false when it did not within the time-out.
    bool pump_until(const std::function<bool()>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void acknowledge();

    HWND window() const { return m_window; }
    BackEndInfo* channel() const { return m_channel; }

    // Copies of the data records, in the order given; the posted records'
    // kinds and wParams.
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint8_t> posted_kinds;
    std::vector<WPARAM> posted_lengths;
    bool answer_init = true;
    bool hold = false;
    bool pending = false;

private:
    static LRESULT procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT on_record(WPARAM length, LPARAM address);

    HWND m_window = 0;
    BackEndInfo* m_channel = nullptr;
};

} // namespace qvr::monitor::testing
