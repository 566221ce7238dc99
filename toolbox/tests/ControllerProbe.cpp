// qvrcontrollerprobe: the toolbox's controller window with the real status
// monitor and printer connection, in a process of its own on the test's
// machine and on the offscreen screen. The test changes the simulated
// printer through this process (qvrsim's control lines); the controller
// shows what the monitor makes of it. It prints one line per result ("NAME
// VALUE"), saves what a person sees as PNGs in QVR_PROBE_PNG_DIR, and exits
// 0. Every wait is bounded (20 s real).

#include "toolbox/PageInterface.h"
#include "toolbox/PrinterStatusPrinter.h"
#include "toolbox/StatusMonitor.h"
#include "toolbox/ToolboxResource.h"
#include "toolbox/ToolboxWnd.h"
#include "toolbox/tests/Pump.h"
#include "toolbox/tests/RecordingController.h"

#include "platform/files/StoreFile.h"
#include "platform/framework/App.h"
#include "platform/kernel/Kernel.h"
#include "platform/machine/Machine.h"
#include "platform/screen/Screen.h"
#include "platform/user/User.h"
#include "sim/ControlServer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qvr::toolbox::testing::pump_until;

void result(const char* name, long long value) {
    std::printf("%s %lld\n", name, value);
    std::fflush(stdout);
}

// A control line to the printer; its answer is printed as "printer-said ...".
void printer(const std::string& command) {
    auto answer = qvr::sim::send_control_line(command);
    result(("printer " + command).c_str(), answer.ok() ? 1 : 0);
    if (answer.ok() && command == "status") {
        std::istringstream lines(*answer);
        for (std::string line; std::getline(lines, line);)
            std::printf("printer-said %s\n", line.c_str());
    }
}

std::string text_of(HWND window) {
    char text[2048] = {};
    GetWindowText(window, text, sizeof text);
    return text;
}

class Probe {
public:
    Probe() : m_monitor(m_connection) {
        m_controller.SetInterfaces(&m_app, &m_monitor);
        m_controller.SoundsOn();
    }
    ~Probe() {
        // The polite end lets the language monitor's End record come first.
        if (m_monitor.Stop())
            (void)pump_until([&] { return !m_connection.status().receiver().has_channel(); });
    }

    int start() { return m_monitor.Start(0, "VH Lumora Photo Printer", &m_controller, &m_app, 0); }

    // The alert showing the condition titled `title` with `picture`.
    bool alert_shows(const char* title, const char* picture) {
        return pump_until([&] {
            CAlertDlg* alert = m_controller.alert();
            if (!alert || !IsWindowVisible(alert->GetSafeHwnd()))
                return false;
            std::string shown;
            alert->m_picture.GetPictureName(shown);
            return text_of(alert->m_hGroupBox) == title && shown == picture;
        });
    }
    bool alert_gone() {
        return pump_until([&] { return !m_controller.alert() && !m_controller.IsAlertActive(0); });
    }

    void shoot(HWND window, const char* name) {
        if (!m_screen) {
            result(("png " + std::string(name)).c_str(), 0);
            return;
        }
        for (int round = 0; round < 4; ++round) {
            MSG msg;
            while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
                DispatchMessage(&msg);
            m_screen->process_events();
        }
        m_screen->sync();
        const char* dir = std::getenv("QVR_PROBE_PNG_DIR");
        result(("png " + std::string(name)).c_str(),
               dir && m_screen->save_png(window, std::filesystem::path(dir) / name) ? 1 : 0);
    }

    // Show Me starts the help launcher with the condition's topic: the
    // launcher's own log tells it; the launcher is ended afterwards.
    void show_me() {
        const auto log = qvr::machine::root() / "log" / "help.log";
        ::SendMessage(GetDlgItem(m_controller.alert()->GetSafeHwnd(), IDC_ALERT_SHOWME), BM_CLICK, 0, 0);
        std::string line;
        result("help-started", pump_until([&] {
                   auto text = qvr::files::read_whole_file(log);
                   if (!text || text->find('\n') == std::string::npos)
                       return false;
                   line = text->substr(0, text->find('\n'));
                   return true;
               }));
        std::istringstream words(line);
        std::string program, topic;
        int pid = 0;
        words >> program >> pid >> topic;
        result(("help-topic " + topic).c_str(), program == "qvrlnk01" ? 1 : 0);
        if (pid > 0)
            (void)qvr::kernel::terminate_process(static_cast<qvr::kernel::ProcessId>(pid));
    }

