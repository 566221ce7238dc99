// Dialogs: modal and modeless, the dialog procedure of the framework, and
// data exchange.

#include "platform/framework/Dialog.h"

#include "platform/framework/App.h"
#include "platform/framework/FrameworkStrings.h"
#include "platform/framework/WndAccess.h"
#include "platform/modules/Resources.h"

#include <dlfcn.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

namespace {

// What a failed exchange throws, caught by UpdateData.
struct ExchangeFailed {};

// A whole number, spaces around it allowed; nothing else.
bool parse_int(const std::string& text, int& out) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t')
        ++p;
    // Empty text and text of blanks only are no number.
    if (!*p)
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an older ERANGE would otherwise
    // reject a good number.
    errno = 0;
    const long long v = std::strtoll(p, &end, 10);
    // The wider type lets a value such as 3000000000 be read whole and then refused for an int. On
    // every failure `out` keeps its old value.
    if (end == p || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    // " 12 " passes, while "12a" and "1 2" leave something behind and fail.
    if (*end)
        return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

int CDialog::DoModal() {
    // One object serves one window at a time. After the window is gone the object can be shown
    // again.
    if (m_hWnd)
        return -1;
    CWnd* main = AfxGetMainWnd();
    // Without a parent the main window owns the dialog, unless this dialog is the main window
    // itself or there is none yet.
    HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : (main && main != this ? main->m_hWnd : 0);
    qvr::framework::PreTranslateScope filter;
    // The creation parameter is 0, so the dialog procedure gets no pointer to this object from it.
    // The object is announced here instead and withdrawn after the call, so that no later window
    // is matched with it.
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
    // A window alone is not enough: it must also have been attached to this object.
    return hwnd != 0 && hwnd == m_hWnd;
}

void CDialog::EndDialog(int result) { ::EndDialog(m_hWnd, result); }

// Saving has two phases. The DDX functions only put values aside in dx, and Commit writes them to
// the members after the whole exchange went through. A failure in the third control thus leaves
// the members of the first two unchanged as well.
BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const ExchangeFailed&) {
        // The control prepared last is the one that failed. It is null when the template has no
        // such control, and then the focus stays.
        if (dx.m_hWndLastControl)
            ::SetFocus(dx.m_hWndLastControl);
        return FALSE;
    }
    dx.Commit();
    return TRUE;
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    // TRUE lets the dialog manager give the focus to the first control; an override that sets the
    // focus itself returns FALSE.
    return TRUE;
}

BOOL CDialog::PreTranslateMessage(MSG* msg) { return qvr::framework::modeless_dialog_keys(m_hWnd, msg); }

bool qvr::framework::modeless_dialog_keys(HWND dialog, MSG* msg) {
    // A modal dialog's own loop hands its keys to the dialog manager.
    if (!dialog || qvr::controls::is_modal_dialog(dialog))
        return false;
    // Messages for other windows are left alone, as are thread messages, whose window is null.
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))
        return false;
    // True means that IsDialogMessage has already processed the message, so the loop must not
    // dispatch it again.
    return IsDialogMessage(dialog, msg);
}

void CDialog::OnOK() {
    // When the data is refused the dialog stays open, with the focus on the control at fault.
    if (UpdateData(TRUE))
        EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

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

// Runs no default processing itself. It only notes that the handler asked for it; dialog_procedure
// then answers FALSE, and the dialog manager does the default work.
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
        // The parameter of WM_INITDIALOG is read as a page only for a window that has no object
        // yet, and the page counts only if it names this very procedure.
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
    if (message == WM_INITDIALOG) {
        answer = dialog->OnInitDialog();
    } else {
        // A handler can send its dialog another message and so come back here before it is done.
        // The flag of the outer message is kept and put back afterwards; otherwise the inner one
        // would decide whether the outer counts as handled.
        const bool outer = std::exchange(dialog->m_default_taken, false);
        const LRESULT result = dialog->WindowProc(message, wParam, lParam);
        const bool handled = !dialog->m_default_taken;
        dialog->m_default_taken = outer;
        // For some messages the return value is the result itself. For the others it only says
        // whether the message was handled, and the result travels in DWL_MSGRESULT.
        if (qvr::controls::answers_directly(message)) {
            answer = handled ? static_cast<BOOL>(result) : FALSE;
        } else {
            answer = handled ? TRUE : FALSE;
            // The handler may have destroyed the window, for instance by closing a modeless
            // dialog.
            if (handled && IsWindow(hwnd))
                SetWindowLong(hwnd, DWL_MSGRESULT, result);
        }
    }
    WndAccess::leave(w, hwnd, message);
    return answer;
}

} // namespace qvr::framework

