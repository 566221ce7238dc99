// Control records, notifications and the registration of the standard
// classes.

#include "platform/controls/ControlData.h"

#include "platform/user/Message.h"
#include "platform/user/Window.h"

#include <map>

#include <strings.h>

namespace qvr::controls {
namespace {

// The lock covers single map operations in data_of, put_data and drop_data only. It is not
// recursive, so nothing that could come back to these functions may run under it.
struct Records {
    std::mutex lock;
    std::map<HWND, ControlData> records;
};

// Made on first use, so it does not depend on the order of static initialisers, and never
// destroyed, so windows that go during process exit can still reach it.
Records& records() {
    static Records* const r = new Records;
    return *r;
}

bool register_standard_classes() {
    struct Entry {
        const char* name;
        WNDPROC proc;
        int extra;
        int background;
    };
    const Entry entries[] = {
        {WC_BUTTON, button_proc, 0, 0},
        {WC_STATIC, static_proc, 0, 0},
        {WC_EDIT, edit_proc, 0, 0},
        {WC_COMBOBOX, combo_proc, 0, 0},
        {UPDOWN_CLASS, updown_proc, 0, 0},
        {TRACKBAR_CLASS, trackbar_proc, 0, 0},
        {PROGRESS_CLASS, progress_proc, 0, 0},
        {WC_TABCONTROL, tab_proc, 0, 0},
        {WC_DIALOG, dialog_proc, DLGWINDOWEXTRA, COLOR_BTNFACE + 1},
    };
    for (const Entry& e : entries) {
        WNDCLASS wc{};
        wc.style = CS_GLOBALCLASS;
        wc.lpfnWndProc = e.proc;
        wc.cbWndExtra = e.extra;
        // A class brush may be a system colour index plus one, which keeps colour 0 distinct from
        // no brush; here 0 means none.
        wc.hbrBackground = e.background ? reinterpret_cast<void*>(static_cast<uintptr_t>(e.background)) : nullptr;
        wc.lpszClassName = e.name;
        RegisterClass(&wc);
    }
    return true;
}

// Initialising this constant is what registers the classes, when the library is loaded.
const bool registered = register_standard_classes();

} // namespace

// Hands out a copy made under the lock; edits to it reach the map only through put_data.
std::optional<ControlData> data_of(HWND hwnd) {
    Records& r = records();
    std::lock_guard guard(r.lock);
    auto it = r.records.find(hwnd);
    return it == r.records.end() ? std::nullopt : std::optional(it->second);
}

void put_data(HWND hwnd, const ControlData& data) {
    Records& r = records();
    std::lock_guard guard(r.lock);
    r.records[hwnd] = data;
}

void drop_data(HWND hwnd) {
    Records& r = records();
    std::lock_guard guard(r.lock);
    r.records.erase(hwnd);
}

// SendMessage returns once the parent has handled the notification, so callers must have finished
// their own state changes first. The id is the low word and the code the high word: id 1001 with
// code 1 gives 0x000103E9.
void notify_parent(HWND control, UINT code) {
    const HWND parent = GetParent(control);
    if (parent)
        SendMessage(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), static_cast<WORD>(code)),
                    static_cast<LPARAM>(control));
}

// The caller sets header.code; the sender fields are filled here. With no parent the answer is 0,
// which for UDN_DELTAPOS lets the step through.
LRESULT notify_parent_header(HWND control, NMHDR& header) {
    const HWND parent = GetParent(control);
    if (!parent)
        return 0;
    header.hwndFrom = control;
    header.idFrom = static_cast<UINT>(GetDlgCtrlID(control));
    return SendMessage(parent, WM_NOTIFY, header.idFrom, qvr::user::PointerParam(&header));
}

