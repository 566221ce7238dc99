// TESTDRV: a small hosted driver for the kernel host's tests. It speaks the
// port driver's slot layout (codes 1 to 17) in a simplified form and reports
// every control message to the debug output, so tests can follow what
// reached it and in which order.
//
//   1  slot 0 = I/O-control calls since the module was loaded (fresh state);
//      slot 1 = the registry value HKLM\Software\QvrTest "Number" (4 bytes
//      of any type), 0xFFFFFFFF when it cannot be read
//   2  open: slot 1 = handle (its context block's address), name at slot 2;
//      slot 0 = 0, or the VCOMM open's -1 / -2
//   3  close the handle in slot 1
//   4  read: fills the buffer (slot 2, size slot 3) with i ^ 0x5A, count in slot 4
//   5  write: compatibility write through VCOMM; count in slot 4, slot 0 the
//      error flags of a failed write
//   7  device ID by name: "ID:<name>" into the buffer, count in slot 4
//   12 writes 0x1234 to the word at slot 2
//   15 copies the handle's 80-byte context block to slot 2
//   16, 17 nothing; other codes: 50
//
// Built as TESTSTL (TEST_DRIVER_STALLS_INIT), its dynamic init waits until
// the machine root holds a file "release-init" (at most 30 s), as a driver
// whose load stalls.

#include "platform/vxd/VxdServices.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <cstring>
#include <string>

using namespace qvr::vxd;

namespace {

struct Context {
    int32_t comm = 0;
    char name[8] = {};
    uint8_t fill[68] = {};
};
static_assert(sizeof(Context) == 80);

// Module state: starts afresh at every load.
uint32_t g_calls = 0;
std::array<Context*, 3> g_open{};
uint32_t g_server = 0;
uint32_t g_stat = 0;
volatile uint32_t g_bytes_written = 0;

uint32_t* slots(DeviceIoParams* p) { return static_cast<uint32_t*>(p->input); }
template <typename T> T* at(uint32_t address) { return reinterpret_cast<T*>(uintptr_t(address)); }

void say(VxdServices& s, const std::string& text, const char* line_end = "\r\n") {
    s.debug_out(("TESTDRV: " + text + line_end).c_str());
}

uint32_t io_control(VxdServices& s, DeviceIoParams* p) {
    const int32_t code = p->code;
    if (code == 0 || code == -1) {
        // The open line ends in LF CR, as a real driver's code-0 line does.
        say(s, (code == 0 ? "open " : "close ") + std::to_string(p->device_handle), code == 0 ? "\n\r" : "\r\n");
        return 0;
    }
    if (code < 1 || code > 17)
        return kErrorNotSupported;
    ++g_calls;
    uint32_t* b = slots(p);
    switch (code) {
    case 1: {
        b[0] = g_calls;
        b[1] = 0xFFFFFFFF;
        VxdServices::RegKey key = 0;
        if (s.reg_open_key(VxdServices::kLocalMachine, "Software\\QvrTest", &key) == 0) {
            uint32_t value = 0, type = 0, size = 4;
            if (s.reg_query_value(key, "Number", &type, &value, &size) == 0)
                b[1] = value;
            s.reg_close_key(key);
        }
        break;
    }
    case 2: {
        const char* name = at<const char>(b[2]);
        const int32_t comm = s.comm_open(name);
        if (comm < 0) {
            b[0] = uint32_t(comm);
            break;
        }
        s.comm_set_timeouts(comm, CommTimeouts{0, 0, 200, 0, 200});
        auto* c = static_cast<Context*>(s.heap_allocate(sizeof(Context)));
        if (!c) {
            s.comm_close(comm);
            b[0] = uint32_t(-4);
            break;
        }
        *c = Context{};
        c->comm = comm;
        std::strncpy(c->name, name, sizeof c->name - 1);
        for (auto& slot : g_open)
            if (!slot) {
                slot = c;
                break;
            }
        b[1] = uint32_t(uintptr_t(c));
        b[0] = 0;
        break;
    }
    case 3: {
        auto* c = at<Context>(b[1]);
        for (auto& slot : g_open)
            if (slot == c)
                slot = nullptr;
        s.comm_close(c->comm);
        s.heap_free(c);
        b[0] = 0;
        break;
    }
    case 4: {
        auto* out = at<uint8_t>(b[2]);
        for (uint32_t i = 0; i < b[3]; ++i)
            out[i] = uint8_t(i ^ 0x5A);
        b[4] = b[3];
        b[0] = 0;
        break;
    }
    case 5: {
        auto* c = at<Context>(b[1]);
        uint32_t written = 0;
        const bool ok = s.comm_write(c->comm, at<const uint8_t>(b[2]), b[3], &written);
        g_bytes_written = g_bytes_written + written;
        b[4] = written;
        b[0] = ok ? 0 : s.comm_clear_error(c->comm);
        break;
    }
    case 7: {
        const std::string id = std::string("ID:") + at<const char>(b[1]);
        const uint32_t n = std::min<uint32_t>(b[3], uint32_t(id.size()));
        std::memcpy(at<char>(b[2]), id.data(), n);
        b[4] = n;
        b[0] = 0;
        break;
    }
    case 12:
        *at<uint16_t>(b[2]) = 0x1234;
        b[0] = 0;
        break;
    case 15:
        std::memcpy(at<uint8_t>(b[2]), at<Context>(b[1]), sizeof(Context));
        b[0] = 0;
        break;
    case 16:
    case 17:
        break;
    default:
        b[0] = 0;
        break;
    }
    return 0;
}

#ifdef TEST_DRIVER_STALLS_INIT
void wait_for_release() {
    const char* root = std::getenv("QVR_MACHINE");
    const auto release = std::filesystem::path(root ? root : "") / "release-init";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(release) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
#endif

uint32_t control(uint32_t message, VxdServices& s, DeviceIoParams* p) {
    switch (message) {
    case kSysDynamicDeviceInit:
#ifdef TEST_DRIVER_STALLS_INIT
        say(s, "init stalls");
        wait_for_release();
#endif
        say(s, "init");
        if (s.perf_get_version() != 0) {
            g_server = s.perf_server_register(PerfServerRecord{0, 2, "Test driver", "testdrv"});
            if (g_server)
                g_stat = s.perf_add_stat(g_server, PerfStatRecord{0, 2, "Bytes written", "BytesWritten", nullptr,
                                                                  "Bytes the test driver wrote.", &g_bytes_written});
        }
        return 0;
    case kSysDynamicDeviceExit:
        say(s, "exit");
        if (g_stat)
            s.perf_remove_stat(g_stat);
        if (g_server)
            s.perf_server_deregister(g_server);
        return 0;
    case kW32DeviceIoControl:
        return io_control(s, p);
    case kHostQueryPortHandles: {
        auto* out = static_cast<uint32_t*>(p->output);
        uint32_t n = 0;
        for (Context* c : g_open)
            if (c && (n + 1) * 4 <= p->output_size)
                out[n++] = uint32_t(uintptr_t(c));
        p->bytes_returned = n * 4;
        return 0;
    }
    default:
        return 0;
    }
}

uint32_t api(uint32_t function) { return function; }

} // namespace

// The same driver is also built under another name (see CMakeLists.txt).
#ifndef TEST_DRIVER_DDB
#define TEST_DRIVER_DDB TESTDRV_DDB
#endif

extern "C" __attribute__((visibility("default"))) const VxdDescriptor TEST_DRIVER_DDB = {
    0x7E57, 1, 0, {'T', 'E', 'S', 'T', 'D', 'R', 'V', ' '}, 0x80000000u, control, api, api};
