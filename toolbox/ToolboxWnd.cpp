// The toolbox's controller: its window, the interface slots, the alerts, the
// refusal boxes, help, sounds, the canceled box and the maintenance dialogs.
// The status page's states and the preview are in ToolboxWndStates.cpp.

#include "toolbox/ToolboxWnd.h"

#include "toolbox/MaintenanceDialogs.h"
#include "toolbox/OptionsDlg.h"
#include "toolbox/ToolboxResource.h"

#include "platform/framework/App.h"
#include "platform/user/MessageNumbers.h"

#include <cstdio>
#include <iterator>
#include <memory>
#include <string>

namespace {

// This timer belongs to the controller's own window, not the sheet's, so it needs EnsureWindow
// first and dies with that window.
constexpr UINT kCanceledTimer = 2;
constexpr const char* kHelpLauncher = "qvrlnk01.exe";

// Completes a bitmap's resource name: "IDB_PENFAIL" with the orange form becomes "IDB_PENFAILO". A
// form that is neither orange nor purple counts as both, so a bitmap must exist for each of the
// three endings.
const char* cartridge_suffix(CartridgeForm form) {
    return form == CartridgeOrange ? "O" : form == CartridgePurple ? "P" : "BOTH";
}

} // namespace

BEGIN_MESSAGE_MAP(CToolboxWnd, CWnd)
    ON_MESSAGE(WM_ACTIVATE_POPUP, &CToolboxWnd::OnActivatePopup)
    ON_WM_TIMER()
END_MESSAGE_MAP()

CToolboxWnd::CToolboxWnd()
    : m_strPrinterCaption(AfxLoadString(IDS_NO_PRINTER_PORT)),
      m_strPortCaption(AfxLoadString(IDS_NO_PORT)),
      m_sheet("", nullptr, 1) {
    ReadToolboxOptions(&m_options);
    // The sheet calls back through this pointer, so it is set before any window of the sheet can
    // exist.
    m_sheet.SetInterface(this);
}

// The order matters. The alert and the canceled box were created with the controller's window as
// parent and the timer runs on it, so they go while that window still stands. The state is left
// before the thumbnails are deleted, and the two main windows come after that.
CToolboxWnd::~CToolboxWnd() {
    DestroyAlert();
    if (GetSafeHwnd())
        KillTimer(kCanceledTimer);
    DestroyCanceledBox();
    // The preview control lets go of a thumbnail before it is deleted.
    if (m_sheet.IsCreated(0))
        LeaveState();
    DeleteThumbnail(m_printing);
    DeleteThumbnail(m_generating);
    if (GetSafeHwnd())
        DestroyWindow();
    // The sheet's window goes while this controller, its interface, is whole.
    if (m_sheet.GetSafeHwnd())
        m_sheet.DestroyWindow();
    // The sheet was given this icon for its minimized form, so it is destroyed after the sheet's
    // window.
    if (m_hAlertIcon)
        DestroyIcon(m_hAlertIcon);
}

// Both pointers are borrowed and never deleted here. They may be null: the interface methods test
// them before use, and CreateSheet refuses to run until both are set.
void CToolboxWnd::SetInterfaces(CAppInterface* application, CMonitorInterface* monitor) {
    m_pApp = application;
    m_pMonitor = monitor;
}

// Makes the controller's window on first need; later calls find it and return TRUE. It is a
// disabled one-pixel window without WS_VISIBLE, there to be the parent of the alert, the canceled
// box and the cartridge dialog and to receive the timer and the posted popup message. The class is
// registered once, and its name is kept even if creating the window fails, so a retry goes
// straight to CreateEx.
BOOL CToolboxWnd::EnsureWindow() {
    if (m_strClassName.empty()) {
        const char* name = AfxRegisterWndClass(CS_BYTEALIGNCLIENT | CS_BYTEALIGNWINDOW);
        if (!name)
            return FALSE;
        m_strClassName = name;
    }
    if (GetSafeHwnd())
        return TRUE;
    return CreateEx(WS_EX_TRANSPARENT, m_strClassName.c_str(), (m_strClassName + "1").c_str(), WS_DISABLED,
                    RECT{1, 1, 2, 2}, nullptr, 0);
}

