#pragma once
// CToolboxApp: the toolbox program's application object. It decides whether
// this process is the first instance of the user's toolbox or hands its
// command line to the running one, reads the command line ("/p", "/fn",
// "/st", "/mt"), finds the printer in win.ini [Devices], makes and wires
// the status monitor and the controller window, starts monitoring, runs the
// maintenance requests, and serves the other objects through CAppInterface
// (the profile, the Run value, the printer's win.ini section, the options
// record and the quit policy). For the user-interface thread only.
//
// Everything read from outside is checked before it is used: a port from
// the command line, [Devices] or the profile is LPT1 to LPT3 or none, and
// the options' port list never grows past its 2000 bytes.
//
// While it monitors a printer, the application keeps that printer for its
// own settings: a later start of the toolbox for another printer rewrites
// LastLPTx and LastFN, but never moves the monitoring instance's win.ini
// section.

#include "platform/framework/App.h"
#include "platform/kernel/Handle.h"
#include "toolbox/AppInterface.h"
#include "toolbox/ControllerSeam.h"
#include "toolbox/MonitorInterface.h"
#include "toolbox/MonitorPrinter.h"
#include "toolbox/StatusMonitor.h"

#include <functional>
#include <memory>
#include <string>


// The toolbox's start modes ("/st").
enum StartMode { StartModeUser = 1, StartModeMonitor = 2, StartModeMonitorShown = 3 };

// The maintenance requests ("/mt"): 11 to 16 run a procedure, 17 to 22 run
// it and quit afterwards.
enum MaintenanceRequest {
    RequestNone = 0,
    RequestPerformancePage = 11, RequestClean, RequestAlign, RequestCableTest, RequestColorBalance, RequestDryTime,
    RequestPerformancePageQuit, RequestCleanQuit, RequestAlignQuit, RequestCableTestQuit, RequestColorBalanceQuit,
    RequestDryTimeQuit,
};

// What the application asks of its controller window beyond the status
// monitor's seam. The program puts the toolbox's controller window behind it;
// tests put a recording one.
class CAppController {
public:
    virtual ~CAppController() = default;
    virtual CControllerSeam* Seam() = 0;
    virtual void SetInterfaces(CAppInterface* application, CMonitorInterface* monitor) = 0;
    // The property sheet, modeless, shown with the command; FALSE when it
    // could not be made.
    virtual BOOL CreateSheet(CWnd* parent, int showCommand) = 0;
    virtual CWnd* Sheet() = 0;
    virtual void SelectPage(int page) = 0;
    virtual void SoundsOn() = 0;
    virtual void SoundsOff() = 0;
    virtual void LaunchHelp(const char* topic) = 0;
};

// How the application makes its parts: the status monitor's printer
// connection and the controller window.
struct ToolboxParts {
    std::function<std::unique_ptr<CMonitorPrinter>()> printer;
    std::function<std::unique_ptr<CAppController>()> controller;
};

class CToolboxApp : public CWinApp, public CAppInterface {
public:
    static constexpr int NoPort = -9999;
    static constexpr UINT InstanceForwardMessage = 0x414;
    // The profile's section under HKEY_CURRENT_USER\Software\Varnholt\QVRDESK.
    static constexpr const char* kProfileSection = "VH Photo Printer Toolbox";
    static constexpr size_t kDevicesSize = 2000;
    static constexpr size_t kPortListSize = 2000;
    // How long a start waits for the first instance to be up.
    static constexpr uint32_t kStartupWaitMs = 120000;

    explicit CToolboxApp(ToolboxParts parts);
    ~CToolboxApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    void OnHelp() override;

    // Single instance.
    bool ClaimSingleInstance();
    // Virtual so that a test can hold a first instance between its claim
    // and its publishing.
    virtual bool PublishThreadId();
    bool ForwardToFirstInstance(WPARAM wParam, LPARAM lParam);

