#pragma once
// CStatusMonitor: the toolbox's model of the printer. It hears the printer
// connection through CStatusInterface, keeps the printer's conditions in
// priority order and has the controller show the most urgent one's alert,
// follows the print job, reconnects on its own schedule, and takes the
// user's answers through CMonitorInterface. Its hidden 1x1 window receives
// its timers. For the user-interface thread only.

#include "platform/framework/Wnd.h"
#include "toolbox/AppInterface.h"
#include "toolbox/ConditionList.h"
#include "toolbox/ControllerSeam.h"
#include "toolbox/MonitorInterface.h"
#include "toolbox/MonitorPrinter.h"
#include "toolbox/ProgressEstimator.h"
#include "toolbox/StatusInterface.h"

#include <string>

enum MaintenanceCode { MaintenanceNone, MaintenanceCableTest, MaintenanceColorBalance, MaintenancePerformancePage,
                       MaintenanceClean, MaintenanceAlign, MaintenanceDryTime };

class CStatusMonitor : public CWnd, public CStatusInterface, public CMonitorInterface {
public:
    // Timer ids of the hidden window.
    static constexpr UINT kRetryTimer = 1;
    static constexpr UINT kBusyPollTimer = 3;
    static constexpr UINT kNotRespondingTimer = 4;
    static constexpr UINT kNotRespondingDelayMs = 45000;
    static constexpr UINT kHeldStartTimer = 5;
    static constexpr UINT kBusyPollMs = 3000;
    static constexpr int kBusyPolls = 40;
    // A page or generation start held for a drying waits for the drying's
    // end at most its seconds and this long again (the end's trap may be lost).
    static constexpr UINT kHeldStartSlackMs = 60000;
    // A second Cancel Job this close to the previous one is dropped.
    static constexpr uint32_t kCancelRepeatMs = 1750;

    explicit CStatusMonitor(CMonitorPrinter& printer);
    ~CStatusMonitor() override;

    int Attach(CControllerSeam* controller, CAppInterface* application);
    int Start(int port, const char* name, CControllerSeam* controller, CAppInterface* application, int delay);
    int Stop();
    int Connect(int port, int delay);
    int Refresh();
    bool IsIdle() const;
    bool HasConditions() const { return m_conditions.HasEntries() != 0; }
    int CanStartMaintenance();
    // A maintenance procedure starts (its code) or ends (MaintenanceNone).
    void SetProcedure(MaintenanceCode code) { m_procedure = code; }
    MaintenanceCode procedure() const { return m_procedure; }

    // The maintenance procedures (MaintenanceProcedures.cpp): each checks
    // that it may run, leads the user through the controller's dialogs,
    // prints its pages and writes the printer's objects or the application's
    // settings. See each for its results.
    int PrintPerformancePage();
    int CleanCartridges();
    int AlignCartridges();
    // `port` is the port index; a negative one means the monitor's port.
    int RunCableTest(int port);
    int ColorBalance();
    int SetDryTime();
    // The program the cable test starts; tests name one that is not there.
    static constexpr const char* kCableTestProgram = "qvrwire.exe";
    void SetCableTestProgram(std::string program) { m_cable_test_program = std::move(program); }

    // CStatusInterface
    int OnConnection(int state) override;
    int OnLinkChanged(int lost) override;
    int OnPaperMisfeed(int value) override { return report_simple(10, value); }
    int OnExitJam(int value) override { return report_simple(11, value); }
    int OnPaperJam(int value) override { return report_simple(2, value); }
    int OnCarriageStalled(int value) override { return report_simple(1, value); }
    int OnInternalError(int value) override { return report_simple(3, value); }
    int OnNoPaperInTray(int value) override { return report_simple(14, value); }
    int OnNoPaperManual(int value) override { return report_simple(16, value); }
    int OnWrongPaperSize(int value) override;
    int OnCartridgeTooHot(int value) override { return report_simple(8, value); }
    int OnOutTrayNotOut(int value) override { return report_simple(13, value); }
    int OnInTrayNotIn(int value) override { return report_simple(15, value); }
    int OnDoorOpen(int value) override { return report_simple(9, value); }
    int OnCartridgeChanged(int value) override;
    int OnCartridgeFailed(int value) override { return report_simple(4, value); }
    int OnCartridgeIncorrect(int value) override { return report_simple(6, value); }
    int OnCartridgeMisinstalled(int value) override { return report_simple(7, value); }
    int OnManualFeedJam(int value) override { return report_simple(12, value); }
    int OnCartridgeMissing(int value) override { return report_simple(5, value); }
    int OnNotResponding(int value) override;
    int OnEjectAvailable(int flag) override;
    int OnPaperSkewed(int value) override { return report_simple(18, value); }
    int OnReserved(int, int) override { return 1; }
    int OnPageStarted(uint32_t page, uint32_t copy, uint32_t length, uint32_t width, uint32_t minutes,
                      uint32_t tick) override;
    int OnPageEnded(uint32_t page, uint32_t tick) override;
    int OnProgress(uint32_t row, uint32_t tick) override;
    int OnRasterRow(uint32_t row, int32_t start, uint32_t pixel_count, uint32_t bits_per_pixel, uint8_t divisor,
                    const uint8_t* pixels, uint32_t tick) override;
    int OnDrying(int drying) override;
    int OnJobEnded(uint8_t status, uint32_t tick) override;
    int OnGenerating(uint32_t on, uint32_t length, uint32_t width) override;

