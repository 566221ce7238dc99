/*
 * Puts both ends of the application under a test's control without a dialog or a device. Requests
 * made through either base of the controller land in the one inherited log, so their order can be
 * compared. The printer side writes to its own log, so order between the two logs is not kept.
 */
#pragma once
// Stand-ins for the application's parts: a controller window that records
// what the application asks of it (with a plain window as its sheet), and a
// printer connection that always connects and lets the monitor stop.

#include "toolbox/ToolboxApp.h"
#include "toolbox/tests/RecordingController.h"

class RecordingAppController : public RecordingController, public CAppController {
public:
    bool sheet_fails = false;

    CControllerSeam* Seam() override { return this; }
    void SetInterfaces(CAppInterface*, CMonitorInterface*) override { calls.push_back("SetInterfaces"); }
    BOOL CreateSheet(CWnd*, int showCommand) override {
        calls.push_back("CreateSheet " + std::to_string(showCommand));
        // Checked after the call is recorded, so a refused sheet still leaves its "CreateSheet"
        // line.
        if (sheet_fails)
            return FALSE;
        const RECT rect{0, 0, 200, 100};
        return m_sheet.CreateEx(0, nullptr, "sheet", WS_OVERLAPPEDWINDOW, rect, nullptr, 0);
    }
    // Null until CreateSheet has succeeded, and null again once the window is destroyed.
    CWnd* Sheet() override { return m_sheet.GetSafeHwnd() ? &m_sheet : nullptr; }
    void SelectPage(int page) override { calls.push_back("SelectPage " + std::to_string(page)); }
    void SoundsOn() override { calls.push_back("SoundsOn"); }
    void SoundsOff() override { calls.push_back("SoundsOff"); }
    // The qualified name matters: a plain LaunchHelp here would call itself without end.
    void LaunchHelp(const char* topic) override { RecordingController::LaunchHelp(topic); }

private:
    CWnd m_sheet;
};

class AlwaysThere : public CMonitorPrinter {
public:
    Log log;
    int Connect(int port, CStatusInterface*) override {
        log.push_back("connect " + std::to_string(port));
        return 1;
    }
    void Disconnect() override {}
    int EndPolitely() override { return 1; }
    int DoAction(int) override { return 1; }
    // Zero for each reading, so a connect finds no condition to report.
    int Read(PrinterReading) override { return 0; }
    int32_t SetAlignment(int, int32_t) override { return 1; }
    int32_t SetCartridgeState(int) override { return 1; }
    void HoldAcknowledgement() override {}
    void Acknowledge() override {}
    int link_status() const override { return 1; }
    bool page_active() const override { return false; }
};
