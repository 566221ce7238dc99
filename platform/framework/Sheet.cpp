// Property sheets and pages: the page's notifications to its handlers, and
// the sheet's calls into the platform's sheets.

#include "platform/framework/Sheet.h"

#include "platform/framework/App.h"
#include "platform/framework/WndAccess.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace {

// The sheet whose window PropertySheet is making on this thread.
thread_local CPropertySheet* t_making = nullptr;
// The platform's procedure of each subclassed sheet window of this thread.
thread_local std::unordered_map<HWND, WNDPROC> t_sheet_procedures;

// Filled by initialized and emptied by sheet_procedure at WM_DESTROY; null for a window that was
// never subclassed.
WNDPROC platform_procedure(HWND hwnd) {
    auto it = t_sheet_procedures.find(hwnd);
    return it == t_sheet_procedures.end() ? nullptr : it->second;
}

} // namespace

CPropertyPage::CPropertyPage(UINT templateId, const char* title) : CDialog(templateId) {
    if (title)
        m_title = title;
    // The page reaches its dialog procedure through lParam as a 32-bit token. It is made from a
    // CWnd*, so whoever turns it back has to read that type, not CPropertyPage*.
    m_token = qvr::user::make_pointer_token(static_cast<CWnd*>(this));
    m_psp.dwSize = sizeof m_psp;
    // Without PSP_USETITLE the tab takes its text from the caption of the dialog template.
    m_psp.dwFlags = title ? PSP_USETITLE : 0;
    m_psp.pszTemplate = MAKEINTRESOURCE(templateId);
    m_psp.pfnDlgProc = qvr::framework::dialog_procedure;
    m_psp.lParam = static_cast<LPARAM>(m_token);
}

// The token ends with the page, while a sheet holds plain pointers to its pages and owns none of
// them. A page therefore has to outlive every sheet that shows it.
CPropertyPage::~CPropertyPage() { qvr::user::release_pointer_token(m_token); }

void CPropertyPage::SetModified(BOOL changed) {
    if (HWND sheet = ::GetParent(m_hWnd))
        ::SendMessage(sheet, changed ? PSM_CHANGED : PSM_UNCHANGED, m_hWnd, 0);
}

LRESULT CPropertyPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NOTIFY) {
        const NMHDR* header = qvr::user::param_pointer<NMHDR>(lParam);
        // Only the sheet's own notifications are taken here. Those of the page's controls go on to
        // the message map, even if a code should coincide.
        if (header && header->hwndFrom == ::GetParent(m_hWnd)) {
            switch (header->code) {
            // The answers follow the platform's conventions, which differ by code: -1 refuses
            // activation, but for PSN_KILLACTIVE it is TRUE that keeps the page. When
            // UpdateData(TRUE) fails, OnKillActive gives FALSE, this returns TRUE and the user
            // stays on the page.
            case PSN_SETACTIVE: return OnSetActive() ? 0 : -1;
            case PSN_KILLACTIVE: return OnKillActive() ? FALSE : TRUE;
            case PSN_APPLY: return OnApply() ? PSNRET_NOERROR : PSNRET_INVALID;
            case PSN_RESET: OnReset(); return 0;
            default: break;
            }
        }
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

CPropertySheet::CPropertySheet(const char* caption, CWnd* parent, UINT selectPage)
    : m_caption(caption ? caption : ""), m_pParentWnd(parent), m_nStartPage(selectPage) {
    m_psh.dwSize = sizeof m_psh;
    // A sheet starts without an Apply button; SetApplyButton(TRUE) takes this flag away.
    m_psh.dwFlags = PSH_NOAPPLYNOW;
}

CPropertySheet::~CPropertySheet() {
    // Detached first: what the window gets while it goes finds no object.
    const HWND hwnd = Detach();
    // With the object detached, sheet_procedure sends WM_DESTROY straight to the platform's
    // procedure and drops its entry; PostNcDestroy is not run for this object.
    if (hwnd && IsWindow(hwnd))
        ::DestroyWindow(hwnd);
}

BEGIN_MESSAGE_MAP(CPropertySheet, CWnd)
    QVR_MESSAGE_ENTRY(WM_INITDIALOG, return this_->OnInitDialog())
    ON_WM_CLOSE()
    ON_COMMAND(IDOK, &CPropertySheet::OnSheetOk)
    ON_COMMAND(IDCANCEL, &CPropertySheet::OnSheetCancel)
END_MESSAGE_MAP()

void CPropertySheet::finish_button() {
    // The platform has to act on the button first, because its result decides the rest: a page
    // that refuses leaves a current page, and the sheet stays. Page handlers run inside this call
    // and may take the window down, so is_up is asked before m_hWnd is used.
    Default();
    // A modeless sheet after OK or Cancel has no current page.
    if (is_up() && !qvr::controls::is_modal_dialog(m_hWnd) && !::SendMessage(m_hWnd, PSM_GETCURRENTPAGEHWND, 0, 0))
        DestroyWindow();
}

BOOL CPropertySheet::OnInitDialog() { return TRUE; }

void CPropertySheet::OnClose() {
    // A modal sheet is not destroyed here, since PropertySheet is still running its loop further
    // up the stack.
    if (qvr::controls::is_modal_dialog(m_hWnd))
        CWnd::OnClose();
    else
        DestroyWindow();
}

LRESULT CPropertySheet::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The base class would use m_pfnSuper, which stays null for a sheet. The procedure is kept by
    // window instead, so that sheet_procedure can still forward messages once the object is
    // detached.
    return CallWindowProc(platform_procedure(m_hWnd), m_hWnd, message, wParam, lParam);
}

