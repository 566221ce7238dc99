// qvrstatusprobe SCENARIO: the printer connection in a process of its own,
// started on the test's machine: QVRMGMT and QVRCHAN attach to that machine
// as the process starts, as they do in the toolbox. It runs one scenario
// against the real stack (QVRHOST, the kernel host with the simulated
// printer, the real language monitor's receiver side), prints one line per
// result ("NAME VALUE") and per status call ("call NAME VALUE"), and exits
// 0; 2 for an unknown scenario. Every wait is bounded (20 s real unless it
// says otherwise).

#include "toolbox/PrinterStatus.h"
#include "toolbox/PrinterStatusPrinter.h"
#include "toolbox/StatusMonitor.h"
#include "toolbox/tests/RecordingController.h"
#include "toolbox/tests/ScriptedController.h"
#include "toolbox/tests/Pump.h"
#include "toolbox/tests/RecordingStatus.h"

#include "platform/files/Files.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Kernel.h"
#include "platform/user/User.h"
#include "sim/ControlServer.h"
#include "sim/Journal.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

RecordingStatus g_status;

void result(const char* name, long long value) { std::printf("%s %lld\n", name, value); }

using qvr::toolbox::testing::pump_until;

void printer(const std::string& command) {
    auto answer = qvr::sim::send_control_line(command);
    result(("printer " + command).c_str(), answer.ok() ? 1 : 0);
}

void disconnect(CPrinterStatus& connection) {
    connection.Disconnect();
    result("ended", pump_until([&] { return !connection.receiver().has_channel(); }));
}

void connect_and_hear_traps(CPrinterStatus& c) {
    result("connect", c.Connect(0, &g_status));
    result("link", c.link_status());
    result("port", c.GetConnectedPort());
    result("receiving", c.receiver().has_channel());
    result("door-before", c.IsDoorOpen());
    printer("door open");
    result("door-trap", pump_until([] { return g_status.has("OnDoorOpen 1"); }));
    result("door-after", c.IsDoorOpen());
    printer("paper-jam on");
    printer("paper-out on");
    result("paper-out-trap", pump_until([] { return g_status.has("OnNoPaperInTray 16384"); }));
    disconnect(c);
    result("link-after", c.link_status());
    result("port-after", c.GetConnectedPort());
    result("reconnect", c.Connect(0, &g_status));
}

void read_between_trap_and_callback(CPrinterStatus& c) {
    result("connect", c.Connect(0, &g_status));
    printer("door open");
    // Reads until the trapped value shows, without taking the notice.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (c.IsDoorOpen() == 0 && std::chrono::steady_clock::now() < deadline) {
    }
    result("door-read", c.IsDoorOpen());
    result("door-trap", pump_until([] { return g_status.has("OnDoorOpen 1"); }));
}

void other_printer(CPrinterStatus& c) {
    result("first-connect", c.Connect(0, &g_status));
    printer("other-printer on");
    disconnect(c);
    result("connect", c.Connect(0, &g_status));
    result("link", c.link_status());
    result("port", c.GetConnectedPort());
    result("registered", c.session().registered());
}

void silent_printer(CPrinterStatus& c) {
    result("first-connect", c.Connect(0, &g_status));
    disconnect(c);
    printer("pml fault no-reply");
    const uint32_t start = qvr::kernel::get_tick_count();
    result("connect", c.Connect(0, &g_status));
    result("took", qvr::kernel::get_tick_count() - start);
    result("link", c.link_status());
    result("last-failure", c.session().last_failure());
}

void values(CPrinterStatus& c) {
    result("connect", c.Connect(0, &g_status));
    result("set-alignment", c.SetAlignment(1, -4));
    int32_t alignment = 0;
    result("get-alignment", c.GetAlignment(1, &alignment));
    result("alignment", alignment);
    PmlValue raw;
    result("raw-read", c.session().GetValue(PmlKeyAlignment, raw));
    result("raw-alignment", raw.integer);
    result("get-alignment-2", c.GetAlignment(2, &alignment));
    printer("cartridges-changed orange");
    result("changed-trap", pump_until([] { return g_status.has("OnCartridgeChanged 1"); }));
    result("changed-before", c.GetChangedCartridges());
    result("set-cartridge-state", c.SetCartridgeState(1));
    result("cleared-trap", pump_until([] { return g_status.has("OnCartridgeChanged 0"); }));
    result("changed-after", c.GetChangedCartridges());
    result("set-cartridge-state-4", c.SetCartridgeState(4));
    result("clean-2", c.SetCleanLevel(2));
    result("action-9", c.DoAction(9));
    result("eject-and-cancel", c.DoAction(3));
    result("cancel", c.DoAction(5));
    result("continue-unless-1", c.ContinueUnless(1));
}