    // The command line.
    void ParseCommandLine(const char* text, int* startMode, int* request, int* showCommand);
    static bool ParseStartOption(const char* text, int* value);
    static bool ParseTaskOption(const char* text, int* value);
    // The "/p" port (NoPort when absent or not LPT1 to LPT3) and the "/fn" name.
    static int ParsePortOption(const char* text);
    static std::string ParseNameOption(const char* text);

    // The printer in win.ini [Devices].
    bool ResolvePrinter(const char* text, int* port, std::string* name);
    bool FindPrinter(int* port, std::string* name);
    bool MatchPrinter(int port, const std::string& name, int* foundPort, std::string* foundName);
    bool FirstPrinter(int* port, std::string* name);
    // The section's entries, NUL-ended, ended by an empty one (cut at 2000 bytes).
    static bool ReadDevices(char* buffer);
    static bool ParseDevicesEntry(const char* entry, int* port, std::string* name);
    bool GetLastPort(int* port, std::string* name);
    bool SetLastPort(int port, const std::string& name);

    bool StartMonitoring(int mode, int port, const char* name);
    BOOL RunMaintenanceRequest(int request);

    // The printer's own win.ini section ("name,LPT1:", or "LastFN,FILE:").
    std::string PrinterSection();
    int ApplyOptions(char* portList, int selection, int sounds, int activateAlways, int mediaWindow);
    bool AddRunValue();
    bool RemoveRunValue();

    // CAppInterface
    int QuitCheck() override;
    int GetOptions(char** portList, int* selection, int* sounds, int* activateAlways, int* mediaWindow) override;
    int EndOptions(int operation, char** portList, int* selection, int* sounds, int* activateAlways,
                   int* mediaWindow) override;
    int Reconnect() override;
    int PrintPerformancePage() override;
    int CleanCartridges() override;
    int AlignCartridges() override;
    int RunCableTest() override;
    int ColorBalance() override;
    int AdjustDryTime() override;
    int GetDryTime(int* setting) override;
    int SetDryTime(int setting) override;
    int GetBalanceImage(int* image) override;
    int SetBalanceImage(int image) override;
    int QuitPolicy(int type) override;
    int GetFirstRun() override;

    // What tests read.
    CStatusMonitor* monitor() const { return m_monitor.get(); }
    CAppController* controller() const { return m_controller.get(); }
    int start_mode() const { return m_startMode; }
    int request() const { return m_request; }
    bool monitoring_started() const { return m_monitoringStarted != 0; }
    bool is_first_instance() const { return m_runningMutex != qvr::kernel::kNullHandle; }

private:
    // The printer's section for its settings, and whether it is on an LPT port.
    std::string settings_section(bool* onPort);
    // Writes key := value into the printer's section under the FILE rule
    // (probe: the key that must be there already in a "FILE:" section).
    int write_setting(const char* key, int value, const char* probe);
    void show_refusal();
    // The maintenance entries that start monitoring first.
    int run_monitored(int (CStatusMonitor::*procedure)());
    bool quit();
    bool stop_and_quit();
    void release_startup_lock();
    void close_startup_lock();

    ToolboxParts m_parts;
    std::unique_ptr<CMonitorPrinter> m_printer;
    std::unique_ptr<CStatusMonitor> m_monitor;
    std::unique_ptr<CAppController> m_controller;
    int m_startMode = StartModeUser;
    int m_request = RequestNone;
    int m_portListSelection = 0;
    qvr::kernel::Handle m_postThreadMutex = qvr::kernel::kNullHandle;
    bool m_holdsPostThreadMutex = false;
    qvr::kernel::Handle m_runningMutex = qvr::kernel::kNullHandle;
    int m_monitoringStarted = 0;
    char m_savedDirectory[260] = {};
    // The printer being monitored (port 1 to 3), kept for its settings.
    int m_monitoredPort = NoPort;
    std::string m_monitoredName;
    // The first instance could not come up: the program ends with 1.
    bool m_startFailed = false;
};
