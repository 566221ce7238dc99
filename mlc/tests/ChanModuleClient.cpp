// qvrchan_module_client: a process that loads QVRCHAN.DLL by name, as the
// system's programs do, and moves data through the simulated printer. Steps
// come as arguments:
//
//   echo N       opens socket 6 as a stream of 1024, writes N bytes of a
//                pattern and reads the echo back, polling as a client;
//                exit code 4 when what came back differs, 5 on the watchdog
//   print N      opens socket 2 as a stream of 4096 (status level 0xFF) and
//                writes N bytes
//   print-file F opens socket 2 likewise and writes the bytes of file F (at
//                most 64 MB)
//   open-hold S  opens socket S as a stream and then waits until killed
//   pml N        opens socket 1 as a message channel of 1024 and sends N
//                management Gets, of two objects in turn, each after the
//                reply to the last; exit code 4 when a reply is not the
//                success of its own request's object
//   pml-until E  the same until the named event E is set (one Get at least);
//                prints the count of Gets
//   callback-stall N  opens socket 6 as a stream of 1024 with a callback and
//                writes N bytes (at most 1000, one packet), sets the named
//                event "CallbackStall.written" and, without dispatching,
//                waits for "CallbackStall.go"; then dispatches until the
//                callback has brought the echo back; exit code 4 when it
//                differs or the callback was not called as it should be
//
// Exit code 0 when every step passed; 2 when the library does not load, 3
// when an open fails, 6 when a write or read fails, 8 when the file to print
// does not read.

#include "platform/kernel/Clock.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Wait.h"
#include "platform/modules/Modules.h"
#include "platform/user/User.h"
#include "qvrchan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

template <typename F> F export_of(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

struct Chan {
    decltype(&MLCOpenChannel) open = nullptr;
    decltype(&MLCRead) read = nullptr;
    decltype(&MLCWrite) write = nullptr;
    decltype(&MLCCloseChannel) close = nullptr;
    decltype(&MLCPollChannels) poll = nullptr;

    bool load() {
        HMODULE module = LoadLibraryA("QVRCHAN.DLL");
        if (!module)
            return false;
        open = export_of<decltype(open)>(module, "MLCOpenChannel");
        read = export_of<decltype(read)>(module, "MLCRead");
        write = export_of<decltype(write)>(module, "MLCWrite");
        close = export_of<decltype(close)>(module, "MLCCloseChannel");
        poll = export_of<decltype(poll)>(module, "MLCPollChannels");
        return open && read && write && close && poll;
    }
};

constexpr uint32_t kWatchdogMs = 120000;
// The watchdog of a transfer of `bytes`: longer ones get more (a debug build
// moves some 100 KB a second through a shared link).
uint32_t watchdog_for(size_t bytes) { return kWatchdogMs + uint32_t(bytes >> 20) * 30000; }

uint8_t pattern(size_t i, uint8_t seed) { return static_cast<uint8_t>(seed + i * 13 + (i >> 10)); }

int echo(Chan& c, size_t n) {
    uint16_t size = 1024, handle = 0;
    if (const int32_t r = c.open(0, 6, MlcStream, &size, &handle, 0, 0x102, 0, nullptr, nullptr); r != 1) {
        std::fprintf(stderr, "echo: MLCOpenChannel %d\n", r);
        return 3;
    }
    std::vector<uint8_t> out(n), in;
    for (size_t i = 0; i < n; ++i)
        out[i] = pattern(i, 6);
    size_t written = 0;
    const uint32_t deadline = qvr::kernel::get_tick_count() + watchdog_for(n);
    while (in.size() < n) {
        if (int32_t(qvr::kernel::get_tick_count() - deadline) > 0)
            return 5;
        if (written < n) {
            const int32_t w = c.write(handle, out.data() + written, int32_t(n - written), 0, 0);
            if (w < 0) {
                std::fprintf(stderr, "echo: MLCWrite %d after %zu bytes\n", w, written);
                return 6;
            }
            written += size_t(w);
        }
        c.poll(0);
        uint8_t buffer[2048];
        const int32_t r = c.read(handle, buffer, sizeof buffer, 0, 0);
        if (r < 0) {
            std::fprintf(stderr, "echo: MLCRead %d after %zu bytes\n", r, in.size());
            return 6;
        }
        in.insert(in.end(), buffer, buffer + r);
    }
    c.close(handle);
    return in == out ? 0 : 4;
}

int print_bytes(Chan& c, const std::vector<uint8_t>& out) {
    uint16_t size = 4096, handle = 0;
    uint8_t level = 0xFF;
    if (const int32_t r = c.open(0, 2, MlcStream, &size, &handle, 0, 0, 0, nullptr, &level); r != 1) {
        std::fprintf(stderr, "print: MLCOpenChannel %d\n", r);
        return 3;
    }
    const size_t n = out.size();
    size_t written = 0;
    const uint32_t deadline = qvr::kernel::get_tick_count() + watchdog_for(n);
    while (written < n) {
        if (int32_t(qvr::kernel::get_tick_count() - deadline) > 0)
            return 5;
        const int32_t w = c.write(handle, out.data() + written, int32_t(n - written), 0, 0);
        if (w < 0) {
            std::fprintf(stderr, "print: MLCWrite %d after %zu bytes\n", w, written);
            return 6;
        }
        written += size_t(w);
        if (w == 0)
            c.poll(0);
    }
    c.close(handle);
    return 0;
}

int print(Chan& c, size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>('a' + i % 26);
    return print_bytes(c, out);
}

int print_file(Chan& c, const std::string& path) {
    constexpr std::streamsize kMost = 64 << 20;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return 8;
    std::vector<uint8_t> out;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        if (std::streamsize(out.size()) + in.gcount() > kMost)
            return 8;
        out.insert(out.end(), buffer, buffer + in.gcount());
    }
    return print_bytes(c, out);
}