BOOL CToolboxWnd::CreateSheet(CWnd* parent, int showCommand) {
    if (!m_pApp || !m_pMonitor)
        return FALSE;
    // Set before Create, because making the sheet can already activate a page. The flag swallows
    // the first activation of the status page in OnPageActivated, which would otherwise reconnect
    // at once; activations of other pages leave it set.
    m_bSkipActivation = 1;
    const BOOL created = m_sheet.Create(parent, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                        WS_EX_DLGMODALFRAME);
    // The window is tested rather than the result, so a sheet that has a window is shown whatever
    // Create answered. The caller still gets Create's own answer.
    if (m_sheet.GetSafeHwnd())
        m_sheet.ShowWindow(showCommand);
    return created;
}

int CToolboxWnd::SelectPage(int page) { return m_sheet.SelectPageById(page); }

// Besides showing the window, this posts the matching system command, so the sheet also receives
// WM_SYSCOMMAND once the current message is done. Commands outside the two groups, such as
// SW_HIDE, only change the window's visibility.
void CToolboxWnd::ShowSheet(int command) {
    if (!m_sheet.GetSafeHwnd())
        return;
    m_sheet.ShowWindow(command);
    switch (command) {
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
        m_sheet.PostMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
        break;
    case SW_SHOWNORMAL:
    case SW_SHOW:
    case SW_RESTORE:
        m_sheet.PostMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
        break;
    default:
        break;
    }
}

bool CToolboxWnd::IsSheetVisible() { return m_sheet.GetSafeHwnd() && m_sheet.IsWindowVisible(); }
bool CToolboxWnd::IsSheetMinimized() { return m_sheet.GetSafeHwnd() && IsIconic(m_sheet.GetSafeHwnd()); }
bool CToolboxWnd::IsSheetMaximized() { return m_sheet.GetSafeHwnd() && IsZoomed(m_sheet.GetSafeHwnd()); }

LRESULT CToolboxWnd::OnActivatePopup(WPARAM, LPARAM) {
    // Both tests are needed. The flag outlives the alert when the user closes it, because
    // DestroyAlert leaves it at 1, so the flag alone does not prove that there is a window to
    // bring forward.
    if (m_pAlert && m_bAlertActive)
        m_pAlert->SetForegroundWindow();
    else if (m_cartridgeDlg.GetSafeHwnd())
        m_cartridgeDlg.SetForegroundWindow();
    return 1;
}

// --- Sounds and boxes ---

int CToolboxWnd::PlaySound(int event) {
    // Being silent counts as success, so callers need not know whether sounds are on.
    if (m_bSoundsOn != 1)
        return 1;
    // Events 0 and 1 give the plain beep and 2 to 5 the question sound. Any other number, negative
    // ones included, gives the exclamation sound.
    const UINT type = event == 0 || event == 1 ? MB_OK : event >= 2 && event <= 5 ? MB_ICONQUESTION : MB_ICONEXCLAMATION;
    MessageBeep(type);
    return 1;
}

int CToolboxWnd::ShowBox(const char* text, UINT type) {
    const std::string caption = AfxLoadString(IDS_TOOLBOX_CAPTION);
    // Before the sheet has a window the handle is null, and the box then appears without an owner.
    return ::MessageBox(m_sheet.GetSafeHwnd(), text, caption.c_str(), type);
}

void CToolboxWnd::ShowMessage(int refusal) { (void)ShowRefusal(refusal); }

