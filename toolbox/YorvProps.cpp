// The toolbox's property sheet.

#include "toolbox/YorvProps.h"

#include "toolbox/ChildRect.h"
#include "toolbox/PropHowDoI.h"
#include "toolbox/PropMaintenance.h"
#include "toolbox/PropProblemIs.h"
#include "toolbox/ToolboxResource.h"

#include "platform/framework/App.h"
#include "platform/kernel/Clock.h"
#include "platform/user/MessageNumbers.h"

#include <cstdint>
#include <cstdio>

namespace {

// Moves the child's left edge `dLeft` and its right edge `dRight`, without
// repainting.
void move_edges(HWND child, int dLeft, int dRight) {
    // A child the sheet doesn't have is passed over, so callers can hand in the result of
    // GetDlgItem unchecked.
    if (!child)
        return;
    const RECT r = qvr::toolbox::ChildRect(child);
    // The right edge is set through the width. A child from 10 to 60 with dLeft -5 and dRight 2
    // starts at 5 and becomes 60 - 10 + 5 + 2 = 57 wide, so it ends at 62.
    MoveWindow(child, r.left + dLeft, r.top, r.right - r.left - dLeft + dRight, r.bottom - r.top, FALSE);
}

LPARAM icon_param(HICON icon) { return static_cast<LPARAM>(reinterpret_cast<uintptr_t>(icon)); }

} // namespace

// The standard button ids are caught here because the buttons have other jobs: IDOK doesn't accept
// and IDCANCEL doesn't cancel. WM_CONTEXTMENU goes to an empty handler, which keeps it from the
// default handling.
BEGIN_MESSAGE_MAP(CYorvProps, CPropertySheet)
    ON_WM_CLOSE()
    ON_WM_ACTIVATEAPP()
    ON_WM_TIMER()
    ON_WM_SYSCOMMAND()
    ON_WM_CONTEXTMENU()
    ON_COMMAND(IDCANCEL, &CYorvProps::OnOptions)
    ON_COMMAND(IDOK, &CYorvProps::OnCdPresentation)
    ON_COMMAND(IDHELP, &CYorvProps::OnCloseButton)
END_MESSAGE_MAP()

CYorvProps::CYorvProps(const char* caption, CWnd* parent, UINT selectPage)
    : CPropertySheet(caption, parent, selectPage), m_tickCount(&qvr::kernel::get_tick_count) {
    // OK, Cancel and Help become the toolbox's buttons; Apply is there to be
    // hidden, so Help keeps its place in the row.
    SetApplyButton(TRUE);
    SetHelpButton(TRUE);
    // The order here is the order of the tabs, and reset_sheet relies on the first entry being
    // page 0. A further page needs the loop bound and the size of m_pages raised as well. The
    // sheet owns these objects until its destructor deletes them.
    CPageInterface* const pages[] = {new CPropHowDoI, new CPropStatus, new CPropProblemIs, new CPropMaintenance};
    for (int i = 0; i < 4; ++i)
        m_pages[i] = Page{pages[i], AddPage(pages[i])};
}

CYorvProps::~CYorvProps() {
    // The window goes first: its pages' windows go with it.
    DestroyWindow();
    for (Page& p : m_pages)
        delete p.page;
}

void CYorvProps::SetInterface(CToolboxInterface* toolbox) {
    // The pointer is kept, not owned, and may be null: the handlers test it before each use. It
    // has to be set before the window is made for OnSheetInitialized to reach the controller.
    m_pInterface = toolbox;
    for (Page& p : m_pages)
        p.page->SetInterface(toolbox);
}

int CYorvProps::IsCreated(int which) {
    if (which != 0)
        return 0;
    // The flag follows the window (while it is being made, the window to
    // come): one that could not be made or was destroyed elsewhere is not there.
    if (m_bExists && !m_bMaking && !(m_hWnd && ::IsWindow(m_hWnd)))
        m_bExists = 0;
    return m_bExists;
}

