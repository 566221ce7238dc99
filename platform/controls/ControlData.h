#pragma once
// What each standard control keeps besides its window: one record per
// control of this process, made at WM_CREATE and dropped at WM_DESTROY.
// Procedures take a copy, change it and put it back, so no lock is held
// while they send notifications.

#include "platform/controls/Controls.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvr::controls {

struct Colors {
    COLORREF text = 0;
    COLORREF background = 0;
    bool transparent = false;
};

struct ControlData {
    // Buttons.
    int check = 0;
    bool pushed = false;
    // Statics: the image shown, and the one the static loaded from its
    // template itself (its to free, until STM_SETIMAGE hands it back).
    uint32_t image = 0;
    uint32_t loaded_image = 0;
    // Edits.
    int sel_start = 0;
    int sel_end = 0;
    int limit = 255;
    // Combo boxes.
    std::vector<std::pair<std::string, uint32_t>> items;
    int selected = -1;
    bool dropped = false;
    // Trackbars, progress bars, up-downs.
    int min = 0;
    int max = 100;
    int pos = 0;
    int step = 10;
    int tic_freq = 1;
    HWND buddy = 0;
    // Tab controls.
    std::vector<std::string> tabs;
    // The colours the parent gave at the last paint (WM_CTLCOLOR*).
    std::optional<Colors> colors;
};

// The record of a control; nullopt when hwnd is none of this process's.
std::optional<ControlData> data_of(HWND hwnd);
void put_data(HWND hwnd, const ControlData& data);
void drop_data(HWND hwnd);

// Changes the record in place; false when there is none.
template <typename F> bool change_data(HWND hwnd, F&& f) {
    auto d = data_of(hwnd);
    if (!d)
        return false;
    f(*d);
    put_data(hwnd, *d);
    return true;
}

// Sends WM_COMMAND (code, id) from a control to its parent.
void notify_parent(HWND control, UINT code);
// Sends WM_NOTIFY from a control to its parent; returns the answer.
LRESULT notify_parent_header(HWND control, NMHDR& header);

// Paints a control's background as its parent wants it: asks the parent
// with `message` (WM_CTLCOLORSTATIC, WM_CTLCOLORBTN, WM_CTLCOLOREDIT), fills
// the client area with the brush it answers and keeps the text colour it
// set. The whole WM_PAINT of controls the screen draws itself.
void paint_with_parent_colors(HWND control, UINT message);

// The standard classes' procedures.
LRESULT button_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT static_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT edit_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT combo_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT updown_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT trackbar_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT progress_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT tab_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT dialog_proc(HWND, UINT, WPARAM, LPARAM);

// The person picks item `index` from a combo box's open list.
void choose_combo_item(HWND combo, int index);

// An edit whose up-down (UDS_ARROWKEYS) takes its arrow keys; 0 for none.
HWND updown_of_buddy(HWND edit);
// Steps an up-down as a click on its arrow does (up: towards the upper end).
void step_updown(HWND updown, bool up);

// Shows an image a static loaded from its template; the static frees it
// when it goes, unless STM_SETIMAGE has handed it back meanwhile.
void show_loaded_image(HWND control, HGDIOBJ image);

// Whether a button is of a kind, by its style.
DWORD button_kind(HWND button);
bool is_push_button(HWND button);

} // namespace qvr::controls

namespace qvr::controls {
void set_tabs(HWND tab, const std::vector<std::string>& texts, int selected);
} // namespace qvr::controls