void end_politely(CPrinterStatus& c) {
    result("connect", c.Connect(0, &g_status));
    result("polite", c.EndPolitely());
    result("link", c.link_status());
    result("registered", c.session().registered());
    result("ended", pump_until([&] { return !c.receiver().has_channel(); }));
    result("reconnect", c.Connect(0, &g_status));
}

// Records as the language monitor's area holds them, some cut short or
// claiming more pixels than they hold.
void records(CPrinterStatus& c) {
    result("connect", c.Connect(0, &g_status));
    BackEndPageStartRecord start{{RecordKindPageStart, 0, 20, 0, 0}, 3, 1, 100, 200, 5};
    c.OnBackEndRecord(sizeof start - 4, &start.header);
    result("short-start-active", c.page_active());
    c.OnBackEndRecord(sizeof start, &start.header);
    result("start-active", c.page_active());
    static BackEndRasterRowRecord row{};
    row.header.kind = RecordKindRasterRow;
    row.row = 7;
    row.start = 2;
    row.bits_per_pixel = 24;
    row.divisor = 1;
    const uint32_t header = offsetof(BackEndRasterRowRecord, pixels);
    const std::pair<uint32_t, uint32_t> rows[] = {
        {10, header + 30}, // exactly held
        {11, header + 32}, // 33 bytes, 32 held
        {0xFFFFFFFF, sizeof row},
        {BackEndMaxPreviewBytes / 3, sizeof row},
    };
    for (const auto& [count, length] : rows) {
        row.pixel_count = count;
        c.OnBackEndRecord(length, &row.header);
    }
    BackEndJobEndRecord end{{RecordKindJobEnd, 0, 4, 0, 0}, 1, {}};
    c.OnBackEndRecord(sizeof end, &end.header);
    result("end-active", c.page_active());
}

// Two sessions registered, one not: each notice reaches its own session only.
void routing(CPrinterStatus&) {
    struct Sink : CPmlEventSink {
        std::vector<int> events;
        void OnTrap(int event) override { events.push_back(event); }
    } a, b;
    CPmlSession never;
    CPmlSession first, second;
    result("register-first", first.Register(0, &a));
    result("register-second", second.Register(0, &b));
    result("distinct-ids", first.client_id() != second.client_id());
    CPmlSession::OnNotify(0, static_cast<uint32_t>(second.client_id()) << 16 | PmlEventTrap);
    CPmlSession::OnNotify(0, static_cast<uint32_t>(first.client_id()) << 16 | PmlEventTrap);
    CPmlSession::OnNotify(0, 0u << 16 | PmlEventTrap);
    CPmlSession::OnNotify(0, 77u << 16 | PmlEventTrap);
    result("first-events", static_cast<long long>(a.events.size()));
    result("second-events", static_cast<long long>(b.events.size()));
    result("never-registered", never.registered());
}

// The value codec, case by case: "decode-<case> <result>", and the value.
void codec(CPrinterStatus&) {
    const auto decode = [](const char* name, uint8_t type, std::vector<uint8_t> wire) {
        PmlValue v;
        result(name, CPmlSession::DecodeValue(type, wire.data(), static_cast<int32_t>(wire.size()), v));
        std::printf("%s-value %d \"%s\" %zu\n", name, v.integer, v.text.c_str(), v.bytes.size());
    };
    decode("collection-4", PmlTypeCollection, {0x01, 0x02, 0x00, 0x80});
    decode("collection-3", PmlTypeCollection, {1, 2, 3});
    decode("signed-minus-36", PmlTypeSignedInteger, {0xDC, 0xFF, 0xFF, 0xFF});
    decode("string-1", PmlTypeString, {0});
    decode("string-product", PmlTypeString, {0, 0x6A, 'K', '7', '7', '0', '2', 'R'});
    decode("binary-0", PmlTypeBinary, {});
    decode("binary-3", PmlTypeBinary, {9, 8, 7});
    decode("null-type", PmlTypeNull, {0});
    std::vector<uint8_t> out;
    PmlValue v;
    v.integer = -48;
    result("encode-signed", CPmlSession::EncodeValue(PmlTypeSignedInteger, v, out) && out == std::vector<uint8_t>{0xD0, 0xFF, 0xFF, 0xFF});
    result("encode-oid", CPmlSession::EncodeValue(PmlTypeOid, v, out));
    result("bit-14", TestValueBit(0x4003, 14));
}

