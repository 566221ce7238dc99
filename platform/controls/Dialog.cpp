// Dialogs from templates, the dialog class's procedure, modal loops.

#include "platform/controls/DialogRecord.h"

#include "platform/controls/ControlData.h"
#include "platform/gdi/Surface.h"
#include "platform/modules/Resources.h"
#include "platform/modules/rc/DialogScript.h"
#include "platform/user/Message.h"
#include "platform/user/Window.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace qvr::controls {
namespace {

// "MS Sans Serif" 8: the base units of every dialog.
constexpr SIZE kBaseUnits{6, 13};

// One record per live dialog, keyed by window handle and shared by all threads. An entry appears
// when dialog_proc sees WM_CREATE and goes when it sees WM_DESTROY. Code outside dialog_proc
// reaches the map through dialog_record and change_dialog_record, which take the lock.
struct Dialogs {
    std::mutex lock;
    std::map<HWND, DialogRecord> records;
};

Dialogs& dialogs() {
    // Never destroyed, so a dialog torn down while static objects are being destroyed still finds
    // a live lock and map.
    static Dialogs* const d = new Dialogs;
    return *d;
}

// The record of the dialog being made, taken by its WM_CREATE.
thread_local DialogRecord* t_pending = nullptr;
// One filter per thread, empty until a ModalFilterScope installs one; run_modal offers it each
// message before the dialog manager sees it.
thread_local MessageFilter t_filter;

// Converts the edges, not the size, so controls that touch in dialog units still touch in pixels.
// With x = 1 and cx = 1 the edges 1.5 and 3 become 2 and 3, a width of 1, where cx converted alone
// would give 2.
RECT to_pixels(int x, int y, int cx, int cy) { return dialog_units_to_pixels(RECT{x, y, x + cx, y + cy}); }

// A static's image names a resource by name or "#id".
const char* image_name(const std::string& text, std::string& storage) {
    // "#12" becomes the id 12; "#" alone and "#12a" stay names. In the id case the result is a
    // number in pointer form and must not be read as a string.
    if (text.size() > 1 && text[0] == '#' && std::all_of(text.begin() + 1, text.end(), ::isdigit))
        return MAKEINTRESOURCE(std::stoul(text.substr(1)));
    // The returned pointer points into storage, so the caller has to keep storage alive until the
    // resource is loaded.
    storage = text;
    return storage.c_str();
}

// Returns 0 only when the window itself cannot be made, which makes create_dialog give up the
// whole dialog. An image that fails to load leaves the static in place without a picture.
HWND create_control(HWND dialog, const modules::rc::DialogItem& item, HINSTANCE instance, HFONT font) {
    const RECT r = to_pixels(item.x, item.y, item.cx, item.cy);
    const DWORD kind = item.style & SS_TYPEMASK;
    const bool is_static = ::strcasecmp(item.class_name.c_str(), WC_STATIC) == 0;
    const bool image = is_static && (kind == SS_BITMAP || kind == SS_ICON);
    // An image static starts with empty text, because its template text is a resource name; the
    // text is set below, just before the image is loaded. The control's id travels in the menu
    // argument, as for any child window.
    HWND h = CreateWindowEx(item.ex_style, item.class_name.c_str(), image ? "" : item.text.c_str(),
                            item.style | WS_CHILD, r.left, r.top, r.right - r.left, r.bottom - r.top, dialog,
                            reinterpret_cast<void*>(static_cast<intptr_t>(item.id)), instance, nullptr);
    if (!h)
        return 0;
    SendMessage(h, WM_SETFONT, static_cast<WPARAM>(reinterpret_cast<uintptr_t>(font)), FALSE);
    if (image && !item.text.empty()) {
        SetWindowText(h, item.text.c_str());
        std::string storage;
        const char* name = image_name(item.text, storage);
        const HGDIOBJ loaded = kind == SS_BITMAP ? static_cast<HGDIOBJ>(LoadBitmap(instance, name))
                                                 : static_cast<HGDIOBJ>(LoadIcon(instance, name));
        if (loaded)
            show_loaded_image(h, loaded);
    }
    return h;
}

HFONT dialog_font(const modules::rc::DialogTemplate& t) {
    LOGFONT f{};
    const int points = t.font_size ? t.font_size : 8;
    // A negative height asks for the character height, at 96 pixels to 72 points: 8 points give
    // 768 / 72 = 10.67, so -11.
    f.lfHeight = -mul_div(points, 96, 72);
    f.lfWeight = FW_NORMAL;
    std::strncpy(f.lfFaceName, t.font_name.empty() ? "MS Sans Serif" : t.font_name.c_str(), LF_FACESIZE - 1);
    return CreateFontIndirect(&f);
}

// A null handle is not among the dialog's controls, so the search falls back to the first usable
// tab stop, or 0 if there is none.
HWND first_tab_stop(HWND dialog) { return GetNextDlgTabItem(dialog, 0, FALSE); }

} // namespace