// The code is the index into the table, so the order of the rows is part of the contract: code 1
// plays the drying sound and shows IDS_REFUSED_DRYING. A code outside 0 to 6 still shows a box,
// with the fixed text and no sound.
int CToolboxWnd::ShowRefusal(int code) {
    static constexpr struct {
        int sound;
        UINT text;
    } kRefusals[] = {
        {kSoundRefusal, IDS_REFUSED_PRINTING},      {kSoundDryRefusal, IDS_REFUSED_DRYING},
        {kSoundRefusal, IDS_REFUSED_ERROR},         {kSoundRefusal, IDS_REFUSED_NO_CABLE_TEST},
        {kSoundRefusal, IDS_REFUSED_GENERATING},    {kSoundRefusal, IDS_REFUSED_DOOR_OPEN},
        {kSoundRefusal, IDS_REFUSED_MAINTENANCE},
    };
    std::string text = "Invalid code";
    if (code >= 0 && code < static_cast<int>(std::size(kRefusals))) {
        PlaySound(kRefusals[code].sound);
        text = AfxLoadString(kRefusals[code].text);
    }
    return ShowBox(text.c_str(), MB_OK | MB_SETFOREGROUND);
}

// Runs the launcher with the topic as its argument, for example "qvrlnk01.exe h426". The start
// function answers in the manner of WinExec, where a value above 31 means success and a lower one
// is an error code, which the box then reports.
int CToolboxWnd::StartHelp(const char* topic) {
    const std::string line = std::string(kHelpLauncher) + " " + (topic ? topic : "");
    const UINT started = m_pfnStartProgram(line.c_str(), SW_HIDE);
    if (started > 31)
        return 1;
    char text[100];
    // The string resource is the format, so it must take a string and then an int, in that order.
    // A longer message is cut at 99 characters.
    std::snprintf(text, sizeof text, AfxLoadString(IDS_HELP_FAILED).c_str(), kHelpLauncher,
                  static_cast<int>(started));
    ShowBox(text, MB_OK | MB_TASKMODAL | MB_SETFOREGROUND);
    return 0;
}

// --- The alert ---

bool CToolboxWnd::EnsureAlert() {
    // Played before the test for an existing alert, so a new condition that reuses the open window
    // is heard too.
    PlaySound(kSoundAlert);
    if (!m_pAlert) {
        if (!EnsureWindow())
            return false;
        auto alert = std::make_unique<CAlertDlg>(this, this);
        // An alert whose window was never made is its maker's to delete.
        if (!alert->Create(this))
            return false;
        // From here on the alert deletes itself with its window, so the smart pointer must let go
        // or it would be deleted twice.
        m_pAlert = alert.release();
    }
    m_pAlert->SetForegroundWindow();
    return true;
}

// State 0 shows the button enabled, 2 hides it, and any other value shows it disabled. The label
// is set in every case. SW_SHOWNA shows the button without activating it.
void CToolboxWnd::SetAlertButton(int id, const AlertButton& pair) {
    const HWND button = ::GetDlgItem(m_pAlert->GetSafeHwnd(), id);
    ::SetWindowText(button, AfxLoadString(static_cast<UINT>(pair.label)).c_str());
    if (pair.state == 2) {
        ::ShowWindow(button, SW_HIDE);
        return;
    }
    ::ShowWindow(button, SW_SHOWNA);
    ::EnableWindow(button, pair.state == 0);
}

void CToolboxWnd::ShowAlert(const AlertButtons& buttons, const char* pageTitle, const char* pageText,
                            const char* picture, HICON icon, const char* minimizedCaption, const char* alertTitle,
                            const char* alertText) {
    // The alert and the cartridge dialog replace each other: this closes the dialog, and
    // ShowCartridgeChanged clears the alert.
    if (m_cartridgeDlg.GetSafeHwnd())
        m_cartridgeDlg.DestroyWindow();
    // Without the controller's window there is no alert, and the page stays.
    if (!EnsureAlert())
        return;
    ::SetWindowText(m_pAlert->m_hGroupBox, alertTitle);
    m_pAlert->m_text.SetWindowText(alertText);
    // SetPicture hands back the bitmap it replaced, and the caller must delete it. Without this,
    // each change of condition in an open alert would leak one.
    if (const HBITMAP replaced = m_pAlert->m_picture.SetPicture(picture))
        DeleteObject(replaced);
    SetAlertButton(IDC_ALERT_SHOWME, buttons.left);
    SetAlertButton(IDC_ALERT_CANCELJOB, buttons.middle);
    SetAlertButton(IDC_ALERT_RIGHT, buttons.right);
    if (m_sheet.IsCreated(0)) {
        // The page's Cancel Job button follows the alert's middle button, but it has no hidden
        // form here: states 1 and 2 both disable it.
        m_sheet.SetCancelJobButton(buttons.middle.state == 0 ? kButtonEnable : kButtonDisable);
        m_sheet.SetStatusTitle(pageTitle, nullptr);
        m_sheet.SetStatusText(pageText, nullptr);
        SetStatusPicture(picture);
        // The alerts' icon is loaded once (each load makes an icon of its own).
        if (!icon && !m_hAlertIcon)
            m_hAlertIcon = LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(IDI_ALERT));
        m_sheet.SetMinimizedIcon(0, icon ? icon : m_hAlertIcon);
        m_sheet.SetMinimizedCaption(0, minimizedCaption);
        EnterState();
    }
    m_pAlert->ShowWindow(SW_SHOWNORMAL);
}

