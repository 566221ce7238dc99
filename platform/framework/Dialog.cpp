// Dialogs: modal and modeless, the dialog procedure of the framework, and
// data exchange.

#include "platform/framework/Dialog.h"

#include "platform/framework/App.h"
#include "platform/framework/WndAccess.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

// What a failed exchange throws, caught by UpdateData.
struct ExchangeFailed {};

// Radio buttons of the group that starts with `first`.
std::vector<HWND> radio_group(HWND first) {
    // Collects the radio buttons among the siblings in their window order. A null first control
    // gives an empty group.
    std::vector<HWND> group;
    for (HWND h = first; h; h = GetWindow(h, GW_HWNDNEXT)) {
        const DWORD style = static_cast<DWORD>(GetWindowLong(h, GWL_STYLE));
        // The first button normally carries WS_GROUP itself, so that style ends the walk only on
        // later controls.
        if (h != first && (style & WS_GROUP))
            break;
        const DWORD type = style & BS_TYPEMASK;
        if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON)
            group.push_back(h);
    }
    return group;
}

// A whole number, spaces around it allowed; nothing else.
bool parse_int(const std::string& text, int& out) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t')
        ++p;
    if (!*p)
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an old ERANGE would reject a good
    // number. " 42 " gives 42 and "4x" fails; 3000000000 fits a long long but fails the INT_MAX
    // test. On failure `out` keeps its value.
    errno = 0;
    const long long v = std::strtoll(p, &end, 10);
    if (end == p || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end)
        return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

int CDialog::DoModal() {
    if (m_hWnd)
        return -1;
    CWnd* main = AfxGetMainWnd();
    // The application may name this very dialog as its main window; it has no window yet and
    // cannot own itself.
    HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : (main && main != this ? main->m_hWnd : 0);
    qvr::framework::PreTranslateScope filter;
    // Names this object as the one awaiting a window. The call below returns only when the dialog
    // has ended, and the entry is then cleared so that a failed creation leaves no pointer behind.
    qvr::framework::expect_window(this);
    const int result = DialogBoxParam(AfxGetResourceHandle(), MAKEINTRESOURCE(m_nIDTemplate), owner,
                                      qvr::framework::dialog_procedure, 0);
    qvr::framework::expect_window(nullptr);
    return result;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    if (m_hWnd)
        return FALSE;
    m_nIDTemplate = templateId;
    m_pParentWnd = parent;
    qvr::framework::expect_window(this);
    HWND hwnd = CreateDialogParam(AfxGetResourceHandle(), MAKEINTRESOURCE(templateId), parent ? parent->m_hWnd : 0,
                                  qvr::framework::dialog_procedure, 0);
    qvr::framework::expect_window(nullptr);
    // A window that exists but was not tied to this object counts as a failure too.
    return hwnd != 0 && hwnd == m_hWnd;
}

void CDialog::EndDialog(int result) { ::EndDialog(m_hWnd, result); }

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    try {
        // Fail leaves DoDataExchange by an exception, so exchanges after the failing one do not
        // run, while members saved before it keep their new values. The focus goes to the last
        // control PrepareCtrl looked up.
        DoDataExchange(&dx);
    } catch (const ExchangeFailed&) {
        if (dx.m_hWndLastControl)
            ::SetFocus(dx.m_hWndLastControl);
        return FALSE;
    }
    return TRUE;
}

BOOL CDialog::OnInitDialog() {
    // This first exchange also attaches the DDX_Control wrappers, so an override must call this
    // before it uses them. TRUE lets the dialog manager set the initial focus.
    UpdateData(FALSE);
    return TRUE;
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
    // A modal dialog's own loop already does the dialog manager's key handling.
    if (!m_hWnd || qvr::controls::is_modal_dialog(m_hWnd))
        return FALSE;
    if (msg->hwnd != m_hWnd && !IsChild(m_hWnd, msg->hwnd))
        return FALSE;
    return IsDialogMessage(m_hWnd, msg);
}