namespace {

// The framework's own module, as a handle its resources are found by. The
// programs link the framework, so it stays loaded: the reference taken here
// is never given back.
HMODULE framework_module() {
    // Found once, at the first call, and kept for the life of the program.
    static const HMODULE module = [] {
        Dl_info info{};
        // The address of a function in the framework tells dladdr which module it was loaded from.
        const auto* address = reinterpret_cast<const void*>(&qvr::framework::framework_string);
        if (!::dladdr(address, &info) || !info.dli_fname)
            return HMODULE{};
        // RTLD_NOLOAD only gives a handle to a module already in memory; it never loads a second
        // one.
        return reinterpret_cast<HMODULE>(::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD));
    }();
    return module;
}

} // namespace

std::string qvr::framework::framework_string(UINT id) {
    const auto text = qvr::modules::find_string(framework_module(), id);
    return text ? std::string(*text) : std::string{};
}

HWND CDataExchange::PrepareCtrl(int id) {
    // Remembered before the check, for UpdateData, which moves the focus there after a failure,
    // and for DDV_MaxChars, which limits this control.
    m_hWndLastControl = GetDlgItem(m_pDlgWnd->m_hWnd, id);
    if (!m_hWndLastControl) {
        // A fault of the program: its code and its template disagree.
        std::fprintf(stderr, "framework: dialog \"%s\" has no control %d to exchange\n",
                     qvr::framework::window_text(m_pDlgWnd->m_hWnd).c_str(), id);
        Fail();
    }
    return m_hWndLastControl;
}

// Does not return. The exception type is local to this source, and UpdateData catches it, so
// exchanges have to run inside UpdateData.
void CDataExchange::Fail() { throw ExchangeFailed{}; }

void CDataExchange::FailWith(UINT stringId, int first, int second) {
    const std::string format = qvr::framework::framework_string(stringId);
    // The first call only measures. The second may write size() + 1 bytes because the last one is
    // the string's own terminator, overwritten with the same null.
    const int n = std::snprintf(nullptr, 0, format.c_str(), first, second);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    std::snprintf(text.data(), text.size() + 1, format.c_str(), first, second);
    AfxMessageBox(text.c_str(), MB_ICONEXCLAMATION);
    Fail();
}

namespace {
// Members are told apart by address, so the caller must pass the member itself and not a copy. The
// newest entry wins; a member with nothing put aside yields its present value.
template <typename T> const T& last_taken(const std::vector<std::pair<T*, T>>& taken, const T& member) {
    for (auto it = taken.rbegin(); it != taken.rend(); ++it)
        if (it->first == &member)
            return it->second;
    return member;
}
} // namespace

const int& CDataExchange::ValueOf(const int& member) const { return last_taken(m_ints, member); }
const std::string& CDataExchange::ValueOf(const std::string& member) const {
    return last_taken(m_texts, member);
}

void CDataExchange::Commit() {
    // Written in the order taken, so for a member exchanged twice the later value stays, the same
    // one ValueOf reports.
    for (auto& [member, value] : m_ints)
        *member = value;
    for (auto& [member, value] : m_texts)
        *member = std::move(value);
    m_ints.clear();
    m_texts.clear();
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    HWND h = dx->PrepareCtrl(id);
    // The exchange runs each time data moves in either direction, but a control is attached only
    // once.
    if (!control.m_hWnd)
        control.SubclassWindow(h);
}

void DDX_Radio(CDataExchange* dx, int id, int& value) {
    const std::vector<HWND> group = qvr::controls::radio_group(dx->PrepareCtrl(id));
    if (dx->m_bSaveAndValidate) {
        // The value is the button's place in its group, counted from 0: the third button gives 2,
        // and none checked gives -1. When filling, -1 matches no button and clears them all.
        int checked = -1;
        for (size_t i = 0; i < group.size(); ++i)
            if (SendMessage(group[i], BM_GETCHECK, 0, 0) == static_cast<LRESULT>(BST_CHECKED))
                checked = static_cast<int>(i);
        dx->Defer(value, checked);
        return;
    }
    for (size_t i = 0; i < group.size(); ++i)
        SendMessage(group[i], BM_SETCHECK, static_cast<int>(i) == value ? BST_CHECKED : BST_UNCHECKED, 0);
}