int open_hold(Chan& c, uint8_t socket) {
    uint16_t size = 1024, handle = 0;
    if (c.open(0, socket, MlcStream, &size, &handle, 0, 0, 0, nullptr, nullptr) != 1)
        return 3;
    std::printf("open %u\n", handle);
    std::fflush(stdout);
    auto never = qvr::kernel::create_event("", qvr::kernel::Reset::Manual, qvr::kernel::InitialState::Clear);
    if (never.ok())
        [[maybe_unused]] auto w = qvr::kernel::wait_for_single(never->handle, qvr::kernel::kInfinite);
    return 0;
}

// A management Get of the object `oid`: the command, then the object's
// identifier as an item (a 16-bit header, type 0 and the length, and the bytes).
std::vector<uint8_t> pml_get(const std::vector<uint8_t>& oid) {
    std::vector<uint8_t> m{0x00, 0x00, static_cast<uint8_t>(oid.size())};
    m.insert(m.end(), oid.begin(), oid.end());
    return m;
}

// Sends Gets until `n` are answered or `stop` (when given) is set.
int pml(Chan& c, size_t n, qvr::kernel::Handle stop = qvr::kernel::kNullHandle) {
    uint16_t size = 1024, handle = 0;
    if (const int32_t r = c.open(0, 1, MlcMessage, &size, &handle, 0, 0, 0, nullptr, nullptr); r != 1) {
        std::fprintf(stderr, "pml: MLCOpenChannel %d\n", r);
        return 3;
    }
    // The busy and the drying bits: both readable on every printer.
    const std::vector<uint8_t> objects[2] = {{1, 1, 2, 4}, {1, 4, 1, 2, 2}};
    size_t i = 0;
    for (; i < n; ++i) {
        if (stop != qvr::kernel::kNullHandle && i > 0) {
            auto w = qvr::kernel::wait_for_single(stop, 0);
            if (w.ok() && w->status == qvr::kernel::WaitStatus::Signalled)
                break;
        }
        const std::vector<uint8_t>& oid = objects[i % 2];
        const std::vector<uint8_t> request = pml_get(oid);
        if (const int32_t w = c.write(handle, request.data(), int32_t(request.size()), 0, 0);
            w != int32_t(request.size())) {
            std::fprintf(stderr, "pml: MLCWrite %d at request %zu\n", w, i);
            return 6;
        }
        uint8_t reply[1024];
        int32_t r = MlcErrorNoMessage;
        // Each reply has its own watchdog: the Gets go on as long as they are answered.
        const uint32_t deadline = qvr::kernel::get_tick_count() + kWatchdogMs;
        while (r == MlcErrorNoMessage) {
            if (int32_t(qvr::kernel::get_tick_count() - deadline) > 0)
                return 5;
            c.poll(0);
            r = c.read(handle, reply, sizeof reply, 0, 0);
        }
        if (r < 0) {
            std::fprintf(stderr, "pml: MLCRead %d at request %zu\n", r, i);
            return 6;
        }
        // The Get's reply: its command with bit 7, success, then the object's identifier item.
        const std::vector<uint8_t> named(reply + 2, reply + std::min<int32_t>(r, int32_t(2 + request.size() - 1)));
        if (r < int32_t(request.size() + 1) || reply[0] != 0x80 || reply[1] != 0x00 ||
            named != std::vector<uint8_t>(request.begin() + 1, request.end())) {
            std::fprintf(stderr, "pml: reply %zu is not its request's\n", i);
            return 4;
        }
    }
    if (stop != qvr::kernel::kNullHandle) {
        std::printf("gets %zu\n", i);
        std::fflush(stdout);
    }
    c.close(handle);
    return 0;
}

