#include "toolbox/StatusMonitor.h"

#include "platform/kernel/Clock.h"
#include "platform/user/Styles.h"

#include <cstdio>

namespace {

enum Resolution { ResolveNone, ResolveRestart, ResolveContinue, ResolveReconnect };

// One printer condition: its priority, its alert's right button, whether the
// middle button (Cancel Job) is hidden, its help topic and what Resolve does.
struct ConditionRule {
    uint32_t priority;
    int right_label;
    int right_state;
    bool middle_hidden;
    const char* topic;
    Resolution resolution;
};

constexpr int kTryAgain = 25, kRestart = 26, kUseInTray = 27, kContinue = 28;
constexpr int kShown = 0, kDisabled = 1, kHidden = 2;

constexpr ConditionRule kRules[21] = {
    {1, kTryAgain, kShown, true, "h401", ResolveReconnect},     // 0 no printer
    {2, kRestart, kShown, true, "h408", ResolveRestart},        // 1 carriage stalled
    {3, kRestart, kShown, true, "h404", ResolveRestart},        // 2 paper jam
    {5, kRestart, kShown, true, "h422", ResolveRestart},        // 3 internal error
    {6, kContinue, kHidden, false, "h409", ResolveNone},        // 4 cartridge failed
    {7, kContinue, kHidden, false, "h411", ResolveNone},        // 5 cartridge missing
    {8, kContinue, kHidden, false, "h420", ResolveNone},        // 6 cartridge incorrect
    {9, kContinue, kHidden, false, "h410", ResolveNone},        // 7 cartridge misinstalled
    {10, kContinue, kHidden, false, "h416", ResolveNone},       // 8 cartridge too hot
    {11, kContinue, kHidden, true, "h415", ResolveNone},        // 9 door open
    {12, kTryAgain, kShown, false, "h418", ResolveContinue},    // 10 paper misfeed
    {13, kContinue, kShown, false, "h419", ResolveContinue},    // 11 exit jam
    {14, kContinue, kHidden, false, "h424", ResolveNone},       // 12 manual feed jam
    {15, kTryAgain, kShown, false, "h412", ResolveContinue},    // 13 OUT tray not out
    {16, kTryAgain, kShown, false, "h407", ResolveContinue},    // 14 no paper in tray
    {4, kRestart, kShown, true, "h425", ResolveRestart},        // 15 IN tray not in
    {17, kUseInTray, kShown, false, "h406", ResolveContinue},   // 16 no paper manual
    {18, kContinue, kShown, false, "h405", ResolveContinue},    // 17 wrong paper size
    {19, kContinue, kShown, false, "h405", ResolveContinue},    // 18 paper skewed
    {19, 0, kShown, false, "h413", ResolveNone},                // 19 cartridge changed
    {21, kRestart, kShown, true, "h421", ResolveRestart},       // 20 not responding
};

constexpr UINT kRetryTickMs = 1000;

CartridgeForm form_of(int value) {
    return value == 1 ? CartridgeOrange : value == 2 ? CartridgePurple : CartridgeBoth;
}

} // namespace

BEGIN_MESSAGE_MAP(CStatusMonitor, CWnd)
    ON_WM_TIMER()
END_MESSAGE_MAP()

CStatusMonitor::CStatusMonitor(CMonitorPrinter& printer) : m_printer(printer) {}

CStatusMonitor::~CStatusMonitor() {
    end_display();
    if (GetSafeHwnd()) {
        stop_job_timers();
        KillTimer(kRetryTimer);
        DestroyWindow();
    }
}

void CStatusMonitor::end_display() {
    if (!m_controller)
        return;
    m_controller->EndConnecting();
    m_controller->EndDrying();
    m_controller->EndPrinting(nullptr);
    m_controller->ClearAlert();
    m_controller->EndGenerating();
}

void CStatusMonitor::stop_job_timers() {
    KillTimer(kBusyPollTimer);
    KillTimer(kNotRespondingTimer);
    KillTimer(kHeldStartTimer);
}

