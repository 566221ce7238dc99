#include "mlc/tests/MlcFixture.h"

namespace qvr::mlc::testing {

namespace {
// The stand-in host stays for the whole test, whatever it is told: a close
// that a test dispatches would otherwise leave no host, and the next open
// would start the real one.
LRESULT quiet_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    return message == WM_CLOSE ? 0 : DefWindowProc(hwnd, message, wparam, lparam);
}
} // namespace

void MlcTest::SetUp() {
    auto attached = Manager::attach(nullptr, ScriptedPrinter::ops());
    ASSERT_TRUE(attached.ok()) << attached.error().describe();
    WNDCLASS wc{};
    wc.lpfnWndProc = quiet_procedure;
    wc.lpszClassName = "MlcTestHost";
    RegisterClass(&wc);
    host = CreateWindow("MlcTestHost", "host", WS_OVERLAPPED, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(host, 0u);
    ASSERT_EQ(MLCSetup(host), 1);
}

void MlcTest::TearDown() {
    // Detaching comes first, so that the manager is finished with the host window before it is
    // destroyed.
    Manager::detach();
    if (host)
        DestroyWindow(host);
}

void MlcTest::use_short_timeouts() {
    Settings s = manager().settings();
    s.busy_timeout_ms = 50;
    s.idle_timeout_ms = 50;
    s.inter_packet_ms = 20;
    s.credit_timeout_ms = 100;
    manager().set_settings(s);
}

MlcChannelHandle MlcTest::open(uint8_t socket, uint8_t type, uint16_t size, int32_t* result) {
    uint16_t granted = size;
    uint16_t handle = 0;
    uint8_t level = 0;
    const int32_t r = MLCOpenChannel(0, socket, type, &granted, &handle, 0, 0, 0, nullptr, &level);
    // A caller that passes result judges the outcome itself; without it, anything but 1 fails the
    // test.
    if (result)
        *result = r;
    else
        EXPECT_EQ(r, 1);
    return handle;
}

void MlcTest::poll_until_quiet(int limit) {
    // The limit ends the loop when a printer never runs dry.
    for (int i = 0; i < limit && printer.waiting_for_host() > 0; ++i)
        MLCPollChannels(0);
}

std::vector<MSG> MlcTest::host_messages() { return messages_of(host); }

std::vector<MSG> MlcTest::messages_of(HWND hwnd) {
    std::vector<MSG> out;
    MSG msg;
    while (PeekMessage(&msg, hwnd, 0, 0, PM_REMOVE))
        out.push_back(msg);
    return out;
}

} // namespace qvr::mlc::testing