// Waits (pumping) for qvrprint to end and gives its exit code as "print-exit".
template <typename Job> void result_print_exit(const Job& job) {
    bool exited = false;
    (void)pump_until([&] {
        auto waited = qvr::kernel::wait_for_single(job.handle, 0);
        return exited = waited.ok() && waited->status == qvr::kernel::WaitStatus::Signalled;
    });
    auto code = qvr::kernel::process_exit_code(job.handle);
    result("print-exit", exited && code.ok() ? static_cast<long long>(*code) : -1);
}

// A job printed by qvrprint (the file named by QVR_PROBE_PRINT) while the
// connection is up: the language monitor's records come to this receiver.
void print_job(CPrinterStatus& c) {
    result("connect", c.Connect(0, &g_status));
    const char* file = std::getenv("QVR_PROBE_PRINT");
    const std::vector<std::string> arguments{file ? file : ""};
    auto job = qvr::kernel::start_process("qvrprint", arguments);
    result("started", job.ok());
    if (!job.ok())
        return;
    // Held acknowledgements would stop the job: each record is taken at once.
    result("job-ended", pump_until([] {
        return std::any_of(g_status.calls.begin(), g_status.calls.end(),
                           [](const std::string& call) { return call.rfind("OnJobEnded", 0) == 0; });
    }));
    result_print_exit(*job);
    result("pending", c.receiver().is_pending());
}

// The monitor's end once its job is over: idle, stopped, and its receiver
// ended (the polite end lets the language monitor's End record come first).
void end_monitoring(CStatusMonitor& monitor, CPrinterStatusPrinter& connection) {
    result("idle", monitor.IsIdle());
    result("stop", monitor.Stop());
    result("ended", pump_until([&] { return !connection.status().receiver().has_channel(); }));
}

// What the monitor asked of the controller, then of the application.
void print_calls(const RecordingController& controller, const RecordingApp& app) {
    for (const Log* calls : {&controller.calls, &app.calls})
        for (const std::string& call : *calls)
            std::printf("call %s\n", call.c_str());
}

// The status monitor on its own connection follows a job that qvrprint
// prints: its page, the page end held until the busy poll lets it go, the
// job's end and the quit question after it. The controller's calls are
// printed as "call ..." lines. With `paper_out` the printer's tray is empty
// when the job starts: the out-of-paper alert shows, and goes when paper
// is loaded.
int monitor_print(bool paper_out) {
    RecordingController controller;
    RecordingApp app;
    {
        CPrinterStatusPrinter connection;
        CStatusMonitor monitor(connection);
        result("start", monitor.Start(0, "VH Photo", &controller, &app, 0));
        const auto alerted = [&] { return std::count(controller.calls.begin(), controller.calls.end(),
                                                     std::string("ShowNoPaperInTray right 25/0 middle 1")) +
                                          std::count(controller.calls.begin(), controller.calls.end(),
                                                     std::string("ShowNoPaperInTray right 25/0 middle 0")); };
        if (paper_out) {
            printer("paper-out on");
            result("paper-alert", pump_until([&] { return alerted() == 1; }));
        }
        const char* file = std::getenv("QVR_PROBE_PRINT");
        auto job = qvr::kernel::start_process("qvrprint", std::vector<std::string>{file ? file : ""});
        result("started", job.ok());
        if (job.ok()) {
            if (paper_out) {
                result("paper-held", !pump_until([&] { return !app.calls.empty(); }, std::chrono::seconds(2)));
                controller.calls.push_back("paper loaded");
                printer("paper-out off");
                result("alert-cleared", pump_until([&] { return controller.calls.back() == "ClearAlert"; }));
            }
            result("quit-asked", pump_until([&] { return !app.calls.empty(); }));
            result_print_exit(*job);
        }
        end_monitoring(monitor, connection);
    }
    print_calls(controller, app);
    return 0;
}

