// The status monitor's six maintenance procedures: performance page, clean,
// align, cable test, colour balance and drying time. Each runs on the
// user-interface thread inside the controller's modal dialogs; while one
// runs the procedure field holds its code, which keeps a second one out,
// and it is set back to none on every way out.

#include "toolbox/StatusMonitor.h"

#include "platform/controls/Controls.h"
#include "platform/user/Styles.h"

#include <string>

namespace {

// The controller's refusal messages.
constexpr int kRefusePrinting = 0;
constexpr int kRefuseDrying = 1;
constexpr int kRefuseUnexpected = 2;
constexpr int kRefuseCableTest = 3;
constexpr int kRefuseAnotherProcedure = 6;

// A procedure that started: its field goes back to none when it returns.
class ProcedureScope {
public:
    explicit ProcedureScope(MaintenanceCode& field) : m_field(field) {}
    ~ProcedureScope() { m_field = MaintenanceNone; }
    ProcedureScope(const ProcedureScope&) = delete;
    ProcedureScope& operator=(const ProcedureScope&) = delete;

private:
    MaintenanceCode& m_field;
};

// The alignment of kind 1, the only one. The letters A-I are the choices
// 0-8; the middle one, E, writes 0.
constexpr int kAlignmentKind = 1;
constexpr int kMiddleLetter = 4;

// A maintenance page's results that mean it never reached the printer: not
// connected, or the job did not start.
constexpr int32_t kPageNotConnected = -36;
constexpr int32_t kPageJobNotStarted = 0;
bool never_sent(int32_t result) { return result == kPageNotConnected || result == kPageJobNotStarted; }

} // namespace

bool CStatusMonitor::another_procedure_runs() {
    if (m_procedure == MaintenanceNone)
        return false;
    if (m_controller)
        m_controller->ShowMessage(kRefuseAnotherProcedure);
    return true;
}

int CStatusMonitor::begin_procedure(MaintenanceCode code) {
    const int allowed = CanStartMaintenance();
    if (another_procedure_runs() || !allowed)
        return 0;
    m_procedure = code;
    return 1;
}

// A page that failed while a condition is listed raises no message: the
// condition's alert explains it. Such a page that was printed in part lets
// the procedure go on; one that never reached the printer ends it, so that
// no one is asked to judge a page that is not there.
bool CStatusMonitor::send_page(const char* template_name, int failed, int& result) {
    const int32_t sent = m_printer.SendMaintenancePage(template_name, m_name.c_str());
    if (sent == 1)
        return true;
    if (m_conditions.HasEntries() && !never_sent(sent))
        return true;
    if (!m_conditions.HasEntries() && m_controller)
        m_controller->ShowMessage(kRefuseUnexpected);
    result = failed;
    return false;
}

void CStatusMonitor::show_clean_refused(int32_t written) {
    if (!m_controller)
        return;
    if (written == -12)
        m_controller->ShowMessage(kRefusePrinting);
    else if (!m_conditions.HasEntries())
        m_controller->ShowMessage(kRefuseUnexpected);
}

// 1 printed (or a listed condition explains a page printed in part); 0
// refused or cancelled; -1 no printer name; -2 the page failed.
int CStatusMonitor::PrintPerformancePage() {
    if (!begin_procedure(MaintenancePerformancePage))
        return 0;
    ProcedureScope scope(m_procedure);
    if (!m_controller || m_controller->RunPerformanceStep() != 1)
        return 0;
    if (m_name.empty()) {
        m_controller->ShowMessage(kRefuseUnexpected);
        return -1;
    }
    int result = 1;
    (void)send_page("qvrst.dat", -2, result);
    return result;
}

// 1 done after the clean; 2 done after a super clean; 0 refused, cancelled
// or the cleaning level not written; -1 no printer name; -2 the clean page
// failed; -3 the super clean page failed.
int CStatusMonitor::CleanCartridges() {
    if (!begin_procedure(MaintenanceClean))
        return 0;
    ProcedureScope scope(m_procedure);
    if (!m_controller || m_controller->RunCleanStep(1) != 1)
        return 0;
    // Only a written level starts the cleaning: a refusal, a time-out or a
    // lost link prints no clean page.
    if (const int32_t written = m_printer.SetCleanLevel(0); written <= 0) {
        show_clean_refused(written);
        return 0;
    }
    if (m_name.empty()) {
        m_controller->ShowMessage(kRefuseUnexpected);
        return -1;
    }
    int result = 0;
    if (!send_page("qvrcln.dat", -2, result))
        return result;
    // The result dialog: Done ends, Super Clean cleans again once the
    // printer lets it; until then the dialog comes back.
    for (;;) {
        if (!m_controller || m_controller->RunCleanStep(2) != 1)
            return 1;
        if (!CanStartMaintenance())
            continue;
        const int32_t written = m_printer.SetCleanLevel(1);
        if (written > 0)
            break;
        show_clean_refused(written);
    }
    if (!send_page("qvrscln.dat", -3, result))
        return result;
    if (m_controller)
        (void)m_controller->RunCleanStep(3);
    return 2;
}