void CDialog::OnOK() {
    if (UpdateData(TRUE))
        EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// The dialog manager turns Enter and Escape into these two commands with code 0, which is
// BN_CLICKED, so keys and buttons arrive here alike.
bool CDialog::OnUnmappedCommand(UINT id, UINT code) {
    if (code == BN_CLICKED && id == IDOK) {
        OnOK();
        return true;
    }
    if (code == BN_CLICKED && id == IDCANCEL) {
        OnCancel();
        return true;
    }
    return CWnd::OnUnmappedCommand(id, code);
}

// The default handling belongs to the dialog manager, which does it when the dialog procedure
// answers FALSE. This only raises the flag from which dialog_procedure derives that answer.
LRESULT CDialog::DefWindowProc(UINT, WPARAM, LPARAM) {
    m_default_taken = true;
    return 0;
}

namespace qvr::framework {

BOOL dialog_procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* w = WndAccess::object_of(hwnd);
    if (!w && message == WM_INITDIALOG) {
        // A property page: its PROPSHEETPAGE names the object.
        const PROPSHEETPAGE* page = qvr::user::param_pointer<PROPSHEETPAGE>(lParam);
        // The lParam is taken as a page only if it names this procedure. Its own lParam is then
        // the token made in CPropertyPage's constructor.
        if (page && page->pfnDlgProc == dialog_procedure) {
            w = qvr::user::param_pointer<CWnd>(page->lParam);
            if (w && !w->Attach(hwnd))
                w = nullptr;
        }
    }
    auto* dialog = dynamic_cast<CDialog*>(w);
    if (!dialog)
        return FALSE;
    WndAccess::enter(w);
    BOOL answer = FALSE;
    // The answer to WM_INITDIALOG decides about the focus and is returned directly, not through
    // DWL_MSGRESULT.
    if (message == WM_INITDIALOG) {
        answer = dialog->OnInitDialog();
    } else {
        // A handler may send this dialog another message, so the flag is saved and put back. If
        // the nested message reaches DefWindowProc, it sets true; restoring false keeps the outer
        // message counted as handled.
        const bool outer = std::exchange(dialog->m_default_taken, false);
        const LRESULT result = dialog->WindowProc(message, wParam, lParam);
        answer = dialog->m_default_taken ? FALSE : TRUE;
        dialog->m_default_taken = outer;
        // The returned BOOL says only whether the message was handled, so the real result travels
        // in DWL_MSGRESULT. The handler may have destroyed the window, hence the test.
        if (answer && IsWindow(hwnd))
            SetWindowLong(hwnd, DWL_MSGRESULT, result);
    }
    // Comes last because it may finish and delete the object; nothing below may touch `dialog`.
    WndAccess::leave(w, hwnd, message);
    return answer;
}

} // namespace qvr::framework

HWND CDataExchange::PrepareCtrl(int id) {
    m_hWndLastControl = GetDlgItem(m_pDlgWnd->m_hWnd, id);
    return m_hWndLastControl;
}

void CDataExchange::Fail() { throw ExchangeFailed{}; }

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    HWND h = dx->PrepareCtrl(id);
    // UpdateData runs this in both directions and many times, so an attached wrapper is left
    // alone.
    if (!control.m_hWnd && h)
        control.Attach(h);
}

void DDX_Radio(CDataExchange* dx, int id, int& value) {
    const std::vector<HWND> group = radio_group(dx->PrepareCtrl(id));
    if (dx->m_bSaveAndValidate) {
        value = -1;
        for (size_t i = 0; i < group.size(); ++i)
            if (SendMessage(group[i], BM_GETCHECK, 0, 0) == static_cast<LRESULT>(BST_CHECKED))
                value = static_cast<int>(i);
        return;
    }
    // Each button is set, not just the chosen one: value 1 of three sends 0, 1, 0, and -1 clears
    // the group.
    for (size_t i = 0; i < group.size(); ++i)
        SendMessage(group[i], BM_SETCHECK, static_cast<int>(i) == value ? BST_CHECKED : BST_UNCHECKED, 0);
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
    HWND h = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        value = static_cast<int>(SendMessage(h, BM_GETCHECK, 0, 0));
    else
        SendMessage(h, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

void DDX_CBIndex(CDataExchange* dx, int id, int& index) {
    HWND h = dx->PrepareCtrl(id);
    // CB_ERR is -1, so no selection reads as -1, and sending -1 back clears the selection.
    if (dx->m_bSaveAndValidate)
        index = static_cast<int>(SendMessage(h, CB_GETCURSEL, 0, 0));
    else
        SendMessage(h, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
    HWND h = dx->PrepareCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        ::SetWindowText(h, std::to_string(value).c_str());
        return;
    }
    char text[256] = {};
    ::GetWindowText(h, text, sizeof text);
    // The box comes before Fail, so that UpdateData sets the focus after the box has closed. The
    // member keeps its old value.
    if (!parse_int(text, value)) {
        AfxMessageBox("Enter a whole number.", MB_ICONEXCLAMATION);
        dx->Fail();
    }
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int min, int max) {
    // This looks up no control, so a failure focuses the one the preceding exchange prepared. With
    // 1 to 10, both ends pass and 11 fails.
    if (!dx->m_bSaveAndValidate || (value >= min && value <= max))
        return;
    // Two numbers of 11 characters, as in -2147483648, make 53 characters in all, so 96 is enough.
    char text[96];
    std::snprintf(text, sizeof text, "Enter a whole number from %d to %d.", min, max);
    AfxMessageBox(text, MB_ICONEXCLAMATION);
    dx->Fail();
}