int CStatusMonitor::Attach(CControllerSeam* controller, CAppInterface* application) {
    const bool had_application = m_application != nullptr;
    bool set_controller = false;
    if (!m_controller && controller) {
        m_controller = controller;
        set_controller = true;
    }
    if (!m_application)
        m_application = application;
    return set_controller && !had_application ? 1 : 0;
}

bool CStatusMonitor::create_window() {
    if (GetSafeHwnd())
        return true;
    const char* window_class = AfxRegisterWndClass(CS_BYTEALIGNCLIENT | CS_BYTEALIGNWINDOW);
    const RECT rect{1, 1, 2, 2};
    return CreateEx(WS_EX_TRANSPARENT, window_class, "1", WS_DISABLED, rect, nullptr, 0) != FALSE;
}

int CStatusMonitor::Start(int port, const char* name, CControllerSeam* controller, CAppInterface* application,
                          int delay) {
    m_controller = controller;
    m_application = application;
    if (m_controller) {
        m_controller->SetCaption(0, name ? name : "");
        const std::string lpt = "LPT" + std::to_string(port + 1);
        m_controller->SetCaption(1, lpt.c_str());
    }
    m_port = port;
    m_name = name ? name : "";
    m_estimator.Reset();
    m_pending_answer = 0;
    m_retry_tries = m_retry_period = m_retry_countdown = 0;
    m_not_found_shown = m_other_printer_shown = m_continue_on_repeat = false;
    m_buttons = AlertButtons{};
    m_printing_info = PrintingPageInfo{};
    m_drying_info = DryingInfo{};
    m_generating_info = GeneratingInfo{};
    clear_job_flags();
    const bool window = create_window();
    return Connect(port, delay) && window ? 1 : 0;
}

void CStatusMonitor::clear_job_flags() {
    m_page_printing = m_job_printing = m_drying = false;
    m_generating = 0;
}

bool CStatusMonitor::IsIdle() const {
    return !m_page_printing && !m_job_printing && !m_drying && m_generating == 0;
}

int CStatusMonitor::Stop() {
    // A maintenance procedure under way keeps the monitor too: its dialog
    // still needs the printer. The cable test's alone stops it, to hand the
    // port to the cable test.
    const bool procedure_keeps = m_procedure != MaintenanceNone && m_procedure != MaintenanceCableTest;
    if (!IsIdle() || procedure_keeps || !m_printer.EndPolitely())
        return 0;
    m_conditions.RemoveAll();
    end_display();
    if (GetSafeHwnd())
        stop_job_timers();
    m_not_responding_delay = false;
    StopRetry();
    m_controller = nullptr;
    return 1;
}

int CStatusMonitor::Connect(int port, int delay) {
    const bool was_empty = !m_conditions.HasEntries();
    m_not_responding_delay = delay != 0;
    if (m_controller && was_empty)
        m_controller->BeginConnecting();
    m_auto_window = true;
    clear_job_flags();
    m_pending_answer = 0;
    m_estimator.Reset();
    const int connected = m_printer.Connect(port, this);
    const int refreshed = Refresh();
    if (m_controller && was_empty)
        m_controller->EndConnecting();
    if (connected > 0 && refreshed > 0)
        StopRetry();
    return connected && refreshed ? 1 : 0;
}