// The flag goes up before the window is tried, so IsAlertActive answers 1 even when the alert
// could not be made. The title serves the page and the alert alike, while the body goes to the
// alert alone and the page's text is emptied. The null icon selects the shared alert icon.
void CToolboxWnd::ShowConditionAlert(const AlertButtons& buttons, UINT title, UINT text, const char* picture) {
    m_bAlertActive = 1;
    const std::string t = AfxLoadString(title);
    const std::string body = AfxLoadString(text);
    ShowAlert(buttons, t.c_str(), "", picture, nullptr, "", t.c_str(), body.c_str());
}

void CToolboxWnd::ShowCartridgeAlert(const AlertButtons& buttons, UINT title, UINT text, const char* picturePrefix,
                                     CartridgeForm form) {
    // The joined name is a temporary that lives until the call returns, so callees may read it but
    // must not keep the pointer.
    ShowConditionAlert(buttons, title, text, (std::string(picturePrefix) + cartridge_suffix(form)).c_str());
}

void CToolboxWnd::ShowPrinterNotFound(const AlertButtons& b) {
    ShowConditionAlert(b, IDS_ALERT_NOT_FOUND, IDS_ALERT_NOT_FOUND_TEXT, "IDB_NOCONN");
}
void CToolboxWnd::ShowWrongPrinter(const AlertButtons& b) {
    ShowConditionAlert(b, IDS_ALERT_WRONG_PRINTER, IDS_ALERT_WRONG_PRINTER_TEXT, "IDB_NOTZEPH");
}
void CToolboxWnd::ShowCarriageStalled(const AlertButtons& b) {
    ShowConditionAlert(b, IDS_ALERT_CARRIAGE_STALLED, IDS_ALERT_CARRIAGE_STALLED_TEXT, "IDB_CARSTALL");
}
void CToolboxWnd::ShowPaperJam(const AlertButtons& b) {
    ShowConditionAlert(b, IDS_ALERT_PAPER_JAM, IDS_ALERT_PAPER_JAM_TEXT, "IDB_PAPJAM");
}
// The title is formatted instead of loaded, so this bypasses ShowConditionAlert and has to raise
// the flag itself. The resource must hold one conversion for a long; a title over 199 characters
// is cut.
void CToolboxWnd::ShowInternalError(const AlertButtons& b, int errorCode) {
    m_bAlertActive = 1;
    char title[200];
    std::snprintf(title, sizeof title, AfxLoadString(IDS_ALERT_INTERNAL_ERROR).c_str(), static_cast<long>(errorCode));
    const std::string body = AfxLoadString(IDS_ALERT_INTERNAL_ERROR_TEXT);
    ShowAlert(b, title, "", "IDB_UNKNOWNERR", nullptr, "", title, body.c_str());
}
void CToolboxWnd::ShowCartridgeFailed(const AlertButtons& b, CartridgeForm f) {
    ShowCartridgeAlert(b, IDS_ALERT_CARTRIDGE_FAILED, IDS_ALERT_CARTRIDGE_FAILED_TEXT, "IDB_PENFAIL", f);
}
void CToolboxWnd::ShowCartridgeMissing(const AlertButtons& b, CartridgeForm f) {
    ShowCartridgeAlert(b, IDS_ALERT_CARTRIDGE_MISSING, IDS_ALERT_CARTRIDGE_MISSING_TEXT, "IDB_PENMIS", f);
}
void CToolboxWnd::ShowCartridgeIncorrect(const AlertButtons& b, CartridgeForm f) {
    ShowCartridgeAlert(b, IDS_ALERT_CARTRIDGE_INCORRECT, IDS_ALERT_CARTRIDGE_INCORRECT_TEXT, "IDB_PENINC", f);
}
void CToolboxWnd::ShowCartridgeMisinstalled(const AlertButtons& b, CartridgeForm f) {
    ShowCartridgeAlert(b, IDS_ALERT_CARTRIDGE_MISINSTALLED, IDS_ALERT_CARTRIDGE_MISINSTALLED_TEXT, "IDB_PENINCINST",
                       f);
}
void CToolboxWnd::ShowCartridgeTooHot(const AlertButtons& b) {
    // The caller names no cartridge here, so the picture is always "IDB_PENHEATBOTH".
    ShowCartridgeAlert(b, IDS_ALERT_CARTRIDGE_TOO_HOT, IDS_ALERT_CARTRIDGE_TOO_HOT_TEXT, "IDB_PENHEAT", CartridgeBoth);
}
void CToolboxWnd::ShowDoorOpen(const AlertButtons& b) {
    ShowConditionAlert(b, IDS_ALERT_DOOR_OPEN, IDS_ALERT_DOOR_OPEN_TEXT, "IDB_DOOROPEN");
}
void CToolboxWnd::ShowPaperMisfeed(const AlertButtons& b) {
    ShowConditionAlert(b, IDS_ALERT_MISFEED, IDS_ALERT_MISFEED_TEXT, "IDB_PICKMISFEED");
}
void CToolboxWnd::ShowExitJam(const AlertButtons& b) {
    ShowConditionAlert(b, IDS_ALERT_EXIT_JAM, IDS_ALERT_EXIT_JAM_TEXT, "IDB_OUTJAM");
}
void CToolboxWnd::ShowManualFeedJam(const AlertButtons& b) {
    ShowConditionAlert(b, IDS_ALERT_MANUAL_JAM, IDS_ALERT_MANUAL_JAM_TEXT, "IDB_MANMISFEED");
}
void CToolboxWnd::ShowOutTrayNotOut(const AlertButtons& b) {
    ShowConditionAlert(b, IDS_ALERT_OUT_TRAY, IDS_ALERT_OUT_TRAY_TEXT, "IDB_TRAYNOTOUT");
}
void CToolboxWnd::ShowNoPaperInTray(const AlertButtons& b) {
    ShowConditionAlert(b, IDS_ALERT_NO_PAPER, IDS_ALERT_NO_PAPER_TEXT, "IDB_NOPAPTRAY");
}
void CToolboxWnd::ShowInTrayNotIn(const AlertButtons& b) {
    ShowConditionAlert(b, IDS_ALERT_IN_TRAY, IDS_ALERT_IN_TRAY_TEXT, "IDB_INTRAYOUT");
}
void CToolboxWnd::ShowNoPaperManual(const AlertButtons& b) {
    ShowConditionAlert(b, IDS_ALERT_NO_PAPER_MANUAL, IDS_ALERT_NO_PAPER_MANUAL_TEXT, "IDB_NOPAPMAN");
}
void CToolboxWnd::ShowWrongPaperSize(const AlertButtons& b) {
    ShowConditionAlert(b, IDS_ALERT_PAPER_SIZE, IDS_ALERT_PAPER_SIZE_TEXT, "IDB_WRONGPAP");
}
void CToolboxWnd::ShowPaperSkewed(const AlertButtons& b) {
    ShowConditionAlert(b, IDS_ALERT_SKEWED, IDS_ALERT_SKEWED_TEXT, "IDB_PAPSKEW");
}
void CToolboxWnd::ShowNotResponding(const AlertButtons& b) {
    ShowConditionAlert(b, IDS_ALERT_NOT_RESPONDING, IDS_ALERT_NOT_RESPONDING_TEXT, "IDB_FFNEEDED");
}