    void run() {
        result("start", start());
        printer("paper-jam on");
        result("paper-jam-alert", alert_shows("Paper jam.", "IDB_PAPJAM"));
        if (m_controller.alert()) {
            shoot(m_controller.alert()->GetSafeHwnd(), "toolbox-alert-paper-jam.png");
            show_me();
        }
        printer("paper-jam off");
        result("paper-jam-cleared", alert_gone());

        printer("cartridge-missing both");
        result("missing-alert", alert_shows("Photo cartridge(s) missing.", "IDB_PENMISBOTH"));
        if (m_controller.alert())
            shoot(m_controller.alert()->GetSafeHwnd(), "toolbox-alert-cartridges-missing.png");
        printer("cartridge-missing none");
        result("missing-cleared", alert_gone());

        printer("cartridges-changed both");
        CCartridgeDlg& dialog = m_controller.cartridge_dialog();
        result("cartridge-dialog", pump_until([&] { return IsWindowVisible(dialog.GetSafeHwnd()); }));
        // A more urgent condition takes its place; the cartridges, the head
        // again, bring it back.
        printer("paper-jam on");
        result("jam-over-cartridges", alert_shows("Paper jam.", "IDB_PAPJAM") && !IsWindow(dialog.GetSafeHwnd()));
        printer("paper-jam off");
        result("cartridge-dialog-again", pump_until([&] {
                   return !m_controller.alert() && IsWindowVisible(dialog.GetSafeHwnd());
               }));
        if (dialog.GetSafeHwnd()) {
            ::SendMessage(GetDlgItem(dialog.GetSafeHwnd(), IDC_ORANGE_NEW), BM_CLICK, 0, 0);
            ::SendMessage(GetDlgItem(dialog.GetSafeHwnd(), IDC_PURPLE_SAME), BM_CLICK, 0, 0);
            shoot(dialog.GetSafeHwnd(), "toolbox-cartridge-changed.png");
            ::SendMessage(GetDlgItem(dialog.GetSafeHwnd(), IDOK), BM_CLICK, 0, 0);
        }
        result("cartridge-answered", !IsWindow(dialog.GetSafeHwnd()));
        // The printer takes the answer and reports no change again.
        (void)pump_until([] {
            auto status = qvr::sim::send_control_line("status");
            if (!status.ok())
                return false;
            const size_t conditions = status->find("conditions:");
            const size_t end = status->find('\n', conditions);
            return conditions != std::string::npos &&
                   status->substr(conditions, end - conditions).find("cartridges-changed") == std::string::npos;
        });
        printer("status");

        result("canceled-box", m_controller.OpenCanceledBox(1));
        if (CDialog* box = m_controller.canceled_box())
            shoot(box->GetSafeHwnd(), "toolbox-print-job-canceled.png");
        result("canceled-box-closed", pump_until([&] { return !m_controller.canceled_box(); }));
    }

    // The sheet on Printer Activity while qvrprint prints the file named by
    // QVR_PROBE_PRINT (a picture 800 rows high at the top of a letter page):
    // in the middle of the picture (its thumbnail drawn an eighth of the page
    // down, the time remaining shown), then drying after the job with the page's
    // thumbnail, the countdown and Start Next Page, which ends the drying.
    void print() {
        result("start", start());
        result("sheet", m_controller.CreateSheet(nullptr, SW_SHOWNORMAL));
        (void)m_controller.SelectPage(kStatusPage);
        const char* file = std::getenv("QVR_PROBE_PRINT");
        auto job = qvr::kernel::start_process("qvrprint", std::vector<std::string>{file ? file : ""});
        result("started", job.ok());
        if (!job.ok())
            return;
        SIZE preview{0, 0};
        m_controller.sheet().GetPreviewSize(&preview);
        result("mid-picture", pump_until([&] {
                   return m_controller.state() == kStatePrinting && m_controller.last_printing_row() >= preview.cy / 8;
               }));
        shoot(m_controller.sheet().GetSafeHwnd(), "toolbox-printing.png");
        result("job-ended", pump_until([&] { return m_controller.state() == kStateIdle && !m_app.calls.empty(); }));
        (void)qvr::kernel::close_handle(job->handle);

        printer("drying on 20");
        result("drying", pump_until([&] {
                   return m_controller.state() == kStateDrying && m_controller.sheet().GetCountdown() > 0;
               }));
        result("drying-thumbnail", m_controller.printing_thumbnail() != nullptr);
        CPageInterface* page = m_controller.sheet().FindPage(kStatusPage);
        result("start-next-page-enabled", IsWindowEnabled(GetDlgItem(page->GetSafeHwnd(), IDC_START_NEXT_PAGE)));
        shoot(m_controller.sheet().GetSafeHwnd(), "toolbox-drying.png");
        ::SendMessage(GetDlgItem(page->GetSafeHwnd(), IDC_START_NEXT_PAGE), BM_CLICK, 0, 0);
        result("drying-ended", pump_until([&] { return m_controller.state() == kStateIdle; }));
        // The drying forced on the printer ends there too, and the monitor is idle.
        printer("drying off");
        result("idle", pump_until([&] { return m_monitor.IsIdle(); }));
    }

private:
    CWinApp m_app_object{"QVRDESK"};
    std::unique_ptr<qvr::screen::Screen> m_screen = qvr::screen::Screen::open();
    RecordingApp m_app;
    CPrinterStatusPrinter m_connection;
    // The monitor ends its displays on the controller as it goes: it goes first.
    CToolboxWnd m_controller;
    CStatusMonitor m_monitor;
};

} // namespace

int main(int argc, char** argv) {
    const std::string scenario = argc == 2 ? argv[1] : "";
    if (scenario != "popups" && scenario != "print")
        return 2;
    Probe probe;
    if (scenario == "popups")
        probe.run();
    else
        probe.print();
    return 0;
}