void paint_with_parent_colors(HWND control, UINT message) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(control, &ps);
    // The defaults go into the DC before the parent is asked, so whatever differs afterwards is
    // the parent's doing.
    SetTextColor(hdc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkMode(hdc, OPAQUE);
    const HWND parent = GetParent(control);
    const auto brush = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(
        parent ? SendMessage(parent, message, static_cast<WPARAM>(reinterpret_cast<uintptr_t>(hdc)),
                             static_cast<LPARAM>(control))
               : 0));
    LOGBRUSH lb{};
    const bool have_brush = brush && GetObject(brush, sizeof lb, &lb);
    RECT client;
    GetClientRect(control, &client);
    if (have_brush)
        FillRect(hdc, &client, brush);
    // Read only after the parent has answered. The background is the brush's colour, not the DC's
    // background colour.
    Colors c{GetTextColor(hdc), have_brush ? lb.lbColor : GetSysColor(COLOR_BTNFACE), GetBkMode(hdc) == TRANSPARENT};
    const COLORREF usual_back = GetSysColor(message == WM_CTLCOLOREDIT ? COLOR_WINDOW : COLOR_BTNFACE);
    // Defaults are stored as nullopt, so control_colors reports only colours that differ from the
    // usual ones.
    const bool usual = c.text == GetSysColor(COLOR_WINDOWTEXT) && c.background == usual_back && !c.transparent;
    bool changed = false;
    change_data(control, [&](ControlData& d) {
        std::optional<Colors> now = usual ? std::nullopt : std::optional(c);
        // Reading d.colors is valid here: the first test has already ruled out one side being
        // empty while the other is not.
        changed = now.has_value() != d.colors.has_value() ||
                  (now && (now->text != d.colors->text || now->background != d.colors->background));
        d.colors = now;
    });
    // Painting ends before the observer is told, and it is told only of a change, so repainting in
    // the same colours stays quiet.
    EndPaint(control, &ps);
    if (changed)
        if (auto* o = user::window_observer())
            o->window_changed(control);
}

std::optional<ControlColors> control_colors(HWND control) {
    auto d = data_of(control);
    if (!d || !d->colors)
        return std::nullopt;
    return ControlColors{d->colors->text, d->colors->background, d->colors->transparent};
}

// The kinds are numbers within the mask, not separate flags, so compare the result with ==.
DWORD button_kind(HWND button) { return qvr::user::window_style(button) & BS_TYPEMASK; }

namespace {

// Class names compare without regard to case.
bool is_button(HWND h) {
    // A longer class name is cut to fit, and a cut name of 15 characters cannot equal the short
    // one sought.
    char name[16];
    return GetClassName(h, name, sizeof name) && ::strcasecmp(name, WC_BUTTON) == 0;
}

} // namespace

// The style alone is not enough, since other classes give the same low bits their own meaning; the
// class name settles it.
bool is_push_button(HWND button) {
    const DWORD kind = button_kind(button);
    return (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON) && is_button(button);
}

bool is_radio_button(HWND h) {
    const DWORD kind = button_kind(h);
    return (kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON) && is_button(h);
}

// The first loop remembers the last WS_GROUP sibling up to the member; the second collects from
// there to the next WS_GROUP. With A (WS_GROUP), B, C and D (WS_GROUP), asking for C gives A, B
// and C if all three are radio buttons.
std::vector<HWND> radio_group(HWND member) {
    const HWND parent = GetParent(member);
    if (!parent)
        return is_radio_button(member) ? std::vector<HWND>{member} : std::vector<HWND>{};
    const auto siblings = user::children_of(parent);
    size_t begin = 0;
    for (size_t i = 0; i < siblings.size(); ++i) {
        if (user::window_style(siblings[i]) & WS_GROUP)
            begin = i;
        if (siblings[i] == member)
            break;
    }
    std::vector<HWND> out;
    for (size_t i = begin; i < siblings.size(); ++i) {
        // The test i > begin keeps the WS_GROUP that opens the group from ending it at once.
        if (i > begin && (user::window_style(siblings[i]) & WS_GROUP))
            break;
        // Other controls in between are passed over without ending the group.
        if (is_radio_button(siblings[i]))
            out.push_back(siblings[i]);
    }
    return out;
}

} // namespace qvr::controls

// Has nothing to do, as the classes are registered when the library loads; programs can still call
// it.
extern "C" void InitCommonControls() {}