int CStatusMonitor::Refresh() {
    m_conditions.RemoveAll();
    if (m_controller) {
        m_estimator.Reset();
        m_controller->EndPrinting(nullptr);
        m_page_printing = m_job_printing = false;
        m_generating = 0;
        if (m_printer.Read(ReadDrying)) {
            int seconds = m_printer.Read(ReadDryingSeconds);
            if (seconds < 1)
                seconds = 1;
            m_drying_info.seconds = seconds;
            m_controller->BeginDrying(m_drying_info);
            m_drying = true;
        } else {
            m_controller->EndDrying();
            m_drying = false;
        }
    }
    const int link = m_printer.link_status();
    if (link < 1) {
        (void)OnConnection(link == -39 ? 2 : 1);
        return 0;
    }
    (void)OnEjectAvailable(m_printer.Read(ReadEjectAvailable));
    m_not_found_shown = m_other_printer_shown = m_continue_on_repeat = false;

    struct BitReport {
        PrinterReading reading;
        int (CStatusMonitor::*report)(int);
    };
    static constexpr BitReport kBits[] = {
        {ReadCarriageStalled, &CStatusMonitor::OnCarriageStalled}, {ReadInTrayNotIn, &CStatusMonitor::OnInTrayNotIn},
        {ReadPaperJam, &CStatusMonitor::OnPaperJam}, {ReadExitJam, &CStatusMonitor::OnExitJam},
        {ReadManualFeedJam, &CStatusMonitor::OnManualFeedJam}, {ReadOutTrayNotOut, &CStatusMonitor::OnOutTrayNotOut},
        {ReadPaperMisfeed, &CStatusMonitor::OnPaperMisfeed}, {ReadWrongPaperSize, &CStatusMonitor::OnWrongPaperSize},
        {ReadPaperSkewed, &CStatusMonitor::OnPaperSkewed}, {ReadNoPaperInTray, &CStatusMonitor::OnNoPaperInTray},
        {ReadNoPaperManual, &CStatusMonitor::OnNoPaperManual},
    };
    static constexpr BitReport kValues[] = {
        {ReadFailedCartridges, &CStatusMonitor::OnCartridgeFailed},
        {ReadMissingCartridges, &CStatusMonitor::OnCartridgeMissing},
        {ReadIncorrectCartridges, &CStatusMonitor::OnCartridgeIncorrect},
        {ReadMisinstalledCartridges, &CStatusMonitor::OnCartridgeMisinstalled},
    };
    static constexpr BitReport kLast[] = {
        {ReadCartridgeTooHot, &CStatusMonitor::OnCartridgeTooHot},
        {ReadChangedCartridges, &CStatusMonitor::OnCartridgeChanged},
        {ReadInternalError, &CStatusMonitor::OnInternalError}, {ReadDoorOpen, &CStatusMonitor::OnDoorOpen},
        {ReadNotResponding, &CStatusMonitor::OnNotResponding},
    };
    for (const BitReport& bit : kBits)
        if (m_printer.Read(bit.reading))
            (void)(this->*bit.report)(1);
    for (const BitReport& value : kValues)
        if (const int v = m_printer.Read(value.reading))
            (void)(this->*value.report)(v);
    for (const BitReport& last : kLast)
        if (const int v = m_printer.Read(last.reading))
            (void)(this->*last.report)(last.reading == ReadChangedCartridges ? v : 1);
    if (m_controller && !m_conditions.HasEntries())
        m_controller->ClearAlert();
    return 1;
}

bool CStatusMonitor::head(uint32_t& condition, int32_t& value) const {
    return m_conditions.GetTop(condition, value) != 0;
}

int CStatusMonitor::Report(uint32_t condition, int value, uint32_t priority) {
    if (value != 0) {
        if (m_controller && !m_controller->IsSheetVisible())
            m_controller->ShowSheet(SW_SHOWMINNOACTIVE);
        if (condition != 17)
            m_continue_on_repeat = false;
        (void)m_conditions.Add(condition, priority, value);
        uint32_t top = 0;
        int32_t top_value = 0;
        if (head(top, top_value) && top == condition) {
            m_buttons.middle.state = m_printer.page_active() ? kShown : kDisabled;
            return top_value;
        }
        return 0;
    }
    (void)m_conditions.Remove(condition);
    uint32_t top = 0;
    int32_t top_value = 0;
    if (!head(top, top_value)) {
        if (m_controller)
            m_controller->ClearAlert();
    } else {
        (void)Dispatch(top, top_value);
    }
    return 0;
}