namespace {

// An integer a control keeps: read by message `get` (its answer through
// `read`), written by `set`.
void exchange_int(CDataExchange* dx, int id, int& value, UINT get, const std::function<void(HWND, int)>& set,
                  const std::function<int(LRESULT)>& read = {}) {
    HWND h = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        const LRESULT got = SendMessage(h, get, 0, 0);
        // Without `read` the answer is taken as it is. That suits a combo box, where no selection
        // is CB_ERR, that is -1.
        dx->Defer(value, read ? read(got) : static_cast<int>(got));
    } else {
        set(h, value);
    }
}

} // namespace

void DDX_Check(CDataExchange* dx, int id, int& value) {
    exchange_int(dx, id, value, BM_GETCHECK,
                 [](HWND h, int v) { SendMessage(h, BM_SETCHECK, static_cast<WPARAM>(v), 0); });
}

void DDX_CBIndex(CDataExchange* dx, int id, int& index) {
    exchange_int(dx, id, index, CB_GETCURSEL,
                 [](HWND h, int v) { SendMessage(h, CB_SETCURSEL, static_cast<WPARAM>(v), 0); });
}

void DDX_Slider(CDataExchange* dx, int id, int& value) {
    exchange_int(dx, id, value, TBM_GETPOS, [](HWND h, int v) { SendMessage(h, TBM_SETPOS, TRUE, v); });
}

// The position travels in the low 16 bits of the message. -5 comes back as 0xFFFB, and the cast
// through SHORT makes it -5 again instead of 65531. Values outside the 16-bit range do not survive
// the trip.
void DDX_UpDown(CDataExchange* dx, int id, int& value) {
    exchange_int(
        dx, id, value, UDM_GETPOS,
        [](HWND h, int v) { SendMessage(h, UDM_SETPOS, 0, MAKELPARAM(static_cast<WORD>(v), 0)); },
        [](LRESULT got) { return static_cast<int>(static_cast<SHORT>(LOWORD(static_cast<DWORD>(got)))); });
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
    HWND h = dx->PrepareCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        ::SetWindowText(h, std::to_string(value).c_str());
        return;
    }
    int parsed = 0;
    // FailWith throws, so the text that was no number is never put aside and the member keeps its
    // value.
    if (!parse_int(qvr::framework::window_text(h), parsed))
        dx->FailWith(AFX_IDP_PARSE_INT);
    dx->Defer(value, parsed);
}

void DDX_Text(CDataExchange* dx, int id, std::string& value) {
    HWND h = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        dx->Defer(value, qvr::framework::window_text(h));
    else
        ::SetWindowText(h, value.c_str());
}

void DDV_MinMaxInt(CDataExchange* dx, const int& value, int min, int max) {
    if (!dx->m_bSaveAndValidate)
        return;
    // The member still holds its old value at this point, so the one put aside by DDX_Text is
    // checked, which has to run first. With a member of 5, a typed 200 and a range of 1 to 100,
    // the 200 is seen and refused. Both bounds are allowed values.
    const int taken = dx->ValueOf(value);
    if (taken < min || taken > max)
        dx->FailWith(AFX_IDP_PARSE_INT_RANGE, min, max);
}

void DDV_MaxChars(CDataExchange* dx, const std::string& value, int maxChars) {
    if (!dx->m_bSaveAndValidate) {
        // When filling, the limit goes to the control prepared last, so this call must directly
        // follow the DDX_Text of the same control.
        if (dx->m_hWndLastControl)
            SendMessage(dx->m_hWndLastControl, EM_LIMITTEXT, static_cast<WPARAM>(maxChars), 0);
        return;
    }
    // Checked again when saving. The length is counted in bytes, and exactly maxChars is still
    // accepted.
    if (dx->ValueOf(value).size() > static_cast<size_t>(maxChars))
        dx->FailWith(AFX_IDP_PARSE_STRING_SIZE, maxChars);
}
