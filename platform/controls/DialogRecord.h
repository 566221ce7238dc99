#pragma once
// What the dialog manager keeps of each dialog of this process.

#include "platform/controls/Controls.h"

#include "platform/modules/rc/DialogScript.h"

#include <optional>

namespace qvr::controls {

struct DialogRecord {
    DLGPROC proc = nullptr;
    LPARAM param = 0;
    HINSTANCE instance = nullptr;
    bool modal = false;
    bool ended = false;
    int result = 0;
    int default_id = IDOK;
    HWND last_focus = 0;
    HFONT font = nullptr;
};

std::optional<DialogRecord> dialog_record(HWND dialog);
bool change_dialog_record(HWND dialog, const std::function<void(DialogRecord&)>& f);

} // namespace qvr::controls


namespace qvr::controls {

// The module's DIALOG resource of that name or MAKEINTRESOURCE id.
std::optional<modules::rc::DialogTemplate> find_template(HINSTANCE instance, const char* name);

// Makes a dialog from a template and runs its WM_INITDIALOG; not shown yet.
HWND create_dialog(const modules::rc::DialogTemplate& t, HINSTANCE instance, HWND owner, DLGPROC proc,
                   LPARAM param, bool modal);
// The owner of a modal loop: disabled while the scope lives, when it was
// enabled, and enabled again when it ends or at restore().
class DisabledOwnerScope {
public:
    explicit DisabledOwnerScope(HWND owner);
    ~DisabledOwnerScope() { restore(); }
    DisabledOwnerScope(const DisabledOwnerScope&) = delete;
    DisabledOwnerScope& operator=(const DisabledOwnerScope&) = delete;
    HWND window() const { return m_owner; }
    void restore();

private:
    HWND m_owner;
    bool m_disabled = false;
};

// Runs the modal loop of a dialog made with `modal` until EndDialog; the
// owner comes back (enabled, in front) before the dialog goes. Returns the
// dialog's result.
int run_modal(HWND dialog, DisabledOwnerScope& owner);

// value * num / den, rounded half away from zero.
int mul_div(int value, int num, int den);
// A rectangle in dialog units ("MS Sans Serif" 8) in pixels.
RECT dialog_units_to_pixels(const RECT& units);

// Moves the focus to a control as the dialog manager does (an edit gets its
// whole text selected).
void focus_control(HWND dialog, HWND control);

} // namespace qvr::controls