int CStatusMonitor::Dispatch(uint32_t condition, int value) {
    using Operation = int (CStatusMonitor::*)(int);
    static constexpr Operation kOperations[21] = {
        &CStatusMonitor::OnConnection, &CStatusMonitor::OnCarriageStalled, &CStatusMonitor::OnPaperJam,
        &CStatusMonitor::OnInternalError, &CStatusMonitor::OnCartridgeFailed, &CStatusMonitor::OnCartridgeMissing,
        &CStatusMonitor::OnCartridgeIncorrect, &CStatusMonitor::OnCartridgeMisinstalled,
        &CStatusMonitor::OnCartridgeTooHot, &CStatusMonitor::OnDoorOpen, &CStatusMonitor::OnPaperMisfeed,
        &CStatusMonitor::OnExitJam, &CStatusMonitor::OnManualFeedJam, &CStatusMonitor::OnOutTrayNotOut,
        &CStatusMonitor::OnNoPaperInTray, &CStatusMonitor::OnInTrayNotIn, &CStatusMonitor::OnNoPaperManual,
        &CStatusMonitor::OnWrongPaperSize, &CStatusMonitor::OnPaperSkewed, &CStatusMonitor::OnCartridgeChanged,
        &CStatusMonitor::OnNotResponding,
    };
    if (condition > 20)
        return 0;
    return (this->*kOperations[condition])(value);
}

void CStatusMonitor::show_alert(uint32_t condition, int value) {
    if (kRules[condition].middle_hidden)
        m_buttons.middle.state = kHidden;
    CControllerSeam& c = *m_controller;
    const AlertButtons& b = m_buttons;
    switch (condition) {
    case 1: c.ShowCarriageStalled(b); break;
    case 2: c.ShowPaperJam(b); break;
    case 3: c.ShowInternalError(b, m_printer.Read(ReadErrorCode)); break;
    case 4: if (value <= 3) c.ShowCartridgeFailed(b, form_of(value)); break;
    case 5: if (value <= 3) c.ShowCartridgeMissing(b, form_of(value)); break;
    case 6: if (value <= 3) c.ShowCartridgeIncorrect(b, form_of(value)); break;
    case 7: if (value <= 3) c.ShowCartridgeMisinstalled(b, form_of(value)); break;
    case 8: c.ShowCartridgeTooHot(b); break;
    case 9: c.ShowDoorOpen(b); break;
    case 10: c.ShowPaperMisfeed(b); break;
    case 11: c.ShowExitJam(b); break;
    case 12: c.ShowManualFeedJam(b); break;
    case 13: c.ShowOutTrayNotOut(b); break;
    case 14: c.ShowNoPaperInTray(b); break;
    case 15: c.ShowInTrayNotIn(b); break;
    case 16: c.ShowNoPaperManual(b); break;
    case 17: c.ShowWrongPaperSize(b); break;
    case 18: c.ShowPaperSkewed(b); break;
    case 20: c.ShowNotResponding(b); break;
    default: break;
    }
}

int CStatusMonitor::report_simple(uint32_t condition, int value) {
    const ConditionRule& rule = kRules[condition];
    m_buttons.right = {rule.right_label, rule.right_state};
    const int shown = Report(condition, value, rule.priority);
    if (shown && m_controller)
        show_alert(condition, value);
    return shown;
}

int CStatusMonitor::OnWrongPaperSize(int value) {
    uint32_t top = 0;
    int32_t top_value = 0;
    if (value != 0 && head(top, top_value) && top == 17)
        return 0;
    m_buttons.right = {kRules[17].right_label, kRules[17].right_state};
    const int shown = Report(17, value, kRules[17].priority);
    if (shown && m_controller) {
        if (!m_continue_on_repeat) {
            show_alert(17, value);
            m_continue_on_repeat = true;
        } else {
            (void)m_printer.DoAction(1);
        }
    } else if (!shown && value != 0) {
        m_continue_on_repeat = false;
    }
    return shown;
}

int CStatusMonitor::OnCartridgeChanged(int value) {
    const int shown = Report(19, value, 19);
    if (shown && m_controller) {
        if (m_application && m_application->GetFirstRun()) {
            m_pending_answer = 1;
            ApplyCartridgeAnswer();
            (void)Report(19, 0, 19);
        } else if (value >= 1 && value <= 3) {
            m_controller->ShowCartridgeChanged(form_of(value));
        }
    }
    return shown;
}