// The maintenance scenarios' printer: it tells each page it sends ("page
// NAME RESULT") and counts those sent.
class CountingPrinter : public CPrinterStatusPrinter {
public:
    int sent = 0;
    int32_t SendMaintenancePage(const char* template_name, const char* printer_name) override {
        const int32_t page = CPrinterStatusPrinter::SendMaintenancePage(template_name, printer_name);
        sent += page == 1 ? 1 : 0;
        result((std::string("page ") + template_name).c_str(), page);
        return page;
    }
};

// A maintenance procedure of the status monitor on the real stack, with the
// templates in the system directory: its dialogs answer from the script
// below, each once every page sent so far has printed and the printer is
// idle, as a person who looks at the page first. Gives the procedure's
// result, the alignment the printer holds afterwards and the controller's
// and application's calls.
int maintenance(const std::string& which) {
    using Answers = std::deque<ScriptedController::Answer>;
    const struct {
        const char* name;
        int (CStatusMonitor::*run)();
        Answers script;
    } procedures[] = {
        {"maintenance-performance", &CStatusMonitor::PrintPerformancePage, {{1}}},
        {"maintenance-clean", &CStatusMonitor::CleanCartridges, {{1}, {1}, {1}}},    // Clean, Super Clean, More Help
        {"maintenance-align", &CStatusMonitor::AlignCartridges, {{1}, {1, 2}, {2}}}, // Adjust, C, Done
        {"maintenance-balance", &CStatusMonitor::ColorBalance, {{1, 1}, {1, 30}}},   // print, picture 30
    };
    const auto* procedure = std::find_if(std::begin(procedures), std::end(procedures),
                                         [&](const auto& p) { return which == p.name; });
    if (procedure == std::end(procedures))
        return 2;
    ScriptedController controller;
    RecordingApp app;
    result("system-directory", SetCurrentDirectoryA("C:\\WINDOWS\\SYSTEM"));
    {
        CountingPrinter connection;
        CStatusMonitor monitor(connection);
        const auto printed_and_idle = [&] {
            const bool printed = connection.sent == 0 ||
                                 !qvr::sim::read_journal()
                                      .events_with("job " + std::to_string(connection.sent) + " complete:")
                                      .empty();
            return printed && monitor.IsIdle() && connection.Read(ReadBusyState) == 0;
        };
        result("start", monitor.Start(0, "VH Lumora Photo Printer", &controller, &app, 0));
        controller.script = procedure->script;
        controller.during = [&](const std::string&) {
            result("waited", pump_until(printed_and_idle, std::chrono::seconds(120)));
        };
        result("procedure", (monitor.*procedure->run)());
        result("printed", pump_until(printed_and_idle, std::chrono::seconds(120)));
        result("pages", connection.sent);
        int32_t alignment = 99;
        result("alignment-read", connection.status().GetAlignment(1, &alignment));
        result("alignment", alignment);
        end_monitoring(monitor, connection);
    }
    print_calls(controller, app);
    return 0;
}

size_t count_of(const Log& calls, const std::string& call) { return std::count(calls.begin(), calls.end(), call); }

size_t count_prefix(const Log& calls, const std::string& prefix) {
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}
bool has_prefix(const Log& calls, const std::string& prefix) { return count_prefix(calls, prefix) > 0; }

// The machine's running process of that program, or 0.
pid_t machine_process(const std::string& program) {
    for (const qvr::kernel::ProcessId id : qvr::kernel::machine_processes()) {
        std::ifstream comm("/proc/" + std::to_string(id) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == program)
            return pid_t(id);
    }
    return 0;
}