std::vector<std::array<uint32_t, 4>> g_callbacks;
void record_callback(uint32_t port, uint32_t event, uint32_t user, uint32_t length) {
    g_callbacks.push_back({port, event, user, length});
}

qvr::kernel::Handle named_event(const char* name) {
    auto e = qvr::kernel::create_event(name, qvr::kernel::Reset::Manual, qvr::kernel::InitialState::Clear);
    return e.ok() ? e->handle : qvr::kernel::kNullHandle;
}

int callback_stall(Chan& c, size_t n) {
    if (n > 1000)
        return 7;
    const qvr::kernel::Handle written_event = named_event("CallbackStall.written");
    const qvr::kernel::Handle go = named_event("CallbackStall.go");
    uint16_t size = 1024, handle = 0;
    if (c.open(0, 6, MlcStream, &size, &handle, 0, 0, 7, record_callback, nullptr) != 1)
        return 3;
    std::vector<uint8_t> out(n), in;
    for (size_t i = 0; i < n; ++i)
        out[i] = pattern(i, 9);
    c.read(handle, nullptr, 0, 0, 0);
    if (c.write(handle, out.data(), int32_t(n), 0, 0) != int32_t(n))
        return 6;
    if (!qvr::kernel::set_event(written_event).ok())
        return 7;
    // The callback's notices wait in this thread's queue meanwhile.
    auto w = qvr::kernel::wait_for_single(go, qvr::kernel::kInfinite);
    if (!w.ok())
        return 7;
    const uint32_t deadline = qvr::kernel::get_tick_count() + kWatchdogMs;
    while (in.size() < n) {
        if (int32_t(qvr::kernel::get_tick_count() - deadline) > 0)
            return 5;
        g_callbacks.clear();
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
        for (const auto& call : g_callbacks) {
            if (call[0] != 0 || call[2] != 7)
                return 4;
            if (call[1] != MlcEventData)
                continue;
            uint8_t buffer[2048];
            const int32_t r = c.read(handle, buffer, sizeof buffer, 0, 0);
            if (r < 0)
                return 6;
            in.insert(in.end(), buffer, buffer + r);
        }
        if (g_callbacks.empty())
            qvr::kernel::sleep_ms(1);
    }
    c.close(handle);
    return in == out ? 0 : 4;
}

} // namespace

int main(int argc, char** argv) {
    Chan chan;
    if (!chan.load())
        return 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string step = argv[i];
        if (step == "pml-until") {
            const qvr::kernel::Handle stop = named_event(argv[i + 1]);
            if (stop == qvr::kernel::kNullHandle)
                return 7;
            if (const int code = pml(chan, SIZE_MAX, stop); code != 0)
                return code;
            continue;
        }
        if (step == "print-file") {
            if (const int code = print_file(chan, argv[i + 1]); code != 0)
                return code;
            continue;
        }
        const size_t n = std::stoul(argv[i + 1]);
        int code = 7;
        if (step == "echo")
            code = echo(chan, n);
        else if (step == "print")
            code = print(chan, n);
        else if (step == "callback-stall")
            code = callback_stall(chan, n);
        else if (step == "pml")
            code = pml(chan, n);
        else if (step == "open-hold")
            code = open_hold(chan, static_cast<uint8_t>(n));
        if (code != 0)
            return code;
    }
    return 0;
}