int CStatusMonitor::OnNotResponding(int value) {
    m_buttons.right = {kRules[20].right_label, kRules[20].right_state};
    const int shown = Report(20, value, kRules[20].priority);
    if (shown && m_controller) {
        m_buttons.middle.state = kHidden;
        if (m_not_responding_delay) {
            if (GetSafeHwnd())
                SetTimer(kNotRespondingTimer, kNotRespondingDelayMs);
        } else if (!m_printer.page_active()) {
            show_alert(20, value);
        }
    }
    if (value == 0 && m_not_responding_delay) {
        m_not_responding_delay = false;
        if (GetSafeHwnd())
            KillTimer(kNotRespondingTimer);
    }
    return shown;
}

int CStatusMonitor::OnConnection(int state) {
    if (state == 0) {
        StopRetry();
        return Refresh();
    }
    m_printer.Disconnect();
    m_conditions.RemoveAll();
    if (state == 4) {
        if (m_application) {
            if (const int quit = m_application->QuitPolicy(4))
                return quit;
            state = 1;
        }
    }
    // The running procedure is not forgotten here: it stays known until
    // it ends, so no second one starts while its dialog is open.
    clear_job_flags();
    (void)m_conditions.Add(0, kRules[0].priority, state);
    if (m_controller) {
        m_buttons.right = {kTryAgain, kShown};
        m_buttons.middle.state = kHidden;
        if (state == 1 && !m_not_found_shown) {
            m_controller->ShowPrinterNotFound(m_buttons);
            m_not_found_shown = true;
        } else if (state == 2 && !m_other_printer_shown) {
            m_controller->ShowWrongPrinter(m_buttons);
            m_other_printer_shown = true;
        }
    }
    if (state == 1)
        return StartRetry(6, 300);
    if (state == 2)
        return StartRetry(8, 300);
    return 0;
}

int CStatusMonitor::OnLinkChanged(int lost) {
    if (lost == 1)
        return OnConnection(m_drying && m_procedure == MaintenanceNone ? 4 : 1);
    return OnConnection(0);
}

int CStatusMonitor::OnEjectAvailable(int flag) {
    if (m_controller)
        m_controller->SetEjectAvailable(flag ? 1 : 0);
    return 1;
}

int CStatusMonitor::StartRetry(int period, int total) {
    if (period == 0 || total < period)
        return 0;
    if (GetSafeHwnd())
        KillTimer(kRetryTimer);
    m_retry_period = m_retry_countdown = period;
    m_retry_tries = total / period;
    m_retry_running = GetSafeHwnd() && SetTimer(kRetryTimer, kRetryTickMs) != 0;
    return m_retry_running ? 1 : 0;
}

void CStatusMonitor::StopRetry() {
    if (GetSafeHwnd())
        KillTimer(kRetryTimer);
    m_retry_running = false;
    m_retry_tries = m_retry_period = m_retry_countdown = 0;
}

void CStatusMonitor::OnTimer(UINT id) {
    switch (id) {
    case kRetryTimer:
        if (--m_retry_countdown != 0)
            return;
        if (--m_retry_tries > 0)
            m_retry_countdown = m_retry_period;
        else
            (void)StartRetry(600, 2678400);
        KillTimer(kRetryTimer);
        m_retry_running = false;
        if (!Connect(m_port, 0))
            m_retry_running = SetTimer(kRetryTimer, kRetryTickMs) != 0;
        return;
    case kBusyPollTimer:
        if (--m_poll_ticks > 0 && m_printer.Read(ReadBusyState) != 0)
            return;
        KillTimer(kBusyPollTimer);
        if (!m_printer.Read(ReadDrying))
            m_printer.Acknowledge();
        return;
    case kHeldStartTimer:
        // The drying's end never came: the held start is let go as if it had.
        KillTimer(kHeldStartTimer);
        if (m_start_held)
            (void)OnDrying(0);
        return;
    case kNotRespondingTimer: {
        KillTimer(kNotRespondingTimer);
        if (!m_not_responding_delay)
            return;
        m_not_responding_delay = false;
        uint32_t top = 0;
        int32_t value = 0;
        if (head(top, value) && top == 20)
            (void)OnNotResponding(1);
        return;
    }
    default:
        CWnd::OnTimer(id);
    }
}

