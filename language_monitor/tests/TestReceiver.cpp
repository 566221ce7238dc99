// qvrtestreceiver: a stand-in for the toolbox's back-end receiver, for the
// tests of the back-end channel and of the print road.
//
// It takes the toolbox's command line ("/p LPTn /fn "printer" /st n"), loads
// the language monitor by name as the toolbox does, registers a hidden window
// as the receiver of the port and logs every record it gets, one line each,
// to the file named by QVR_RECEIVER_LOG (standard error without it), setting
// the event "QvrTestReceiverLog<pid>" after each line. Data records are
// acknowledged at once unless holding is on.
//
// Control messages, posted to the receiver window (its handle is in the
// "registered" line):
//   ControlHold    wParam 1 holds acknowledgements from the next record on;
//                  0 stops holding and acknowledges a held record
//   ControlAck     acknowledges the held record
//   ControlCancel  asks the sender to cancel its job
//   ControlAskEnd  a polite end; wParam 1 asks without following it up (the
//                  receiver then stays in the "end asked" state)
//   ControlForceEnd  a forced end; the End record ends the channel
//   ControlStallEnd  does not pump for wParam ms (the feeder's next send
//                  waits meanwhile), then ends the channel at once
//   ControlRegister  registers again
//   ControlIgnoreInit  wParam 1 leaves the Init records unanswered from now on
//   WM_CLOSE       ends the channel when held, and exits 0
// When QVR_RECEIVER_COMMAND_LINES names a file, each receiver appends its
// command line to it at its start, one line each.
// Exit codes: 0 after WM_CLOSE, 2 bad command line, 3 no language monitor or
// another interface version, 4 registration refused.

#include "language_monitor/tests/TestReceiverControl.h"
#include "platform/kernel/CommandLine.h"
#include "platform/kernel/Kernel.h"
#include "platform/modules/Modules.h"
#include "platform/user/User.h"
#include "qvrbackend.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace qvr::monitor::testing;

template <typename F> F export_of(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

struct Monitor {
    HMODULE module = nullptr;
    decltype(&BackEndVersionInfo) version = nullptr;
    decltype(&InitReceiveBackEnd) init = nullptr;
    decltype(&ReceiverReady) ready = nullptr;
    decltype(&BackEndDataProcessed) processed = nullptr;
    decltype(&ReceiverCancelSender) cancel = nullptr;
    decltype(&AskEndReceiveBackEnd) ask_end = nullptr;
    decltype(&ForceEndReceiveBackEnd) force_end = nullptr;
    decltype(&EndReceiveBackEnd) end = nullptr;

    bool load() {
        module = LoadLibraryA("qvrmon.dll");
        if (!module)
            return false;
        version = export_of<decltype(version)>(module, "BackEndVersionInfo");
        init = export_of<decltype(init)>(module, "InitReceiveBackEnd");
        ready = export_of<decltype(ready)>(module, "ReceiverReady");
        processed = export_of<decltype(processed)>(module, "BackEndDataProcessed");
        cancel = export_of<decltype(cancel)>(module, "ReceiverCancelSender");
        ask_end = export_of<decltype(ask_end)>(module, "AskEndReceiveBackEnd");
        force_end = export_of<decltype(force_end)>(module, "ForceEndReceiveBackEnd");
        end = export_of<decltype(end)>(module, "EndReceiveBackEnd");
        return version && init && ready && processed && cancel && ask_end && force_end && end;
    }
};

struct State {
    Monitor monitor;
    uint8_t port = 0;
    HWND window = 0;
    BackEndInfo* channel = nullptr;
    bool hold = false;
    bool ignore_init = false;
    bool pending = false;
    FILE* log = nullptr;
    qvr::kernel::Handle logged = qvr::kernel::kNullHandle;
};

State g;

void log_line(const std::string& line) {
    std::fprintf(g.log, "%s\n", line.c_str());
    std::fflush(g.log);
    (void)qvr::kernel::set_event(g.logged);
}

// A raster row's pixels as runs of one colour, each " n*b0.b1.b2" with the
// bytes as the record holds them.
std::string pixel_runs(const BackEndRasterRowRecord& row, uint32_t length) {
    const size_t held = length > offsetof(BackEndRasterRowRecord, pixels)
                            ? (length - offsetof(BackEndRasterRowRecord, pixels)) / 3
                            : 0;
    const size_t count = std::min<size_t>(row.pixel_count, held);
    std::string text;
    for (size_t i = 0; i < count;) {
        const uint8_t* p = row.pixels + 3 * i;
        size_t n = 1;
        while (i + n < count && std::memcmp(p, p + 3 * n, 3) == 0)
            ++n;
        text += " " + std::to_string(n) + "*" + std::to_string(p[0]) + "." + std::to_string(p[1]) + "." +
                std::to_string(p[2]);
        i += n;
    }
    return text;
}

std::string describe(const BackEndRecord& r, uint32_t length) {
    const auto u32 = [&](size_t offset) {
        uint32_t v = 0;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(&r) + offset, sizeof v);
        return std::to_string(v);
    };
    std::string text;
    switch (r.kind) {
    case RecordKindPageStart:
        text = "page-start " + u32(12) + " " + u32(16) + " " + u32(20) + " " + u32(24) + " " + u32(28);
        break;
    case RecordKindPageEnd:
        text = "page-end " + u32(12);
        break;
    case RecordKindProgress:
        text = "progress " + u32(12);
        break;
    case RecordKindRasterRow:
        text = "raster-row " + u32(12) + " " + u32(16) + " pixels" +
               pixel_runs(reinterpret_cast<const BackEndRasterRowRecord&>(r), length);
        break;
    case RecordKindJobEnd:
        text = "job-end " + std::to_string(reinterpret_cast<const BackEndJobEndRecord&>(r).status);
        break;
    case RecordKindGenerating:
        text = "generating " + u32(12) + " " + u32(16) + " " + u32(20);
        break;
    default:
        text = "kind " + std::to_string(r.kind);
    }
    text += " len " + std::to_string(length);
    if (r.queued_tick == 0 || r.delivered_tick == 0)
        text += " no-ticks";
    return text;
}