// The member is emptied before the window is destroyed, so code that runs during the destruction
// finds no alert and cannot destroy it again. Without an alert nothing happens. The alert flag is
// left alone; ClearAlert is the one that lowers it.
void CToolboxWnd::DestroyAlert() {
    // The alert deletes itself once its window is gone.
    if (CAlertDlg* alert = std::exchange(m_pAlert, nullptr))
        alert->DestroyWindow();
}

// May be called with nothing open. The closing sound is tied to a real alert, so clearing only the
// cartridge dialog is silent. The flag is lowered before EnterState runs, so the page is set up
// with no alert in effect.
void CToolboxWnd::ClearAlert() {
    m_bAlertActive = 0;
    if (m_cartridgeDlg.GetSafeHwnd())
        m_cartridgeDlg.DestroyWindow();
    if (m_pAlert) {
        DestroyAlert();
        PlaySound(kSoundAlertClosed);
    }
    if (m_sheet.IsCreated(0))
        EnterState();
}

void CToolboxWnd::ShowCartridgeChanged(CartridgeForm form) {
    // This also closes a cartridge dialog that is still open, so Create below starts without an
    // old window.
    ClearAlert();
    // Without the controller's window the dialog has no parent.
    CWnd* parent = EnsureWindow() ? this : nullptr;
    if (m_cartridgeDlg.Create(form, this, parent))
        m_cartridgeDlg.SetForegroundWindow();
}