int mul_div(int value, int num, int den) {
    // The product is formed in 64 bits, so two large ints do not overflow before the division.
    // Half of den is added to the magnitude, which needs a positive den: -3 * 6 / 4 is -4.5 and
    // gives -(20 / 4) = -5.
    const int64_t v = static_cast<int64_t>(value) * num;
    return static_cast<int>(v >= 0 ? (v + den / 2) / den : -((-v + den / 2) / den));
}

RECT dialog_units_to_pixels(const RECT& u) {
    // Horizontal units are quarters of the base width and vertical ones eighths of the base
    // height: x = 50 gives 75, y = 14 gives 22.75 and so 23.
    return RECT{mul_div(u.left, kBaseUnits.cx, 4), mul_div(u.top, kBaseUnits.cy, 8),
                mul_div(u.right, kBaseUnits.cx, 4), mul_div(u.bottom, kBaseUnits.cy, 8)};
}

// Makes the dialog and its controls and runs WM_INITDIALOG. The dialog is
// not shown yet.
HWND create_dialog(const modules::rc::DialogTemplate& t, HINSTANCE instance, HWND owner, DLGPROC proc,
                   LPARAM param, bool modal) {
    DialogRecord record;
    record.proc = proc;
    record.param = param;
    record.instance = instance;
    record.modal = modal;
    record.font = dialog_font(t);
    // The first default push button in the template supplies the id that Enter presses; without
    // one the record keeps IDOK.
    for (const auto& item : t.items)
        if (::strcasecmp(item.class_name.c_str(), WC_BUTTON) == 0 && (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            record.default_id = item.id;
            break;
        }
    const RECT client = to_pixels(t.x, t.y, t.cx, t.cy);
    // WS_VISIBLE is held back so the window does not appear before its controls exist and
    // WM_INITDIALOG has run. show_modeless looks at the template's own style later, and run_modal
    // shows the dialog whatever the template says.
    const DWORD style = t.style & ~WS_VISIBLE;
    const auto frame = user::frame_metrics(style, t.ex_style);
    // The template's size is that of the client area, so the frame is added to get the window
    // size.
    const int width = client.right - client.left + frame.left + frame.right;
    const int height = client.bottom - client.top + frame.top + frame.bottom;
    int x = client.left, y = client.top;
    if (!(style & WS_CHILD)) {
        // Top-level: relative to the owner's client area, or centred on it
        // (on the desktop without one) with DS_CENTER.
        POINT origin{0, 0};
        RECT area{0, 0, 1024, 768};
        // With DS_ABSALIGN the owner is ignored: the template position counts from the screen
        // origin, and centring uses the default area.
        if (owner && !(style & DS_ABSALIGN)) {
            ClientToScreen(owner, &origin);
            GetWindowRect(owner, &area);
        }
        x += origin.x;
        y += origin.y;
        // Centring replaces the template position. With no owner, a window 300 wide lands at (1024
        // - 300) / 2 = 362.
        if (style & DS_CENTER) {
            x = area.left + ((area.right - area.left) - width) / 2;
            y = area.top + ((area.bottom - area.top) - height) / 2;
        }
    }
    // The record lives on this stack frame, so the pointer is set just around the CreateWindowEx
    // call and dialog_proc stores a copy. A message that comes before WM_CREATE finds no record
    // and passes the dialog's procedure by.
    t_pending = &record;
    const HWND dialog = CreateWindowEx(t.ex_style | ((style & DS_CONTROL) ? WS_EX_CONTROLPARENT : 0), WC_DIALOG,
                                       t.caption.c_str(), style, x, y, width, height, owner, nullptr, instance,
                                       nullptr);
    t_pending = nullptr;
    if (!dialog) {
        DeleteObject(record.font);
        return 0;
    }
    SendMessage(dialog, WM_SETFONT, static_cast<WPARAM>(reinterpret_cast<uintptr_t>(record.font)), FALSE);
    for (const auto& item : t.items)
        if (!create_control(dialog, item, instance, record.font)) {
            // The font is not deleted here: the stored record owns it by now, and WM_DESTROY in
            // dialog_proc frees it.
            DestroyWindow(dialog);
            return 0;
        }
    const HWND first = first_tab_stop(dialog);
    // A nonzero answer asks for the default focus; zero means the procedure has placed the focus
    // itself. The procedure may also destroy the dialog in this message, hence the IsWindow checks
    // here and after.
    if (SendMessage(dialog, WM_INITDIALOG, first, param) && IsWindow(dialog) && first)
        focus_control(dialog, first);
    if (!IsWindow(dialog))
        return 0;
    // When the focus is not inside the dialog yet, the first tab stop is noted as last_focus, and
    // restore_focus puts the focus there on activation.
    if (!GetFocus() || !IsChild(dialog, GetFocus()))
        change_dialog_record(dialog, [&](DialogRecord& r) { r.last_focus = first; });
    return dialog;
}

std::optional<modules::rc::DialogTemplate> find_template(HINSTANCE instance, const char* name) {
    if (!name)
        return std::nullopt;
    auto data = modules::find_binary(reinterpret_cast<HMODULE>(instance), "DIALOG", gdi::resource_name(name));
    if (!data)
        return std::nullopt;
    // The resource holds dialog script as text; its length is passed along, so it needs no
    // terminating zero.
    auto t = modules::rc::parse_dialog(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!t)
        return std::nullopt;
    return std::move(*t);
}

namespace {

// A child dialog, or one without WS_VISIBLE in its template, stays hidden until the caller shows
// it.
void show_modeless(HWND dialog, const modules::rc::DialogTemplate& t) {
    if (!(t.style & WS_VISIBLE) || (t.style & WS_CHILD))
        return;
    ShowWindow(dialog, SW_SHOWNORMAL);
    SetForegroundWindow(dialog);
}

HWND create_modeless(const modules::rc::DialogTemplate& t, HINSTANCE instance, HWND owner, DLGPROC proc,
                     LPARAM param) {
    const HWND h = create_dialog(t, instance, owner, proc, param, false);
    if (h)
        show_modeless(h, t);
    return h;
}

} // namespace

DisabledOwnerScope::DisabledOwnerScope(HWND owner) : m_owner(owner) {
    // Only an enabled owner is disabled and remembered. If a second modal dialog has the same
    // owner, its scope finds the owner already disabled and leaves it so on exit, and the outer
    // scope enables it.
    if (owner && IsWindowEnabled(owner)) {
        EnableWindow(owner, FALSE);
        m_disabled = true;
    }
}

void DisabledOwnerScope::restore() {
    // The flag is cleared as it is read, so the early call from run_modal and the later one from
    // the destructor enable the owner once.
    if (std::exchange(m_disabled, false))
        EnableWindow(m_owner, TRUE);
}

// Works for a dialog from create_dialog whose owner is already disabled by the scope passed in.
// The loop ends when EndDialog sets the flag, the dialog is destroyed, WM_QUIT arrives or
// GetMessage fails; each way out goes through finish.
int run_modal(HWND dialog, DisabledOwnerScope& owner) {
    auto finish = [&](int result) {
        // The owner comes back before the dialog goes, so activation returns
        // to it.
        owner.restore();
        if (IsWindow(dialog)) {
            ShowWindow(dialog, SW_HIDE);
            if (owner.window())
                SetForegroundWindow(owner.window());
            DestroyWindow(dialog);
        }
        return result;
    };
    // A missing record counts as ended, since WM_DESTROY has removed it.
    auto ended = [&] {
        auto r = dialog_record(dialog);
        return !r || r->ended;
    };
    // If EndDialog was called during WM_INITDIALOG, the dialog is never shown and the loop below
    // does not start.
    if (!ended()) {
        ShowWindow(dialog, SW_SHOWNORMAL);
        SetForegroundWindow(dialog);
    }
    while (IsWindow(dialog) && !ended()) {
        MSG msg;
        const BOOL got = GetMessage(&msg, 0, 0, 0);
        if (got == 0) {
            // The quit request is for the loop outside: put it back.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got < 0)
            break;
        // A message the filter takes is finished: it is neither translated nor dispatched.
        if (run_modal_filter(msg))
            continue;
        // IsDialogMessage dispatches what it accepts, so only refused messages, those for windows
        // outside the dialog, are dispatched here.
        if (!IsDialogMessage(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    // The result is copied out first, because finish destroys the window and its record with it.
    // Without a record, or without a call to EndDialog, the result is 0.
    auto r = dialog_record(dialog);
    return finish(r ? r->result : 0);
}

namespace {

// Disables the owner (the top-level window of `owner`), makes the dialog
// and runs its loop.
int dialog_box(const modules::rc::DialogTemplate& t, HWND owner, DLGPROC proc, LPARAM param, HINSTANCE instance) {
    // The scope is opened before the dialog is made, so the owner is already disabled while
    // WM_INITDIALOG runs. If creation fails, the destructor enables it again and the caller gets
    // -1.
    DisabledOwnerScope top(owner ? user::top_level_of(owner) : 0);
    const HWND h = create_dialog(t, instance, top.window(), proc, param, true);
    return h ? run_modal(h, top) : -1;
}

// The focus back where it was when the dialog was left, else on its first
// tab stop.
void restore_focus(HWND dialog) {
    auto r = dialog_record(dialog);
    const HWND target =
        r && r->last_focus && IsWindow(r->last_focus) ? r->last_focus : GetNextDlgTabItem(dialog, 0, FALSE);
    if (target)
        SetFocus(target);
}

} // namespace

// For these messages the procedure's return value is itself the answer, such as a brush for the
// colour messages. For others it only says whether the message was handled, and the answer is in
// DWL_MSGRESULT.
bool answers_directly(UINT message) {
    return (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) || message == WM_INITDIALOG ||
           message == WM_QUERYDRAGICON;
}

// Hands out a copy, so callers can send messages or run the procedure without holding the lock.
// Changes to the copy are lost; use change_dialog_record for those.
std::optional<DialogRecord> dialog_record(HWND dialog) {
    Dialogs& d = dialogs();
    std::lock_guard guard(d.lock);
    auto it = d.records.find(dialog);
    return it == d.records.end() ? std::nullopt : std::optional(it->second);
}

// Runs f with the lock held, and the mutex is not recursive: f may touch the record but must not
// send messages or call dialog_record. Returns false, without running f, for a window that has no
// record.
bool change_dialog_record(HWND dialog, const std::function<void(DialogRecord&)>& f) {
    Dialogs& d = dialogs();
    std::lock_guard guard(d.lock);
    auto it = d.records.find(dialog);
    if (it == d.records.end())
        return false;
    f(it->second);
    return true;
}

void focus_control(HWND dialog, HWND control) {
    if (!control)
        return;
    SetFocus(control);
    // Controls that report DLGC_HASSETSEL get 0 to -1, which selects the whole text, so typing
    // replaces it.
    if (SendMessage(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
        SendMessage(control, EM_SETSEL, 0, -1);
    change_dialog_record(dialog, [&](DialogRecord& r) { r.last_focus = control; });
}

// Window procedure of the dialog class: the dialog's own procedure sees a message first, and
// DefDlgProc gets what it leaves unhandled.
LRESULT dialog_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CREATE) {
        if (t_pending) {
            Dialogs& d = dialogs();
            std::lock_guard guard(d.lock);
            d.records[hwnd] = *t_pending;
        }
        SetWindowLong(hwnd, DWL_MSGRESULT, 0);
    }
    // Working on a copy keeps the lock free during the procedure, which may call EndDialog or
    // destroy the dialog.
    auto record = dialog_record(hwnd);
    LRESULT answer = 0;
    bool handled = false;
    if (record && record->proc) {
        // A message the procedure gets while it handles another (EndDialog
        // hiding the dialog, say) must not take that one's answer: each
        // starts from 0 and leaves the outer one's as it found it.
        const LONG outer = GetWindowLong(hwnd, DWL_MSGRESULT);
        SetWindowLong(hwnd, DWL_MSGRESULT, 0);
        const BOOL r = record->proc(hwnd, message, wparam, lparam);
        // A procedure that sets DWL_MSGRESULT to 7 and returns TRUE gives the sender 7; one that
        // returns a brush for WM_CTLCOLORDLG gives the sender that brush.
        if (answers_directly(message)) {
            handled = r != 0;
            answer = r;
        } else if (r) {
            handled = true;
            answer = IsWindow(hwnd) ? GetWindowLong(hwnd, DWL_MSGRESULT) : 0;
        }
        if (IsWindow(hwnd))
            SetWindowLong(hwnd, DWL_MSGRESULT, outer);
    }
    // The procedure has already seen WM_DESTROY with its record in place; only now is the record
    // removed. The font is deleted after the lock is released.
    if (message == WM_DESTROY) {
        std::optional<DialogRecord> gone;
        {
            Dialogs& d = dialogs();
            std::lock_guard guard(d.lock);
            if (auto it = d.records.find(hwnd); it != d.records.end()) {
                gone = it->second;
                d.records.erase(it);
            }
        }
        if (gone && gone->font)
            DeleteObject(gone->font);
        return 0;
    }
    // The procedure may have destroyed the window, in which case no default handling may touch it.
    if (handled || !IsWindow(hwnd))
        return answer;
    return DefDlgProc(hwnd, message, wparam, lparam);
}

// Swaps in the new filter and keeps the old one for the destructor. Scopes therefore nest, and
// must end in reverse order on the thread that opened them.
ModalFilterScope::ModalFilterScope(MessageFilter filter) : m_previous(std::exchange(t_filter, std::move(filter))) {}
ModalFilterScope::~ModalFilterScope() { t_filter = std::move(m_previous); }

bool run_modal_filter(MSG& msg) { return t_filter && t_filter(msg); }

// Null or unparsable text gives 0, as a failed creation does.
HWND create_dialog_from_text(const char* text, HWND owner, DLGPROC proc, LPARAM param, HINSTANCE instance) {
    if (!text)
        return 0;
    auto t = modules::rc::parse_dialog(text);
    return t ? create_modeless(*t, instance, owner, proc, param) : 0;
}

// Failure is -1 here, because 0 is a result that EndDialog can deliver.
int dialog_box_from_text(const char* text, HWND owner, DLGPROC proc, LPARAM param, HINSTANCE instance) {
    if (!text)
        return -1;
    auto t = modules::rc::parse_dialog(text);
    return t ? dialog_box(*t, owner, proc, param, instance) : -1;
}

bool is_modal_dialog(HWND dialog) {
    auto r = dialog_record(dialog);
    return r && r->modal;
}

SIZE dialog_base_units(HWND) { return kBaseUnits; }

} // namespace qvr::controls

using namespace qvr::controls;

extern "C" {

HWND CreateDialogParam(HINSTANCE instance, const char* name, HWND owner, DLGPROC proc, LPARAM param) {
    auto t = find_template(instance, name);
    return t ? create_modeless(*t, instance, owner, proc, param) : 0;
}

int DialogBoxParam(HINSTANCE instance, const char* name, HWND owner, DLGPROC proc, LPARAM param) {
    auto t = find_template(instance, name);
    return t ? dialog_box(*t, owner, proc, param, instance) : -1;
}

// Only marks and hides the dialog. For a modal one run_modal does the destroying; a modeless one
// still needs DestroyWindow from its owner's code.
BOOL EndDialog(HWND dialog, int result) {
    const bool known = change_dialog_record(dialog, [&](DialogRecord& r) {
        r.ended = true;
        r.result = result;
    });
    if (!known)
        return FALSE;
    ShowWindow(dialog, SW_HIDE);
    // Wakes the modal loop, which looks at the flag after each message.
    PostMessage(dialog, WM_NULL, 0, 0);
    return TRUE;
}

LRESULT DefDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    // Closing does not destroy anything by itself: the procedure decides when it gets the IDCANCEL
    // command, which is sent even if the dialog has no such button.
    case WM_CLOSE:
        // The close box and Alt+F4 are Cancel.
        SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                    static_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
        return 0;
    // DC_HASDEFID in the high word tells a real id from no default at all; press_default checks
    // it.
    case DM_GETDEFID: {
        auto r = dialog_record(dialog);
        return r && r->default_id ? static_cast<LRESULT>(MAKELONG(static_cast<WORD>(r->default_id), DC_HASDEFID))
                                  : 0;
    }
    // The old button is restyled before the new one, so setting the same id twice still leaves
    // that button drawn as the default.
    case DM_SETDEFID: {
        int old = 0;
        change_dialog_record(dialog, [&](DialogRecord& r) {
            old = r.default_id;
            r.default_id = static_cast<int>(wParam);
        });
        if (HWND b = GetDlgItem(dialog, old); b && is_push_button(b))
            SendMessage(b, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        if (HWND b = GetDlgItem(dialog, static_cast<int>(wParam)); b && is_push_button(b))
            SendMessage(b, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        return TRUE;
    }
    // With a nonzero lParam, wParam is the control to focus; otherwise wParam gives the direction,
    // zero for next and nonzero for previous.
    case WM_NEXTDLGCTL: {
        HWND next = lParam ? static_cast<HWND>(wParam) : GetNextDlgTabItem(dialog, GetFocus(), wParam != 0);
        focus_control(dialog, next);
        return 0;
    }
    case WM_SETFOCUS: restore_focus(dialog); return 0;
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE) {
            restore_focus(dialog);
        } else if (HWND f = GetFocus(); f && IsChild(dialog, f)) {
            // Remembers the focused control as the dialog loses activation, for restore_focus to
            // return to.
            change_dialog_record(dialog, [&](DialogRecord& r) { r.last_focus = f; });
        }
        return 0;
    case WM_ERASEBKGND: {
        // The dialog's face, in the brush its procedure gives for it.
        const auto brush = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(
            SendMessage(dialog, WM_CTLCOLORDLG, wParam, static_cast<LPARAM>(dialog))));
        RECT client;
        GetClientRect(dialog, &client);
        FillRect(reinterpret_cast<HDC>(static_cast<uintptr_t>(wParam)), &client,
                 brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
        return 1;
    }
    case WM_GETFONT: {
        auto r = dialog_record(dialog);
        return r ? static_cast<LRESULT>(reinterpret_cast<uintptr_t>(r->font)) : 0;
    }
    default: return DefWindowProc(dialog, message, wParam, lParam);
    }
}

} // extern "C"