// 2 done; 1 cancelled at the choice (the old alignment written back); 0
// refused; -1 cancelled at the first dialog; -2 no printer name; -3 the
// first page failed; -4 the second page failed.
int CStatusMonitor::AlignCartridges() {
    if (!begin_procedure(MaintenanceAlign))
        return 0;
    ProcedureScope scope(m_procedure);
    int choice = kMiddleLetter;
    if (!m_controller || m_controller->RunAlignStep(1, &choice) != 1)
        return -1;
    int32_t saved = 0;
    if (m_printer.GetAlignment(kAlignmentKind, &saved) <= 0)
        saved = 0;
    (void)m_printer.SetAlignment(kAlignmentKind, 0);
    if (m_name.empty()) {
        m_controller->ShowMessage(kRefuseUnexpected);
        return -2;
    }
    int result = 0;
    if (!send_page("qvralgn1.dat", -3, result))
        return result;
    for (;;) {
        choice = kMiddleLetter;
        if (!m_controller || m_controller->RunAlignStep(2, &choice) != 1) {
            (void)m_printer.SetAlignment(kAlignmentKind, saved);
            return 1;
        }
        if (CanStartMaintenance()) {
            (void)m_printer.SetAlignment(kAlignmentKind, choice - kMiddleLetter);
            break;
        }
    }
    if (!send_page("qvralgn2.dat", -4, result))
        return result;
    // Done ends; Try Again runs the whole procedure again inside this one,
    // and this dialog comes back when that run is refused.
    for (;;) {
        if (!m_controller || m_controller->RunAlignStep(3, &choice) != 1)
            return 2;
        m_procedure = MaintenanceNone;
        const int again = AlignCartridges();
        // This run goes on until it returns: no other procedure meanwhile.
        m_procedure = MaintenanceAlign;
        if (again != 0)
            return 2;
    }
}

// 1 the cable test started (monitoring stays stopped: the cable test owns
// the port now); 0 refused or not started.
int CStatusMonitor::RunCableTest(int port) {
    if (another_procedure_runs())
        return 0;
    m_procedure = MaintenanceCableTest;
    ProcedureScope scope(m_procedure);
    if (m_page_printing || m_job_printing || m_drying) {
        if (m_controller)
            m_controller->ShowMessage(m_page_printing || m_job_printing ? kRefusePrinting : kRefuseDrying);
        return 0;
    }
    // The cable test opens the port itself: monitoring stops first.
    if (!m_application || m_application->QuitPolicy(2) == 0)
        return 0;
    if (m_controller)
        (void)m_controller->ConfirmCableTest();
    // A port digit and a mode digit.
    const std::string index = std::to_string(port < 0 ? m_port : port);
    const std::string command = m_cable_test_program + " " + index.substr(0, 1) + "1";
    if (WinExec(command.c_str(), SW_SHOWNORMAL) <= 31) {
        if (m_controller)
            m_controller->ShowMessage(kRefuseCableTest);
        // Nothing has the port: monitoring starts again.
        (void)m_application->Reconnect();
        return 0;
    }
    return 1;
}

// 2 a new BalanceImage stored; 1 finished without a new value; 0 refused
// or cancelled; -1 no printer name; -2 the page failed.
int CStatusMonitor::ColorBalance() {
    if (!begin_procedure(MaintenanceColorBalance))
        return 0;
    ProcedureScope scope(m_procedure);
    int print = 0;
    if (!m_controller || m_controller->RunColorBalanceStep(1, &print) != 1)
        return 0;
    if (print == 1) {
        if (m_name.empty()) {
            m_controller->ShowMessage(kRefuseUnexpected);
            return -1;
        }
        int result = 0;
        if (!send_page("qvrhue.dat", -2, result))
            return result;
    }
    if (m_application) {
        int value = 0;
        (void)m_application->GetBalanceImage(&value);
        if (m_controller && m_controller->RunColorBalanceStep(2, &value) == 1) {
            (void)m_application->SetBalanceImage(value);
            return 2;
        }
    }
    return 1;
}

// SetDryTime's result when a new setting was stored, else 0. It may run
// while a page prints.
int CStatusMonitor::SetDryTime() {
    if (another_procedure_runs())
        return 0;
    m_procedure = MaintenanceDryTime;
    ProcedureScope scope(m_procedure);
    if (!m_application || !m_controller)
        return 0;
    int setting = 1;
    int chosen = 1;
    if (m_application->GetDryTime(&setting) && m_controller->RunDryTimeDialog(setting, &chosen) == 1)
        return m_application->SetDryTime(chosen);
    return 0;
}
