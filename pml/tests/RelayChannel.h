#pragma once
// A second process's way to the scripted printer of a test: its channel
// writes and polls go by SendMessage to the test's relay window, whose
// procedure hands them to the printer; the written bytes travel in a block
// of the PML area, which both processes map at the same address.

#include "pml/MlcChannelApi.h"
#include "pml/tests/ScriptedPrinter.h"

#include <thread>

namespace qvr::pml::testing {

inline constexpr UINT kRelayWrite = WM_USER + 0x60; // wParam length, lParam address
inline constexpr UINT kRelayPoll = WM_USER + 0x61;

// The requesting side, in the other process.
class RelayChannel final : public MlcChannelApi {
public:
    RelayChannel(HWND relay, void* area) : m_relay(relay), m_area(area) {}
    int32_t open_channel(uint8_t, uint8_t, uint8_t, uint16_t*, uint16_t*, HWND, uint16_t, uint32_t,
                         uint8_t*) override {
        return -4;
    }
    int32_t read(uint16_t, uint8_t*, int32_t) override { return -15; }
    int32_t write(uint16_t handle, const uint8_t* data, int32_t length) override;
    int32_t close_channel(uint16_t) override { return -10; }
    int32_t poll_channels() override;
    void set_area(void* area) { m_area = area; }

private:
    HWND m_relay;
    void* m_area;
};

// The test's side: a thread with the relay window, serving one printer.
class RelayThread {
public:
    explicit RelayThread(ScriptedPrinter& printer);
    ~RelayThread();
    RelayThread(const RelayThread&) = delete;
    RelayThread& operator=(const RelayThread&) = delete;
    HWND window() const { return m_window; }

private:
    std::thread m_thread;
    uint32_t m_tid = 0;
    HWND m_window = 0;
};

} // namespace qvr::pml::testing