void CStatusMonitor::ApplyCartridgeAnswer() {
    // The answer written by pending answer: 3 minus the dialog's answer, 3 on a first run.
    static constexpr int kWrites[] = {-1, 3, 1, -1, 2, -1, 0, -1, 3};
    if (m_pending_answer <= 0 || m_pending_answer > 8 || kWrites[m_pending_answer] < 0)
        return;
    (void)m_printer.SetCartridgeState(kWrites[m_pending_answer]);
    if (m_pending_answer == 8) {
        m_pending_answer = 0;
        return;
    }
    if (m_pending_answer != 1 && m_application && m_procedure != MaintenanceColorBalance)
        m_application->SetBalanceImage(21);
    if (!m_page_printing) {
        (void)m_printer.SetAlignment(1, 0);
        m_pending_answer = 0;
    }
}

void CStatusMonitor::OnCartridgeAnswer(int answer) {
    static constexpr int kPending[] = {8, 2, 4, 6};
    if (answer >= 0 && answer <= 3) {
        m_pending_answer = kPending[answer];
        ApplyCartridgeAnswer();
    }
    (void)Report(19, 0, 19);
}

void CStatusMonitor::Resolve() {
    uint32_t top = 0;
    int32_t value = 0;
    if (!head(top, value))
        return;
    switch (kRules[top].resolution) {
    case ResolveReconnect: {
        const bool was_running = m_retry_running;
        if (GetSafeHwnd())
            KillTimer(kRetryTimer);
        m_retry_running = false;
        if (!Connect(m_port, 0) && was_running && GetSafeHwnd())
            m_retry_running = SetTimer(kRetryTimer, kRetryTickMs) != 0;
        break;
    }
    case ResolveRestart: (void)m_printer.DoAction(0); break;
    case ResolveContinue: (void)m_printer.DoAction(1); break;
    case ResolveNone: break;
    }
}

void CStatusMonitor::ShowMe() {
    uint32_t top = 0;
    int32_t value = 0;
    if (m_controller && head(top, value) && top <= 20)
        m_controller->LaunchHelp(kRules[top].topic);
}

void CStatusMonitor::OnAlertClosed() {
    uint32_t top = 0;
    int32_t value = 0;
    if (head(top, value) && top == 0 && m_application)
        (void)m_application->QuitPolicy(5);
}

int CStatusMonitor::CanStartMaintenance() {
    if (m_printer.link_status() < 1)
        return 0;
    uint32_t top = 0;
    int32_t value = 0;
    if (head(top, value)) {
        if (top == 0) {
            m_not_found_shown = m_other_printer_shown = false;
            (void)OnConnection(value);
        } else {
            (void)Dispatch(top, value);
        }
        return 0;
    }
    const int refusal = m_page_printing || m_job_printing ? 0 : m_generating ? 4 : m_drying ? 1 : -1;
    if (refusal < 0)
        return 1;
    if (m_controller)
        m_controller->ShowMessage(refusal);
    return 0;
}

// The print job.

int CStatusMonitor::StartPollTimer(int ticks) {
    if (ticks == 0)
        return 0;
    m_poll_ticks = ticks;
    return GetSafeHwnd() && SetTimer(kBusyPollTimer, kBusyPollMs) ? 1 : 0;
}