int CPropertySheet::initialized(HWND hwnd, UINT message, LPARAM lParam) {
    if (message == PSCB_PRECREATE) {
        auto* look = qvr::user::param_pointer<DLGTEMPLATE>(lParam);
        if (t_making && look) {
            // Visibility is the caller's choice alone, so the template's own WS_VISIBLE is
            // dropped. Minimise and maximise are held back for Create to apply once the window
            // exists: WS_VISIBLE | WS_MINIMIZE puts only WS_VISIBLE here, and ShowWindow follows
            // later.
            look->style = (look->style & ~WS_VISIBLE) | (t_making->m_create_style & ~(WS_MINIMIZE | WS_MAXIMIZE));
            look->dwExtendedStyle |= t_making->m_create_ex_style;
        }
        return 0;
    }
    if (message != PSCB_INITIALIZED)
        return 0;
    // Taking the pointer out ties it to one window only; a sheet made from now on cannot be
    // mistaken for this one. If Attach refuses, m_hWnd stays unset and Create notices.
    CPropertySheet* sheet = std::exchange(t_making, nullptr);
    if (!sheet || !sheet->Attach(hwnd))
        return 0;
    // Attach came before this, so the first message through sheet_procedure finds its object. The
    // old procedure has to be stored before WM_INITDIALOG is sent, as that message may be passed
    // on to it.
    if (const LONG_PTR base = SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&sheet_procedure)))
        t_sheet_procedures[hwnd] = reinterpret_cast<WNDPROC>(base);
    ::SendMessage(hwnd, WM_INITDIALOG, 0, 0);
    return 0;
}

LRESULT CPropertySheet::sheet_procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (auto* sheet = dynamic_cast<CPropertySheet*>(CWnd::FromHandlePermanent(hwnd))) {
        // The depth count keeps the object from being finished while one of its handlers is on the
        // stack. After leave, only hwnd and message may be used, not sheet.
        WndAccess::enter(sheet);
        result = sheet->WindowProc(message, wParam, lParam);
        // May finish (and delete) the object.
        WndAccess::leave(sheet, hwnd, message);
    } else {
        result = CallWindowProc(platform_procedure(hwnd), hwnd, message, wParam, lParam);
    }
    // Erased last, because handling WM_DESTROY itself still needs the platform's procedure.
    if (message == WM_DESTROY)
        t_sheet_procedures.erase(hwnd);
    return result;
}

int CPropertySheet::run_sheet(PROPSHEETHEADER h) {
    // Held in a member, as h.ppsp points into it and a modeless sheet lives on after PropertySheet
    // returns.
    m_psp = headers();
    h.hInstance = AfxGetResourceHandle();
    h.pszCaption = m_caption.c_str();
    h.nPages = static_cast<UINT>(m_psp.size());
    h.nStartPage = m_nStartPage;
    h.ppsp = m_psp.data();
    h.dwFlags |= PSH_USECALLBACK;
    h.pfnCallback = &initialized;
    // A sheet made while this one is (from a page's WM_INITDIALOG) takes
    // its own turn.
    CPropertySheet* const outer = std::exchange(t_making, this);
    const int result = PropertySheet(&h);
    // When the window came up, initialized has already cleared t_making; when it did not, it still
    // names this sheet. Putting the outer one back covers both cases.
    t_making = outer;
    return result;
}

int CPropertySheet::AddPage(CPropertyPage* page) {
    if (!page)
        return -1;
    // A page is listed once: with A and B present, adding A again answers 0 and changes nothing.
    if (std::find(m_pages.begin(), m_pages.end(), page) == m_pages.end())
        m_pages.push_back(page);
    return static_cast<int>(std::find(m_pages.begin(), m_pages.end(), page) - m_pages.begin());
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? m_pages[index] : nullptr;
}

// Has a side effect that callers rely on: a handle whose window is gone is detached, so the object
// can be shown again.
bool CPropertySheet::is_up() {
    if (m_hWnd && !IsWindow(m_hWnd))
        Detach();
    return m_hWnd != 0;
}

BOOL CPropertySheet::DestroyWindow() {
    if (!is_up())
        return FALSE;
    const BOOL ok = ::DestroyWindow(m_hWnd);
    Detach();
    return ok;
}