BOOL CYorvProps::Create(CWnd* parent, DWORD style, DWORD exStyle) {
    if (IsCreated(0)) {
        ::MessageBox(0, "dialog already created in CYorvProps::Create", nullptr, MB_OK);
        return FALSE;
    }
    m_bExists = 1;
    // While the framework works, m_hWnd may still be null. Without this flag, an IsCreated call
    // arriving from inside the creation would take the sheet for gone and clear m_bExists.
    m_bMaking = true;
    // WS_VISIBLE is removed even when the caller passes it, so showing the sheet is a separate
    // step for the caller.
    const BOOL made = CPropertySheet::Create(parent, (style | WS_MINIMIZEBOX) & ~WS_VISIBLE, exStyle);
    m_bMaking = false;
    // Called for its side effect: if no window came up, m_bExists drops back to 0 and a later
    // Create isn't refused. It works only after m_bMaking is false again.
    IsCreated(0);
    return made;
}

int CYorvProps::DoModal() {
    if (IsCreated(0)) {
        ::MessageBox(0, "dialog already created in CYorvProps::DoModal", nullptr, MB_OK);
        return 0;
    }
    m_bExists = 1;
    m_bMaking = true;
    const int result = CPropertySheet::DoModal();
    m_bMaking = false;
    m_bExists = 0;
    reset_sheet();
    return result;
}

void CYorvProps::reset_sheet() {
    // The framework builds its page table anew at each creation.
    SetActivePage(0);
}

BOOL CYorvProps::OnInitDialog() {
    const BOOL result = CPropertySheet::OnInitDialog();

    const struct {
        int id;
        UINT text;
    } labels[] = {{IDOK, IDS_SHEET_CD}, {IDCANCEL, IDS_SHEET_OPTIONS}, {IDHELP, IDS_SHEET_CLOSE}};
    for (const auto& label : labels)
        if (const HWND button = ::GetDlgItem(m_hWnd, label.id))
            ::SetWindowText(button, AfxLoadString(label.text).c_str());
    if (const HWND apply = ::GetDlgItem(m_hWnd, ID_APPLY_NOW))
        ::ShowWindow(apply, SW_HIDE);
    // The first button grows by 7 pixels, 5 to the left and 2 to the right; the second keeps its
    // width and moves 6 to the right.
    move_edges(::GetDlgItem(m_hWnd, IDOK), -5, 2);
    move_edges(::GetDlgItem(m_hWnd, IDCANCEL), 6, 6);

    // Order matters here. ApplyAppearance reads what LoadAppearance fills in, and LoadAppearance
    // also resets the minimised icon and caption to the program's. The controller is called last,
    // so a minimised look it sets in OnSheetInitialized survives; one set before the window was
    // made is lost.
    LoadAppearance();
    ApplyAppearance(false);
    if (m_pInterface)
        m_pInterface->OnSheetInitialized();
    return result;
}

void CYorvProps::OnOptions() {
    if (m_pInterface)
        m_pInterface->OnSheetButton(1);
}

void CYorvProps::OnCdPresentation() {
    if (m_pInterface)
        m_pInterface->OnSheetButton(2);
}

void CYorvProps::OnCloseButton() {
    if (m_pInterface)
        m_pInterface->OnSheetButton(0);
    // A modal sheet leaves the message to the framework's own handling. Otherwise WM_CLOSE is
    // posted, not sent, so this handler returns before OnClose can destroy the window, and OnClose
    // still asks the controller for its consent.
    if (qvr::controls::is_modal_dialog(m_hWnd))
        Default();
    else
        PostMessage(WM_CLOSE);
}

BOOL CYorvProps::PreTranslateMessage(MSG* msg) {
    // Dialog keyboard handling turns Escape into IDCANCEL, which on this sheet would press
    // Options.
    if ((msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) &&
        (msg->wParam == VK_CANCEL || msg->wParam == VK_ESCAPE))
        return TRUE;
    return CPropertySheet::PreTranslateMessage(msg);
}

void CYorvProps::OnClose() {
    // A refusal leaves everything as it was, a running countdown included. Without a controller
    // the sheet closes unasked.
    if (m_pInterface && !m_pInterface->QueryCloseSheet(0))
        return;
    m_bExists = 0;
    // The timer belongs to the window, so it is stopped while the window still exists.
    Countdown(kCountdownStop, 0);
    CPropertySheet::OnClose();
    // The reset is for the next creation and waits until the window is gone. DoModal does its own
    // reset once its loop has ended.
    if (!m_hWnd)
        reset_sheet();
}