void CStatusMonitor::hold_for_drying() {
    m_printer.HoldAcknowledgement();
    m_start_held = true;
    if (GetSafeHwnd())
        SetTimer(kHeldStartTimer, uint32_t(m_drying_info.seconds) * 1000 + kHeldStartSlackMs);
    if (m_controller && m_controller->IsSheetMinimized() && m_auto_window && !m_conditions.HasEntries())
        m_controller->ShowSheet(SW_SHOWNORMAL);
    else
        m_auto_window = false;
}

void CStatusMonitor::quit_when_over() {
    if (m_application && !m_drying && !m_conditions.HasEntries() && m_procedure == MaintenanceNone)
        (void)m_application->QuitPolicy(1);
}

int CStatusMonitor::OnPageStarted(uint32_t page, uint32_t copy, uint32_t length, uint32_t width, uint32_t minutes,
                                  uint32_t tick) {
    if (m_controller && !m_controller->IsSheetVisible()) {
        m_auto_window = false;
        m_controller->ShowSheet(SW_SHOWMINNOACTIVE);
    }
    m_page_printing = m_job_printing = true;
    m_page_length = length;
    m_page_width = width;
    m_page_minutes = minutes;
    m_estimator.StartPage(int(page), int(copy), int(tick), int(length) - 238, int(minutes), nullptr);
    uint32_t top = 0;
    int32_t value = 0;
    if (head(top, value))
        (void)Dispatch(top, value);
    if (!m_drying) {
        m_printing_info.page = m_estimator.m_nPageCount;
        m_printing_info.copy = int(copy);
        m_printing_info.page_width = int(width);
        m_printing_info.page_length = int(length);
        m_printing_info.preview_kind = 0;
        if (m_controller) {
            m_controller->EndPrinting(nullptr);
            m_controller->BeginPrinting(m_printing_info);
        }
    } else {
        hold_for_drying();
    }
    return 1;
}

int CStatusMonitor::OnPageEnded(uint32_t, uint32_t) {
    m_page_printing = false;
    m_printer.HoldAcknowledgement();
    ApplyCartridgeAnswer();
    if (m_controller)
        (void)StartPollTimer(kBusyPolls);
    return 1;
}

int CStatusMonitor::OnProgress(uint32_t row, uint32_t tick) {
    m_estimator.Update(int(row), int(tick), 1, int(m_page_length) - 238);
    if (m_page_printing && m_controller)
        m_controller->DrawPreviewRow(nullptr, row, m_estimator.m_nSecondsRemaining);
    return 1;
}

int CStatusMonitor::OnRasterRow(uint32_t row, int32_t start, uint32_t pixel_count, uint32_t bits_per_pixel,
                                uint8_t divisor, const uint8_t* pixels, uint32_t) {
    if (!m_controller)
        return 1;
    const RasterRow record{row, start, pixel_count, bits_per_pixel, divisor, pixels};
    if (m_page_printing) {
        if (m_printing_info.preview_kind != 2) {
            m_controller->EndPrinting(nullptr);
            m_printing_info.preview_kind = 2;
            m_controller->BeginPrinting(m_printing_info);
        }
        m_controller->DrawPreviewRow(&record, row, m_estimator.m_nSecondsRemaining);
    } else if (m_generating) {
        if (m_generating_info.preview_kind != 1) {
            m_controller->EndGenerating();
            m_generating_info.preview_kind = 1;
            m_controller->BeginGenerating(m_generating_info);
        }
        m_controller->DrawGeneratingRow(record);
    }
    return 1;
}

