// Property sheets and pages: the page's notifications to its handlers, and
// the sheet's calls into the platform's sheets.

#include "platform/framework/Sheet.h"

#include "platform/framework/App.h"

#include <algorithm>

CPropertyPage::CPropertyPage(UINT templateId, const char* title) : CDialog(templateId) {
    if (title)
        m_title = title;
    m_token = qvr::user::make_pointer_token(static_cast<CWnd*>(this));
    m_psp.dwSize = sizeof m_psp;
    m_psp.dwFlags = title ? PSP_USETITLE : 0;
    m_psp.pszTemplate = MAKEINTRESOURCE(templateId);
    m_psp.pfnDlgProc = qvr::framework::dialog_procedure;
    m_psp.lParam = static_cast<LPARAM>(m_token);
}

CPropertyPage::~CPropertyPage() { qvr::user::release_pointer_token(m_token); }

void CPropertyPage::SetModified(BOOL changed) {
    if (HWND sheet = ::GetParent(m_hWnd))
        ::SendMessage(sheet, changed ? PSM_CHANGED : PSM_UNCHANGED, m_hWnd, 0);
}

LRESULT CPropertyPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NOTIFY) {
        const NMHDR* header = qvr::user::param_pointer<NMHDR>(lParam);
        if (header && header->hwndFrom == ::GetParent(m_hWnd)) {
            switch (header->code) {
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
    m_psh.dwFlags = PSH_NOAPPLYNOW;
}

CPropertySheet::~CPropertySheet() {
    if (m_hWnd && IsWindow(m_hWnd))
        ::DestroyWindow(m_hWnd);
    Detach();
}

int CPropertySheet::AddPage(CPropertyPage* page) {
    if (!page)
        return -1;
    if (std::find(m_pages.begin(), m_pages.end(), page) == m_pages.end())
        m_pages.push_back(page);
    return static_cast<int>(std::find(m_pages.begin(), m_pages.end(), page) - m_pages.begin());
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? m_pages[index] : nullptr;
}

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
        p->m_psp.hInstance = AfxGetResourceHandle();
        p->m_psp.pszTitle = p->m_title.empty() ? nullptr : p->m_title.c_str();
        out.push_back(p->m_psp);
    }
    return out;
}

int CPropertySheet::DoModal() {
    if (is_up() || m_pages.empty())
        return -1;
    m_psp = headers();
    CWnd* main = AfxGetMainWnd();
    PROPSHEETHEADER h = m_psh;
    h.dwFlags &= ~PSH_MODELESS;
    h.hwndParent = m_pParentWnd ? m_pParentWnd->m_hWnd : (main ? main->m_hWnd : 0);
    h.hInstance = AfxGetResourceHandle();
    h.pszCaption = m_caption.c_str();
    h.nPages = static_cast<UINT>(m_psp.size());
    h.nStartPage = m_nStartPage;
    h.ppsp = m_psp.data();
    qvr::framework::PreTranslateScope filter;
    return PropertySheet(&h);
}

BOOL CPropertySheet::Create(CWnd* parent, DWORD style, DWORD) {
    if (is_up() || m_pages.empty())
        return FALSE;
    m_psp = headers();
    PROPSHEETHEADER h = m_psh;
    h.dwFlags |= PSH_MODELESS;
    h.hwndParent = parent ? parent->m_hWnd : 0;
    h.hInstance = AfxGetResourceHandle();
    h.pszCaption = m_caption.c_str();
    h.nPages = static_cast<UINT>(m_psp.size());
    h.nStartPage = m_nStartPage;
    h.ppsp = m_psp.data();
    const int sheet = PropertySheet(&h);
    if (sheet <= 0 || !Attach(static_cast<HWND>(sheet)))
        return FALSE;
    if (style & WS_MINIMIZE)
        ::ShowWindow(m_hWnd, SW_MINIMIZE);
    else if (style & WS_MAXIMIZE)
        ::ShowWindow(m_hWnd, SW_MAXIMIZE);
    return TRUE;
}

BOOL CPropertySheet::SetActivePage(int index) {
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
    if (!is_up() || qvr::controls::is_modal_dialog(m_hWnd))
        return FALSE;
    if (msg->hwnd == m_hWnd &&
        (msg->message == WM_CLOSE || (msg->message == WM_SYSCOMMAND && (msg->wParam & 0xFFF0) == SC_CLOSE))) {
        DestroyWindow();
        return TRUE;
    }
    if (msg->hwnd != m_hWnd && !IsChild(m_hWnd, msg->hwnd))
        return FALSE;
    return IsDialogMessage(m_hWnd, msg);
}