void register_receiver() {
    g.channel = g.monitor.init(g.window, BackEndRecordMessage, g.port);
    log_line(g.channel ? "registered " + std::to_string(g.window) : "refused");
}

void end_channel() {
    if (g.channel)
        g.monitor.end(g.channel);
    g.channel = nullptr;
    g.pending = false;
    log_line("ended");
}

void acknowledge() {
    if (g.pending && g.channel)
        g.monitor.processed(g.channel);
    g.pending = false;
}

LRESULT on_record(WPARAM length, LPARAM address) {
    if (address == 0 || length < sizeof(BackEndRecord) || length > sizeof(BackEndRasterRowRecord))
        return 0;
    const auto& record = *reinterpret_cast<const BackEndRecord*>(static_cast<uintptr_t>(address));
    switch (record.kind) {
    case RecordKindInit:
        log_line("init");
        if (g.channel && !g.ignore_init)
            g.monitor.ready(g.channel);
        return 1;
    case RecordKindEnd:
        log_line("end-record");
        end_channel();
        return 1;
    default:
        g.pending = true;
        log_line(describe(record, length));
        if (!g.hold)
            acknowledge();
        return 1;
    }
}

LRESULT window_procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case BackEndRecordMessage:
        return on_record(wParam, lParam);
    case kBackEndControlMessage:
        if (wParam == 1)
            end_channel();
        return 1;
    case ControlHold:
        g.hold = wParam == 1;
        if (!g.hold)
            acknowledge();
        log_line(g.hold ? "holding" : "not-holding");
        return 1;
    case ControlAck:
        acknowledge();
        log_line("acknowledged");
        return 1;
    case ControlCancel:
        if (g.channel)
            g.monitor.cancel(g.channel);
        log_line("cancelled");
        return 1;
    case ControlAskEnd: {
        const bool agreed = g.channel && g.monitor.ask_end(g.channel);
        log_line(agreed ? "ask-end agreed" : "ask-end refused");
        if (agreed && wParam != 1)
            PostMessage(hwnd, kBackEndControlMessage, 1, 0);
        return 1;
    }
    case ControlForceEnd:
        if (g.channel)
            g.monitor.force_end(g.channel);
        log_line("force-end");
        return 1;
    case ControlStallEnd:
        log_line("stalling");
        qvr::kernel::sleep_ms(static_cast<uint32_t>(wParam));
        end_channel();
        return 1;
    case ControlRegister:
        if (!g.channel)
            register_receiver();
        return 1;
    case ControlIgnoreInit:
        g.ignore_init = wParam == 1;
        log_line(g.ignore_init ? "ignoring-init" : "answering-init");
        return 1;
    case WM_CLOSE:
        if (g.channel)
            end_channel();
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

// "/p LPTn": the port index n - 1, or -1.
int port_from(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "/p") != 0)
            continue;
        const char* name = argv[i + 1];
        if (std::strlen(name) == 4 && strncasecmp(name, "LPT", 3) == 0 && name[3] >= '1' && name[3] <= '4')
            return name[3] - '1';
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (const char* path = std::getenv("QVR_RECEIVER_COMMAND_LINES")) {
        if (FILE* lines = std::fopen(path, "a")) {
            std::fprintf(lines, "%s\n", qvr::kernel::own_command_line(argc, argv).c_str());
            std::fclose(lines);
        }
    }
    const int port = port_from(argc, argv);
    if (port < 0) {
        std::fprintf(stderr, "usage: qvrtestreceiver /p LPTn [/fn printer] [/st mode]\n");
        return 2;
    }
    g.port = static_cast<uint8_t>(port);
    const char* log_path = std::getenv("QVR_RECEIVER_LOG");
    g.log = log_path ? std::fopen(log_path, "a") : stderr;
    if (!g.log)
        return 2;
    auto logged = qvr::kernel::create_event(receiver_log_event(qvr::kernel::current_process_id()),
                                            qvr::kernel::Reset::Auto, qvr::kernel::InitialState::Clear);
    if (logged)
        g.logged = logged->handle;

    BackEndVersionRecord version{};
    if (!g.monitor.load() || g.monitor.version(0, &version) != 0 || version.version != BackEndInterfaceVersion) {
        log_line("version " + std::to_string(version.version));
        return 3;
    }
    WNDCLASS wc{};
    wc.style = CS_BYTEALIGNCLIENT | CS_BYTEALIGNWINDOW;
    wc.lpfnWndProc = window_procedure;
    wc.lpszClassName = "QvrTestReceiver";
    if (!RegisterClass(&wc))
        return 4;
    g.window = CreateWindowEx(WS_EX_TRANSPARENT, "QvrTestReceiver", "1", WS_DISABLED, 1, 1, 1, 1, 0, nullptr,
                              nullptr, nullptr);
    if (!g.window)
        return 4;
    register_receiver();
    if (!g.channel)
        return 4;

    MSG msg;
    while (GetMessage(&msg, 0, 0, 0) > 0)
        DispatchMessage(&msg);
    return 0;
}