void CYorvProps::OnActivateApp(BOOL active, DWORD threadId) {
    CPropertySheet::OnActivateApp(active, threadId);
    if (active && m_pInterface)
        m_pInterface->OnSheetEvent(2);
}

void CYorvProps::OnSysCommand(UINT id, LPARAM lParam) {
    // The system uses the low four bits of the command itself, so they are masked off for the
    // comparison: 0xF022 counts as SC_MINIMIZE, 0xF020. The base class gets the id unmasked.
    switch (id & 0xFFF0) {
    case SC_MINIMIZE:
        // The window isn't iconic yet, so the look is named outright instead of being read from
        // IsIconic. The controller hears of minimising before it happens, and of restoring after
        // it has.
        ApplyAppearance(true);
        if (m_pInterface)
            m_pInterface->OnSheetEvent(1);
        CPropertySheet::OnSysCommand(id, lParam);
        break;
    case SC_RESTORE:
        ApplyAppearance(false);
        CPropertySheet::OnSysCommand(id, lParam);
        if (m_pInterface)
            m_pInterface->OnSheetEvent(0);
        // Drying: Start Next Page takes the focus again. Hidden (no drying),
        // it is left alone, or Enter would press it.
        if (CPropStatus* status = status_page(); status && GetActivePage() == status) {
            const HWND next = ::GetDlgItem(status->m_hWnd, IDC_START_NEXT_PAGE);
            if (::IsWindowEnabled(next) && ::IsWindowVisible(next))
                SetStartNextPageButton(kButtonDefault);
        }
        break;
    default: CPropertySheet::OnSysCommand(id, lParam); break;
    }
}

// Pages.

BOOL CYorvProps::SelectPageById(int pageId) {
    CPageInterface* page = FindPage(pageId);
    if (!page || GetActivePage() == page)
        return FALSE;
    return SetActivePage(page);
}

int CYorvProps::GetActivePageId(int* out) {
    // The cast gives null both for no active page and for a page of another class, so both count
    // as none.
    auto* active = dynamic_cast<CPageInterface*>(GetActivePage());
    const int id = active ? active->GetPageId() : kNoPageId;
    if (out)
        *out = id;
    return active ? id : 0;
}

CPageInterface* CYorvProps::FindPage(int pageId) {
    for (Page& p : m_pages)
        if (p.page->GetPageId() == pageId)
            return p.page;
    return nullptr;
}

// The cast is unchecked: it holds as long as the page that reports kStatusPage is the CPropStatus
// made in the constructor.
CPropStatus* CYorvProps::status_page() { return static_cast<CPropStatus*>(FindPage(kStatusPage)); }

int CYorvProps::RefreshPrinterCaption() { return status_page()->RefreshPrinterCaption(); }

// The status page's controls.

void CYorvProps::GetStatusPicture(std::string& name) { status_page()->m_picture.GetPictureName(name); }

HBITMAP CYorvProps::SetStatusPicture(const char* name) { return status_page()->m_picture.SetPicture(name); }

void CYorvProps::SetStatusTitle(const char* text, std::string* old) {
    CStatic& title = status_page()->m_title;
    // Without a window the old text reads as empty and the new one is dropped, not kept for later.
    const std::string current = title.m_hWnd ? title.GetWindowText() : std::string();
    if (old)
        *old = current;
    if (text && title.m_hWnd && current != text)
        title.SetWindowText(text);
}

void CYorvProps::set_status_control(CWnd& control, const char* text, std::string* old) {
    if (old)
        *old = control.m_hWnd ? control.GetWindowText() : std::string();
    if (!control.m_hWnd)
        return;
    // Null and "" differ: null hides the control, while "" leaves it visible but blank. A hidden
    // control reports "" as its old text, so passing that back shows an empty control and doesn't
    // hide it again.
    if (!text) {
        control.ShowWindow(SW_HIDE);
        control.SetWindowText("");
        return;
    }
    control.SetWindowText(text);
    if (!control.IsWindowVisible())
        control.ShowWindow(SW_SHOW);
}