// --- The canceled box ---

int CToolboxWnd::OpenCanceledBox(int seconds) {
    if (!EnsureWindow())
        return 0;
    // Set before the test for an open box. A second call therefore restarts the wait, since the
    // same id replaces the running timer, and then answers 0 because it opened nothing. For 5
    // seconds the period is 5000 ms.
    if (!SetTimer(kCanceledTimer, static_cast<UINT>(seconds) * 1000))
        return 0;
    if (m_pCanceledBox)
        return 0;
    auto box = std::make_unique<CDialog>(IDD_CANCELED, this);
    if (!box->Create(IDD_CANCELED, this))
        return 0;
    m_pCanceledBox = box.release();
    return 1;
}

void CToolboxWnd::DestroyCanceledBox() {
    // Unlike the alert, this dialog does not delete itself. The smart pointer takes it back and
    // deletes it at the end of the statement, after its window is gone.
    if (std::unique_ptr<CDialog> box{std::exchange(m_pCanceledBox, nullptr)}; box && box->GetSafeHwnd())
        box->DestroyWindow();
}

void CToolboxWnd::OnTimer(UINT id) {
    if (id != kCanceledTimer) {
        CWnd::OnTimer(id);
        return;
    }
    // A window timer repeats until it is killed, and this one must fire once for each opening.
    KillTimer(kCanceledTimer);
    DestroyCanceledBox();
    if (m_pMonitor)
        m_pMonitor->IdleQuitCheck();
}

// --- CToolboxInterface ---

int CToolboxWnd::GetOptions(int, char** portList, int* selection, int* sounds, int* activateAlways,
                            int* mediaWindow) {
    // Without an application the answer is 0 and the caller's variables stay as they were.
    return m_pApp ? m_pApp->GetOptions(portList, selection, sounds, activateAlways, mediaWindow) : 0;
}

int CToolboxWnd::IsAlertActive(int) { return m_bAlertActive; }

// The pointer leads into the member string, so it is good only until that caption is next set. A
// caller that needs it longer must copy it.
const char* CToolboxWnd::GetCaption(int which) {
    return which == 0 ? m_strPrinterCaption.c_str() : which == 1 ? m_strPortCaption.c_str() : nullptr;
}

int CToolboxWnd::SetCaptionText(int which, const char* caption) {
    if (which == 0) {
        m_strPrinterCaption = caption ? caption : "";
        // The page is told about a new printer caption at once. A new port caption is only stored,
        // to be fetched through GetCaption. Null is kept as an empty string in both.
        if (m_sheet.IsCreated(0))
            m_sheet.RefreshPrinterCaption();
        return 1;
    }
    if (which == 1) {
        m_strPortCaption = caption ? caption : "";
        return 1;
    }
    return 0;
}