// The status monitor follows a job that qvrprint prints (QVR_PROBE_PRINT,
// QVR_PROBE_COPIES copies), and the user or the machine acts on it:
//   three-pages  each page's drying is ended by Start Next Page
//   cancel       Cancel Job while the first page prints
//   kill-qvrhost QVRHOST is killed while the first page prints; the monitor
//                must find its printer again and hear its traps
int monitor_job(const std::string& kind) {
    RecordingController controller;
    RecordingApp app;
    {
        CPrinterStatusPrinter connection;
        CStatusMonitor monitor(connection);
        result("start", monitor.Start(0, "VH Photo", &controller, &app, 0));
        const char* file = std::getenv("QVR_PROBE_PRINT");
        const char* copies = std::getenv("QVR_PROBE_COPIES");
        auto job = qvr::kernel::start_process(
            "qvrprint", std::vector<std::string>{"--copies", copies ? copies : "1", file ? file : ""});
        result("started", job.ok());
        if (!job.ok())
            return 1;
        const auto printing_rows = [&] { return count_of(controller.calls, "BeginPrinting page 1 kind 2") > 0; };
        if (kind == "three-pages") {
            for (int page = 1; page <= 3; ++page) {
                const bool dried =
                    pump_until([&] { return count_prefix(controller.calls, "BeginDrying") == size_t(page); });
                result(("drying-" + std::to_string(page)).c_str(), dried);
                if (!dried)
                    break;
                const size_t ended = count_of(controller.calls, "EndDrying");
                controller.calls.push_back("start next page");
                monitor.StartNextPage();
                result(("dried-" + std::to_string(page)).c_str(),
                       pump_until([&] { return count_of(controller.calls, "EndDrying") > ended; }));
            }
        } else if (kind == "cancel") {
            result("printing", pump_until(printing_rows));
            controller.calls.push_back("cancel job");
            monitor.CancelJob();
            result("canceled-box", pump_until([&] { return has_prefix(controller.calls, "ShowCanceledBox"); }));
        } else if (kind.rfind("kill-", 0) == 0) {
            result("printing", pump_until(printing_rows));
            const pid_t victim = machine_process(kind.substr(5));
            result("killed", victim != 0 && ::kill(victim, SIGKILL) == 0);
            controller.calls.push_back("killed");
            // The link is lost, and found again by the monitor's next try.
            result("lost", pump_until([&] { return has_prefix(controller.calls, "ShowPrinterNotFound"); }));
            result("reconnected", pump_until([&] { return connection.link_status() == 1; }));
            controller.calls.push_back("reconnected");
        }
        // Only the three pages are followed to the quit question: the
        // cancelled job's comes when its box closes (the controller's), and a
        // reconnected monitor hears no more of its job (the language monitor
        // drops the records once their receiver has gone).
        if (kind == "three-pages")
            result("quit-asked", pump_until([&] { return !app.calls.empty(); }, std::chrono::seconds(120)));
        result_print_exit(*job);
        if (kind.rfind("kill-", 0) == 0) {
            // Connected again: the printer's traps reach the monitor.
            result("link", connection.link_status());
            printer("door open");
            result("door-alert", pump_until([&] { return has_prefix(controller.calls, "ShowDoorOpen"); },
                                            std::chrono::seconds(30)));
            printer("door closed");
            result("door-cleared", pump_until([&] { return controller.calls.back() == "ClearAlert"; }));
        }
        end_monitoring(monitor, connection);
    }
    print_calls(controller, app);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string scenario = argc == 2 ? argv[1] : "";
    if (scenario.rfind("maintenance-", 0) == 0)
        return maintenance(scenario);
    if (scenario == "monitor-print" || scenario == "monitor-paper-out")
        return monitor_print(scenario == "monitor-paper-out");
    for (const char* kind : {"three-pages", "cancel", "kill-qvrhost"})
        if (scenario == std::string("monitor-") + kind)
            return monitor_job(kind);
    const std::pair<const char*, void (*)(CPrinterStatus&)> scenarios[] = {
        {"connect", connect_and_hear_traps}, {"read-between", read_between_trap_and_callback},
        {"other-printer", other_printer},    {"silent", silent_printer},
        {"values", values},                  {"records", records},
        {"routing", routing},                {"codec", codec},
        {"print", print_job},                {"polite", end_politely},
    };
    for (const auto& [name, run] : scenarios) {
        if (scenario != name)
            continue;
        {
            CPrinterStatus connection;
            run(connection);
            connection.Disconnect();
            (void)pump_until([&] { return !connection.receiver().has_channel(); });
        }
        for (const std::string& call : g_status.calls)
            std::printf("call %s\n", call.c_str());
        return 0;
    }
    return 2;
}