void CYorvProps::SetStatusText(const char* text, std::string* old) { set_status_control(status_page()->m_text, text, old); }
void CYorvProps::SetNoteText(const char* text, std::string* old) { set_status_control(status_page()->m_note, text, old); }
void CYorvProps::SetTipText(const char* text, std::string* old) { set_status_control(status_page()->m_tip, text, old); }

void CYorvProps::ShowHintsPanel(int hide) {
    if (const HWND hints = ::GetDlgItem(status_page()->m_hWnd, IDC_STATUS_HINTS))
        ::ShowWindow(hints, hide == 0 ? SW_SHOW : SW_HIDE);
}

void CYorvProps::GetPreviewSize(SIZE* size) {
    // With no preview window the rectangle stays zero and the size comes out as 0 by 0.
    RECT client{0, 0, 0, 0};
    if (const HWND preview = status_page()->m_preview.m_hWnd)
        ::GetClientRect(preview, &client);
    if (size)
        *size = SIZE{client.right - client.left, client.bottom - client.top};
}

HBITMAP CYorvProps::SetPreviewBitmap(HBITMAP bitmap) {
    CPictureCtrl& preview = status_page()->m_preview;
    // The bitmap is exchanged before the control is shown, so the previous one doesn't appear for
    // a moment.
    const HBITMAP old = preview.SetBitmap(bitmap);
    if (preview.m_hWnd) {
        if (!bitmap)
            preview.ShowWindow(SW_HIDE);
        else if (!preview.IsWindowVisible())
            preview.ShowWindow(SW_SHOW);
    }
    return old;
}

void CYorvProps::InvalidatePreview(const RECT& rect) {
    CPictureCtrl& preview = status_page()->m_preview;
    if (preview.m_hWnd)
        preview.InvalidateBitmapRect(rect);
}

int CYorvProps::button_action(int id, int action) {
    CPropStatus* status = status_page();
    const HWND button = ::GetDlgItem(status->m_hWnd, id);
    if (!button)
        return 0;
    // A result of 1 means the request was made, not that the state changed: showing a visible
    // button gives 1 too.
    switch (action) {
    case kButtonShow: ::ShowWindow(button, SW_SHOW); return 1;
    case kButtonHide: ::ShowWindow(button, SW_HIDE); return 1;
    case kButtonEnable: ::EnableWindow(button, TRUE); return 1;
    case kButtonDisable: ::EnableWindow(button, FALSE); return 1;
    case kButtonDefault:
        if (id != IDC_START_NEXT_PAGE)
            return 0;
        ::SendMessage(status->m_hWnd, DM_SETDEFID, static_cast<WPARAM>(id), 0);
        ::SetFocus(button);
        return 1;
    default: return 0;
    }
}

int CYorvProps::SetStartNextPageButton(int action) { return button_action(IDC_START_NEXT_PAGE, action); }
int CYorvProps::SetCancelJobButton(int action) { return button_action(IDC_CANCEL_JOB, action); }
int CYorvProps::SetEjectPageButton(int action) { return button_action(IDC_EJECT_PAGE, action); }

// The drying countdown.

int CYorvProps::Countdown(int action, int seconds) {
    switch (action) {
    case kCountdownStart:
        // A restart replaces the running timer.
        if (m_nTimerId)
            KillTimer(m_nTimerId);
        m_nTimerId = SetTimer(kCountdownTimer, 1000);
        if (!m_nTimerId)
            return 0;
        m_nDrift = 0;
        m_nFlashesLeft = kFlashes;
        m_dwLastTick = m_tickCount();
        m_nCountdown = seconds;
        return 1;
    case kCountdownStop: {
        // Stopping twice does no harm; the second call returns 0.
        const bool running = m_nTimerId != 0;
        if (running)
            KillTimer(m_nTimerId);
        m_nTimerId = 0;
        m_nCountdown = -1;
        return running ? 1 : 0;
    }
    case kCountdownRedraw: ShowCountdown(); return 1;
    default: return 0;
    }
}