int CToolboxWnd::OnSheetInitialized() {
    const int page = m_sheet.GetActivePageId(nullptr);
    if (page == kStatusPage) {
        ClearAlert();
        return 1;
    }
    // The other pages answer their own number. As kMaintenancePage is 1, the answer 1 can stand
    // for that page as well as for the status page.
    return page;
}

int CToolboxWnd::OnSheetEvent(int what) {
    switch (what) {
    case 0:
        if (m_pMonitor)
            m_pMonitor->OnSheetRestored();
        return 1;
    case 1:
        if (m_pMonitor)
            m_pMonitor->OnSheetMinimized();
        return 1;
    case 2:
        (void)OnActivatePopup(0, 0);
        return 1;
    default:
        return 0;
    }
}

int CToolboxWnd::QueryCloseSheet(int) {
    // A refusal, or having no application, returns before anything is touched, so the sheet stays
    // open with its state and alert intact.
    if (!m_pApp || !m_pApp->QuitCheck())
        return 0;
    // The state is left first, so the preview lets go of a thumbnail that
    // this controller alone deletes.
    LeaveState();
    m_state = kStateIdle;
    // DestroyAlert rather than ClearAlert: a closing sheet needs neither the closing sound nor
    // EnterState on its page.
    DestroyAlert();
    return 1;
}

int CToolboxWnd::OnStatusPageButton(int which) {
    if (which == 2) {
        // Ejecting is accepted in the idle state alone; in any other state the monitor never hears
        // of it.
        if (m_state != kStateIdle || !m_pMonitor)
            return 0;
        m_pMonitor->EjectPage();
        return 1;
    }
    // A negative countdown means that none is running, so there is no wait to cut short. A
    // countdown of 0 still passes. Value 1 skips this test because it reports the countdown's own
    // end.
    if (which == 0 && m_sheet.GetCountdown() < 0)
        return 0;
    if (which != 0 && which != 1)
        return 0;
    // From here the button and the expired countdown share one path. The state is left and entered
    // again before the monitor is told to go on.
    LeaveState();
    EnterState();
    PlaySound(kSoundDryingOver);
    if (m_pMonitor)
        m_pMonitor->StartNextPage();
    return 1;
}

int CToolboxWnd::ShowColorBalanceHelp(int which) { return which == 0 ? StartHelp("h426") : 0; }

int CToolboxWnd::AnswerCartridgeChanged(int answer) {
    if (m_pMonitor)
        m_pMonitor->OnCartridgeAnswer(answer);
    return 1;
}

int CToolboxWnd::OnAlertButton(int which) {
    if (!m_pMonitor)
        return 0;
    switch (which) {
    case 0:
        // The alert is gone before the monitor hears of it, so an alert raised in response gets a
        // new window. The other three buttons leave the alert open and hand the decision to the
        // monitor.
        DestroyAlert();
        m_pMonitor->OnAlertClosed();
        return 1;
    case 1:
        m_pMonitor->Resolve();
        return 1;
    case 2:
        m_pMonitor->ShowMe();
        return 1;
    case 3:
        m_pMonitor->CancelJob();
        return 1;
    default:
        return 0;
    }
}

int CToolboxWnd::ShowProblemTopic(int item) {
    if (item < 0 || item > 7)
        return 0;
    // The topics count from 1: item 0 opens "h201" and item 7 opens "h208".
    return StartHelp(("h20" + std::to_string(item + 1)).c_str());
}

int CToolboxWnd::RunMaintenanceTask(int task) {
    if (!m_pApp)
        return 0;
    switch (task) {
    case 0:
        return m_pApp->PrintPerformancePage();
    case 1:
        return m_pApp->CleanCartridges();
    case 2:
        return m_pApp->AlignCartridges();
    case 3:
        return m_pApp->RunCableTest();
    case 4:
        return m_pApp->ColorBalance();
    case 5:
        return m_pApp->AdjustDryTime();
    default:
        return 0;
    }
}