    // CMonitorInterface
    void OnAlertClosed() override;
    void Resolve() override;
    void StartNextPage() override;
    void ShowMe() override;
    void CancelJob() override;
    void EjectPage() override;
    void OnSheetRestored() override;
    void OnSheetMinimized() override;
    void IdleQuitCheck() override;
    void OnCartridgeAnswer(int answer) override;

    // The hidden window's timers (ids 1, 3 and 4).
    void OnTimer(UINT id);

    // What tests read.
    const CConditionList& conditions() const { return m_conditions; }
    const AlertButtons& alert_buttons() const { return m_buttons; }
    int retry_tries() const { return m_retry_tries; }
    int retry_period() const { return m_retry_period; }
    int retry_countdown() const { return m_retry_countdown; }
    int pending_cartridge_answer() const { return m_pending_answer; }
    bool not_responding_delay() const { return m_not_responding_delay; }
    int poll_ticks() const { return m_poll_ticks; }
    bool auto_window() const { return m_auto_window; }
    bool drying() const { return m_drying; }
    const CProgressEstimator& estimator() const { return m_estimator; }
    const PrintingPageInfo& printing_info() const { return m_printing_info; }
    const DryingInfo& drying_info() const { return m_drying_info; }

protected:
    DECLARE_MESSAGE_MAP()

private:
    // The shared step of the condition operations: 1 or the head's value
    // when the condition is (now) the head, else 0.
    int Report(uint32_t condition, int value, uint32_t priority);
    int Dispatch(uint32_t condition, int value);
    // A condition of the table with no special rule.
    int report_simple(uint32_t condition, int value);
    void show_alert(uint32_t condition, int value);
    int StartRetry(int period, int total);
    void StopRetry();
    void ApplyCartridgeAnswer();
    bool head(uint32_t& condition, int32_t& value) const;
    bool create_window();
    void clear_job_flags();
    // The controller's displays ended, as when monitoring stops.
    void end_display();
    void stop_job_timers();
    int StartPollTimer(int ticks);
    // A page or generation start arrived during a drying: held until it ends.
    void hold_for_drying();
    void quit_when_over();
    // The guard of a procedure that needs the printer: 1 when it may start
    // (the procedure field is then `code`), else 0 after the refusal was shown.
    int begin_procedure(MaintenanceCode code);
    // True, after message 139, when a procedure runs already.
    bool another_procedure_runs();
    // Prints a maintenance page; true when the procedure is to go on.
    // `failed` is the procedure's result for a failed page.
    bool send_page(const char* template_name, int failed, int& result);
    // The printer refused a cleaning level (-12 while it prints, or it was
    // not reached): the refusal shown.
    void show_clean_refused(int32_t written);

    CMonitorPrinter& m_printer;
    CControllerSeam* m_controller = nullptr;
    CAppInterface* m_application = nullptr;
    CConditionList m_conditions;
    bool m_not_found_shown = false;
    bool m_other_printer_shown = false;
    bool m_continue_on_repeat = false;
    bool m_not_responding_delay = false;
    uint32_t m_last_cancel_tick = 0;
    bool m_page_printing = false;
    bool m_job_printing = false;
    bool m_drying = false;
    uint32_t m_generating = 0;
    uint32_t m_generating_length = 0;
    uint32_t m_generating_width = 0;
    bool m_start_held = false;
    // The last page start's length, width and minutes.
    uint32_t m_page_length = 0;
    uint32_t m_page_width = 0;
    uint32_t m_page_minutes = 0;
    MaintenanceCode m_procedure = MaintenanceNone;
    CProgressEstimator m_estimator;
    AlertButtons m_buttons;
    PrintingPageInfo m_printing_info;
    DryingInfo m_drying_info;
    GeneratingInfo m_generating_info;
    int m_pending_answer = 0;
    int m_retry_tries = 0;
    int m_retry_period = 0;
    int m_retry_countdown = 0;
    bool m_retry_running = false;
    int m_poll_ticks = 0;
    int m_port = 0;
    std::string m_name;
    bool m_auto_window = false;
    std::string m_cable_test_program = kCableTestProgram;
};