void CYorvProps::ShowCountdown() {
    // Only the display pauses for an alert. The seconds go on counting, and the first tick after
    // the alert shows the current value.
    if (m_pInterface && m_pInterface->IsAlertActive(0))
        return;
    char text[100];
    // The loaded string is the format and must take two ints, minutes and seconds: 125 gives 2 and
    // 5.
    std::snprintf(text, sizeof text, AfxLoadString(IDS_TIME_REMAINING).c_str(), m_nCountdown / 60, m_nCountdown % 60);
    SetStatusText(text);
}

void CYorvProps::end_countdown() {
    // Stopped before the controller is told, so a new countdown it starts in response isn't
    // cancelled here.
    Countdown(kCountdownStop, 0);
    if (m_pInterface)
        m_pInterface->OnStatusPageButton(1);
}

void CYorvProps::OnTimer(UINT id) {
    if (id != kCountdownTimer)
        return CPropertySheet::OnTimer(id);
    --m_nCountdown;
    if (m_nCountdown < 0) {
        // Started at 0 (or stopped meanwhile): ends without a notice.
        Countdown(kCountdownStop, 0);
        return;
    }
    if (m_nCountdown == 0)
        return end_countdown();
    // The tick count wraps every 49.7 days: the difference modulo 2^32 is
    // the time elapsed across the wrap too.
    const uint32_t now = m_tickCount();
    const uint32_t elapsed = now - m_dwLastTick;
    m_dwLastTick = now;
    // Timer ticks rarely come exactly 1000 ms apart, so the difference is summed. With ticks of
    // 1100 ms, a countdown from 90 reaches 60 with a drift of 3000 and is corrected to 57. Early
    // ticks work the other way: a drift of -1500 adds one second and carries -500 over, as
    // division truncates toward zero.
    m_nDrift += static_cast<int>(elapsed) - 1000;
    if (m_nCountdown % 30 == 0) {
        m_nCountdown -= m_nDrift / 1000;
        m_nDrift %= 1000;
        // A correction that reaches 0 ends the drying as the last tick would.
        if (m_nCountdown <= 0)
            return end_countdown();
    }
    ShowCountdown();
    // The flash inverts the title only while the window is minimised, but ticks in the restored
    // state use up the count as well.
    if (m_nFlashesLeft > 0) {
        ::FlashWindow(m_hWnd, ::IsIconic(m_hWnd));
        --m_nFlashesLeft;
    }
}

// The look: the program's while restored, the controller's while minimised.

void CYorvProps::LoadAppearance() {
    m_hDefaultIcon = LoadIcon(AfxGetResourceHandle(), "A_IDI_SM_PROGRAM");
    m_strDefaultCaption = AfxLoadString(IDS_TOOLBOX_CAPTION);
    m_hMinimizedIcon = m_hDefaultIcon;
    m_strMinimizedCaption = m_strDefaultCaption;
}

void CYorvProps::ApplyAppearance(bool minimized) {
    if (!m_hWnd)
        return;
    const HICON icon = minimized ? m_hMinimizedIcon : m_hDefaultIcon;
    const std::string& caption = minimized ? m_strMinimizedCaption : m_strDefaultCaption;
    // Icon and caption are written only when they differ, which spares needless redrawing.
    if (SendMessage(WM_GETICON, ICON_SMALL) != icon_param(icon))
        SendMessage(WM_SETICON, ICON_SMALL, icon_param(icon));
    if (GetWindowText() != caption)
        SetWindowText(caption.c_str());
}

int CYorvProps::SetMinimizedCaption(int, const char* text) {
    m_strMinimizedCaption = text && *text ? text : m_strDefaultCaption;
    // While the sheet is restored this only stores the caption; it appears at the next minimising.
    ApplyAppearance(m_hWnd && ::IsIconic(m_hWnd));
    return 1;
}

HICON CYorvProps::SetMinimizedIcon(int, HICON icon) {
    // Until another icon has been set, the handle returned is the program's own, which the
    // restored look still uses.
    const HICON before = m_hMinimizedIcon;
    m_hMinimizedIcon = icon ? icon : m_hDefaultIcon;
    ApplyAppearance(m_hWnd && ::IsIconic(m_hWnd));
    return before;
}