int CToolboxWnd::ShowHowDoITopic(int item) {
    if (item < 0 || item > 7)
        return 0;
    // Items 0 to 6 open "h101" to "h107", but the last one opens "h10", not "h108". The built
    // string lives until StartHelp returns.
    return StartHelp(item == 7 ? "h10" : ("h10" + std::to_string(item + 1)).c_str());
}

int CToolboxWnd::OnSheetButton(int which) {
    if (which == 1) {
        COptionsDlg options(this, &m_sheet);
        (void)options.DoModal();
        // Read again after either button, so the controller's copy matches the file whatever the
        // dialog did to it.
        ReadToolboxOptions(&m_options);
        return 1;
    }
    if (which == 2)
        return StartHelp("j500");
    return 0;
}

int CToolboxWnd::OnPageActivated(int page) {
    if (page != kStatusPage)
        return 1;
    // Uses up the flag set by CreateSheet, so the second activation of the status page is the
    // first to reconnect.
    if (m_bSkipActivation) {
        m_bSkipActivation = 0;
        return 1;
    }
    const int reconnected = m_pApp ? m_pApp->Reconnect() : 0;
    // Posted only to a window that exists: a null window would make it a
    // message of the thread.
    if (GetSafeHwnd())
        PostMessage(WM_ACTIVATE_POPUP);
    // The popup message was posted, not sent, so it is handled after this activation has finished.
    // The answer is the reconnection's own, whether or not there is a popup.
    return reconnected;
}

int CToolboxWnd::SetOptions(int operation, char** portList, int* selection, int* sounds, int* activateAlways,
                            int* mediaWindow) {
    return m_pApp ? m_pApp->EndOptions(operation, portList, selection, sounds, activateAlways, mediaWindow) : 0;
}

// --- The maintenance dialogs ---

// Each runs its dialog modally without a parent; 1 when it ended with OK.

int CToolboxWnd::RunPerformanceStep() {
    CStepDlg step(kStepPerformancePage);
    // Comparing with IDOK makes 0 stand for Cancel and for a dialog that could not be made; the
    // other maintenance dialogs use the same test.
    return step.DoModal() == IDOK ? 1 : 0;
}

int CToolboxWnd::RunCleanStep(int step) {
    // Steps count from 1, so step 2 picks kStepCleanResult at index 1. The range test below must
    // keep matching this table.
    static constexpr int kKinds[] = {kStepCleanBefore, kStepCleanResult, kStepSuperCleanResult};
    if (step < 1 || step > 3)
        return 0;
    CStepDlg dialog(kKinds[step - 1]);
    if (dialog.DoModal() != IDOK)
        return 0;
    // Help opens only after OK on the last step. A launcher that fails shows its own box and does
    // not change the answer.
    if (step == 3)
        (void)StartHelp("h423");
    return 1;
}

int CToolboxWnd::RunAlignStep(int step, int* choice) {
    // Step 2 alone passes on the choice pointer; steps 1 and 3 ignore it, so it may be null for
    // them.
    if (step == 2) {
        CAlignChoiceDlg dialog(choice);
        return dialog.DoModal() == IDOK ? 1 : 0;
    }
    if (step != 1 && step != 3)
        return 0;
    CStepDlg dialog(step == 1 ? kStepAlignBefore : kStepAlignResult);
    return dialog.DoModal() == IDOK ? 1 : 0;
}

int CToolboxWnd::RunColorBalanceStep(int step, int* value) {
    // Both steps hand the caller's pointer straight to the dialog, so it must stay valid until the
    // dialog closes. Any other step answers 0 without showing one.
    if (step == 1) {
        CColorBalanceDlg dialog(this, value);
        return dialog.DoModal() == IDOK ? 1 : 0;
    }
    if (step == 2) {
        CHueSelectDlg dialog(value);
        return dialog.DoModal() == IDOK ? 1 : 0;
    }
    return 0;
}

int CToolboxWnd::RunDryTimeDialog(int setting, int* newSetting) {
    CDryTimeDlg dialog(setting, newSetting);
    return dialog.DoModal() == IDOK ? 1 : 0;
}