void CPropertySheet::RemoveAllPages() {
    if (!is_up())
        m_pages.clear();
}

std::vector<PROPSHEETPAGE> CPropertySheet::headers() {
    std::vector<PROPSHEETPAGE> out;
    for (CPropertyPage* p : m_pages) {
        // Module and title are read at each run, not when the page is constructed, so they are the
        // ones in force now.
        p->m_psp.hInstance = AfxGetResourceHandle();
        p->m_psp.pszTitle = p->m_title.empty() ? nullptr : p->m_title.c_str();
        out.push_back(p->m_psp);
    }
    return out;
}

int CPropertySheet::DoModal() {
    if (is_up() || m_pages.empty())
        return -1;
    CWnd* main = AfxGetMainWnd();
    m_create_style = 0;
    m_create_ex_style = 0;
    // A copy is changed, so m_psh keeps only the lasting flags and the same object can be run
    // modal once and modeless later.
    PROPSHEETHEADER h = m_psh;
    h.dwFlags &= ~PSH_MODELESS;
    h.hwndParent = m_pParentWnd ? m_pParentWnd->m_hWnd : (main ? main->m_hWnd : 0);
    qvr::framework::PreTranslateScope filter;
    const int result = run_sheet(h);
    // Called for its effect, dropping a handle that the finished sheet may have left behind.
    is_up();
    return result;
}

BOOL CPropertySheet::Create(CWnd* parent, DWORD style, DWORD exStyle) {
    if (is_up() || m_pages.empty())
        return FALSE;
    m_create_style = style;
    m_create_ex_style = exStyle;
    PROPSHEETHEADER h = m_psh;
    h.dwFlags |= PSH_MODELESS;
    h.hwndParent = parent ? parent->m_hWnd : 0;
    const int sheet = run_sheet(h);
    // A modeless PropertySheet answers with the window handle as an integer; zero or less means
    // failure.
    if (sheet <= 0)
        return FALSE;
    if (m_hWnd != static_cast<HWND>(sheet)) {
        // The window could not be tied to this object.
        ::DestroyWindow(static_cast<HWND>(sheet));
        return FALSE;
    }
    if (style & WS_MINIMIZE)
        ::ShowWindow(m_hWnd, SW_MINIMIZE);
    else if (style & WS_MAXIMIZE)
        ::ShowWindow(m_hWnd, SW_MAXIMIZE);
    return TRUE;
}

BOOL CPropertySheet::SetActivePage(int index) {
    // Before the window exists the index is only remembered, for run_sheet to pass as the start
    // page. Later the platform's sheet decides, and may refuse because a page does.
    if (!m_hWnd) {
        if (index < 0 || index >= GetPageCount())
            return FALSE;
        m_nStartPage = static_cast<UINT>(index);
        return TRUE;
    }
    return ::SendMessage(m_hWnd, PSM_SETCURSEL, static_cast<WPARAM>(index), 0) ? TRUE : FALSE;
}

BOOL CPropertySheet::SetActivePage(CPropertyPage* page) {
    auto it = std::find(m_pages.begin(), m_pages.end(), page);
    return it == m_pages.end() ? FALSE : SetActivePage(static_cast<int>(it - m_pages.begin()));
}

CPropertyPage* CPropertySheet::GetActivePage() const {
    // With no window, this is the page the sheet would open on, or null if the start index is out
    // of range.
    if (!m_hWnd)
        return GetPage(static_cast<int>(m_nStartPage));
    const HWND page = static_cast<HWND>(::SendMessage(m_hWnd, PSM_GETCURRENTPAGEHWND, 0, 0));
    for (CPropertyPage* p : m_pages)
        if (page && p->m_hWnd == page)
            return p;
    return nullptr;
}

int CPropertySheet::GetActiveIndex() const {
    CPropertyPage* active = GetActivePage();
    auto it = std::find(m_pages.begin(), m_pages.end(), active);
    return active && it != m_pages.end() ? static_cast<int>(it - m_pages.begin()) : -1;
}

void CPropertySheet::SetTitle(const char* caption) {
    m_caption = caption ? caption : "";
    if (m_hWnd)
        ::SetWindowText(m_hWnd, m_caption.c_str());
}

BOOL CPropertySheet::PreTranslateMessage(MSG* msg) {
    return is_up() && qvr::framework::modeless_dialog_keys(m_hWnd, msg);
}

void CPropertySheet::set_flag(DWORD flag, bool set) {
    // Flags are read when the sheet is made, so a change is ignored while a window is attached.
    if (!m_hWnd)
        m_psh.dwFlags = set ? m_psh.dwFlags | flag : m_psh.dwFlags & ~flag;
}

// The platform's flag means "no Apply button", hence the negation.
void CPropertySheet::SetApplyButton(BOOL shown) { set_flag(PSH_NOAPPLYNOW, !shown); }

void CPropertySheet::SetHelpButton(BOOL shown) { set_flag(PSH_HASHELP, shown); }