int CStatusMonitor::OnDrying(int drying) {
    if (drying) {
        if (m_controller && !m_controller->IsSheetVisible())
            m_controller->ShowSheet(SW_SHOWMINNOACTIVE);
        else if (m_controller && !m_controller->IsSheetMinimized() && !m_controller->IsSheetMaximized())
            m_auto_window = false;
        m_drying_info.seconds = m_printer.Read(ReadDryingSeconds);
        m_poll_ticks = 1;
        m_printer.Acknowledge();
        if (m_controller)
            m_controller->EndPrinting(&m_estimator);
        if (m_drying_info.seconds > 0) {
            m_drying_info.page = m_printing_info.page;
            m_drying_info.copy = m_printing_info.copy;
            m_drying_info.preview_bitmap = m_estimator.m_hPreviewBitmap;
            m_drying = true;
            if (m_controller)
                m_controller->BeginDrying(m_drying_info);
        }
        return 1;
    }
    m_printer.Acknowledge();
    // A drying end with no drying start has nothing held to replay.
    if (!m_drying)
        return 1;
    m_drying = false;
    m_start_held = false;
    if (GetSafeHwnd())
        KillTimer(kHeldStartTimer);
    if (m_controller)
        m_controller->EndDrying();
    if (m_page_printing) {
        // The held page start is shown now; its page is counted once.
        (void)OnPageStarted(uint32_t(m_estimator.m_nLastPage), uint32_t(m_estimator.m_nLastCopy), m_page_length,
                            m_page_width, m_page_minutes, qvr::kernel::get_tick_count());
    } else if (m_generating) {
        (void)OnGenerating(m_generating, m_generating_length, m_generating_width);
    } else if (!m_job_printing) {
        quit_when_over();
    }
    return 1;
}

int CStatusMonitor::OnJobEnded(uint8_t status, uint32_t) {
    m_estimator.Reset();
    m_job_printing = m_page_printing = false;
    m_continue_on_repeat = false;
    ApplyCartridgeAnswer();
    if (m_controller)
        m_controller->EndPrinting(&m_estimator);
    if (m_controller && status != 0) {
        uint32_t top = 0;
        int32_t value = 0;
        const bool listed = head(top, value);
        if (listed)
            (void)Dispatch(top, value);
        static constexpr uint32_t kPaperConditions[] = {10, 12, 14, 16, 17, 18};
        bool paper = false;
        for (uint32_t c : kPaperConditions)
            paper = paper || (listed && top == c);
        if (!paper)
            m_controller->ShowCanceledBox(5);
        return 1;
    }
    quit_when_over();
    return 1;
}

int CStatusMonitor::OnGenerating(uint32_t on, uint32_t length, uint32_t width) {
    if (m_controller && !m_controller->IsSheetVisible())
        m_controller->ShowSheet(SW_SHOWMINNOACTIVE);
    m_generating = on;
    m_generating_length = length;
    m_generating_width = width;
    if (on == 0) {
        if (m_controller)
            m_controller->EndGenerating();
        return 1;
    }
    if (!m_controller)
        return 1;
    m_generating_info = GeneratingInfo{};
    m_generating_info.page_length = int(length);
    m_generating_info.page_width = int(width);
    if (!m_drying)
        m_controller->BeginGenerating(m_generating_info);
    else
        hold_for_drying();
    return 1;
}

void CStatusMonitor::StartNextPage() {
    if (m_printer.Read(ReadDryingSeconds) <= 0)
        return;
    if (m_printer.DoAction(1) == 1 && m_auto_window && m_controller)
        m_controller->ShowSheet(SW_SHOWMINNOACTIVE);
}

void CStatusMonitor::CancelJob() {
    const uint32_t now = qvr::kernel::get_tick_count();
    if (m_conditions.GetValue(9) != 0 && m_controller) {
        m_controller->ShowMessage(5);
        return;
    }
    const uint32_t since = now - m_last_cancel_tick;
    if (m_last_cancel_tick != 0 && (since < kCancelRepeatMs || uint32_t(-since) < kCancelRepeatMs))
        return;
    m_last_cancel_tick = now;
    if (m_generating)
        (void)m_printer.DoAction(5);
    else if (m_printer.page_active())
        (void)m_printer.DoAction(3);
}

void CStatusMonitor::EjectPage() {
    if (m_printer.DoAction(2) > 0)
        (void)OnEjectAvailable(0);
}

void CStatusMonitor::OnSheetRestored() {
    if (m_drying)
        m_auto_window = false;
}

void CStatusMonitor::OnSheetMinimized() {
    if (m_drying)
        m_auto_window = false;
}

void CStatusMonitor::IdleQuitCheck() {
    quit_when_over();
}
