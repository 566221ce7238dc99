// Property sheets: a tab control over pages made from dialog templates,
// with the standard buttons.

#include "platform/controls/ControlData.h"
#include "platform/controls/DialogRecord.h"

#include "platform/modules/Resources.h"
#include "platform/modules/rc/DialogScript.h"
#include "platform/user/Message.h"
#include "platform/user/Window.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace qvr::controls {
namespace {

// Ties three places together: the item in sheet_template, the lookup in tab_of and the sender
// check in WM_NOTIFY.
constexpr int kTabControlId = 0x3020;
// Layout in dialog units.
constexpr int kMargin = 4;
// Height kept above the pages for the row of tab labels.
constexpr int kTabRow = 14;
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;
constexpr int kButtonGap = 4;

// One page of a sheet. Its hwnd stays 0 until the page is first needed, and notifications skip
// pages that have no window yet.
struct Page {
    PROPSHEETPAGE info{};
    modules::rc::DialogTemplate tmpl;
    std::string title;
    HWND hwnd = 0;
    uint32_t token = 0;  // the parameter of the page's WM_INITDIALOG
};

// State of one sheet. The pages are all added before the sheet's window exists and the vector must
// not grow afterwards, because each token points at the info member inside it. A current of -1
// means no page has been activated yet.
struct Sheet {
    DWORD flags = 0;
    std::vector<Page> pages;
    int current = -1;
    bool finished = false;
    int page_x = 0, page_y = 0;  // where pages sit, in dialog units
};

// Finds the state behind a sheet's window. The lock guards the map and not the Sheet objects it
// leads to.
struct Sheets {
    std::mutex lock;
    std::map<HWND, std::shared_ptr<Sheet>> sheets;
};

// Allocated once and not freed, so the map outlasts static destruction at exit.
Sheets& sheets() {
    static Sheets* const s = new Sheets;
    return *s;
}

// The sheet being made, taken by its WM_INITDIALOG.
thread_local std::shared_ptr<Sheet> t_pending;

// Returns a shared reference, so a handler can go on using the Sheet even if WM_DESTROY removes
// the map entry meanwhile. The lock is released on return, which lets page procedures called later
// come back into the sheet.
std::shared_ptr<Sheet> sheet_of(HWND hwnd) {
    std::lock_guard guard(sheets().lock);
    auto it = sheets().sheets.find(hwnd);
    return it == sheets().sheets.end() ? nullptr : it->second;
}

// The header may live on the stack because SendMessage returns only after the page has handled it.
// The result is the page's answer, and its meaning depends on the code: nonzero refuses
// PSN_KILLACTIVE, -1 refuses PSN_SETACTIVE.
LRESULT notify_page(HWND page, HWND sheet, UINT code) {
    NMHDR header{sheet, 0, code};
    return SendMessage(page, WM_NOTIFY, 0, user::PointerParam(&header));
}

HWND tab_of(HWND sheet) { return GetDlgItem(sheet, kTabControlId); }

HWND make_page(HWND sheet, Sheet& s, int index) {
    Page& p = s.pages[index];
    if (p.hwnd)
        return p.hwnd;
    modules::rc::DialogTemplate t = p.tmpl;
    t.style = (t.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE | WS_THICKFRAME | WS_DISABLED)) |
              WS_CHILD | DS_CONTROL;
    t.ex_style |= WS_EX_CONTROLPARENT;
    t.x = s.page_x;
    t.y = s.page_y;
    t.caption.clear();
    // The page's WM_INITDIALOG gets its PROPSHEETPAGE, as on the original.
    p.token = user::make_pointer_token(&p.info);
    p.hwnd = create_dialog(t, p.info.hInstance, sheet, p.info.pfnDlgProc, static_cast<LPARAM>(p.token), false);
    return p.hwnd;
}

// Whether the current page refuses to be left (PSN_KILLACTIVE).
bool current_refuses_to_go(HWND sheet, const Sheet& s) {
    return s.current >= 0 && s.pages[s.current].hwnd &&
           notify_page(s.pages[s.current].hwnd, sheet, PSN_KILLACTIVE);
}

// Where the focus goes when a page comes up: to its first control when the
// program or a key moved to it, staying on the tabs when they were clicked.
enum class PageFocus { FirstControl, Stay };

// Shows page `index` in the current one's place, made when first shown; it
// may refuse to become active (PSN_SETACTIVE -1), except as the first page
// of the sheet. True when it shows.
bool show_page(HWND sheet, Sheet& s, int index, PageFocus focus) {
    const int old = s.current;
    const HWND page = make_page(sheet, s, index);
    if (!page)
        return false;
    if (notify_page(page, sheet, PSN_SETACTIVE) == -1 && old >= 0)
        return false;
    if (old >= 0 && s.pages[old].hwnd)
        ShowWindow(s.pages[old].hwnd, SW_HIDE);
    s.current = index;
    ShowWindow(page, SW_SHOW);
    SendMessage(tab_of(sheet), TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    if (focus == PageFocus::FirstControl)
        if (HWND first = GetNextDlgTabItem(page, 0, FALSE))
            SetFocus(first);
    return true;
}

// Moves to page `index`: the current page may refuse to be left, the new
// one to become active. True when the page is the current one after.
bool activate(HWND sheet, int index) {
    auto s = sheet_of(sheet);
    if (!s || index < 0 || index >= static_cast<int>(s->pages.size()))
        return false;
    if (index == s->current)
        return true;
    return !current_refuses_to_go(sheet, *s) && show_page(sheet, *s, index, PageFocus::FirstControl);
}

// Applies every page made so far; false when one refuses (it becomes the
// active page).
bool apply_all(HWND sheet, Sheet& s) {
    if (current_refuses_to_go(sheet, s))
        return false;
    for (size_t i = 0; i < s.pages.size(); ++i)
        if (s.pages[i].hwnd && notify_page(s.pages[i].hwnd, sheet, PSN_APPLY) == PSNRET_INVALID) {
            activate(sheet, static_cast<int>(i));
            return false;
        }
    if (HWND apply = GetDlgItem(sheet, ID_APPLY_NOW))
        EnableWindow(apply, FALSE);
    return true;
}

// A modal sheet ends its loop with this result. A modeless one stays open and is only marked;
// PSM_GETCURRENTPAGEHWND then answers 0, the usual sign for its owner to destroy it.
void finish(HWND sheet, Sheet& s, int result) {
    s.finished = true;
    if (is_modal_dialog(sheet))
        EndDialog(sheet, result);
}

// A message's answer (DWL_MSGRESULT); the message is handled.
BOOL answer(HWND sheet, LONG result) {
    SetWindowLong(sheet, DWL_MSGRESULT, result);
    return TRUE;
}

void on_init(HWND sheet) {
    {
        std::lock_guard guard(sheets().lock);
        sheets().sheets[sheet] = t_pending;
    }
    auto s = sheet_of(sheet);
    std::vector<std::string> titles;
    for (const Page& p : s->pages)
        titles.push_back(p.title);
    set_tabs(tab_of(sheet), titles, -1);
}

void on_destroy(HWND sheet) {
    std::lock_guard guard(sheets().lock);
    if (auto it = sheets().sheets.find(sheet); it != sheets().sheets.end()) {
        for (Page& p : it->second->pages)
            if (p.token)
                user::release_pointer_token(p.token);
        sheets().sheets.erase(it);
    }
}

// A click on a tab: the page being left may refuse (TCN_SELCHANGING), then
// the one chosen (TCN_SELCHANGE), which puts the tabs back.
BOOL on_tab_notify(HWND sheet, const NMHDR* h) {
    auto s = sheet_of(sheet);
    if (!h || !s || h->idFrom != kTabControlId)
        return FALSE;
    if (h->code == TCN_SELCHANGING)
        return answer(sheet, current_refuses_to_go(sheet, *s) ? TRUE : FALSE);
    if (h->code == TCN_SELCHANGE) {
        const int wanted = static_cast<int>(SendMessage(tab_of(sheet), TCM_GETCURSEL, 0, 0));
        const int old = s->current;
        if (!show_page(sheet, *s, wanted, PageFocus::Stay))
            SendMessage(tab_of(sheet), TCM_SETCURSEL, static_cast<WPARAM>(old), 0);
        return TRUE;
    }
    return FALSE;
}

BOOL on_button(HWND sheet, int id) {
    auto s = sheet_of(sheet);
    if (!s)
        return FALSE;
    switch (id) {
    case IDOK:
        if (apply_all(sheet, *s))
            finish(sheet, *s, 1);
        return TRUE;
    case IDCANCEL:
        for (Page& p : s->pages)
            if (p.hwnd)
                notify_page(p.hwnd, sheet, PSN_RESET);
        finish(sheet, *s, 0);
        return TRUE;
    case ID_APPLY_NOW: apply_all(sheet, *s); return TRUE;
    case IDHELP:
        if (s->current >= 0 && s->pages[s->current].hwnd)
            notify_page(s->pages[s->current].hwnd, sheet, PSN_HELP);
        return TRUE;
    default: return FALSE;
    }
}

// PSM_PRESSBUTTON's PSBTN_* to the buttons' ids.
void press_button(HWND sheet, WPARAM which) {
    constexpr int kIds[] = {0, IDOK, 0, 0, ID_APPLY_NOW, IDCANCEL, IDHELP};
    if (which >= std::size(kIds) || !kIds[which])
        return;
    const int id = kIds[which];
    PostMessage(sheet, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                static_cast<LPARAM>(GetDlgItem(sheet, id)));
}

// The page window of `index`, or of the current page (-1); 0 when none.
LONG page_window(HWND sheet, int index) {
    auto s = sheet_of(sheet);
    if (!s || (index == -1 && s->finished))
        return 0;
    const int i = index == -1 ? s->current : index;
    return i >= 0 && i < static_cast<int>(s->pages.size()) ? static_cast<LONG>(s->pages[i].hwnd) : 0;
}

BOOL sheet_proc(HWND sheet, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: on_init(sheet); return FALSE;
    case WM_DESTROY: on_destroy(sheet); return FALSE;
    case WM_NOTIFY: return on_tab_notify(sheet, user::param_pointer<const NMHDR>(lparam));
    case WM_COMMAND: return HIWORD(wparam) == BN_CLICKED ? on_button(sheet, LOWORD(wparam)) : FALSE;
    case PSM_SETCURSEL: return answer(sheet, activate(sheet, static_cast<int>(wparam)) ? TRUE : FALSE);
    case PSM_CHANGED:
    case PSM_UNCHANGED:
        if (HWND apply = GetDlgItem(sheet, ID_APPLY_NOW))
            EnableWindow(apply, message == PSM_CHANGED);
        return TRUE;
    case PSM_PRESSBUTTON: press_button(sheet, wparam); return TRUE;
    case PSM_SETTITLE: SetWindowText(sheet, user::param_pointer<const char>(lparam)); return TRUE;
    case PSM_GETCURRENTPAGEHWND: return answer(sheet, page_window(sheet, -1));
    case PSM_GETTABCONTROL: return answer(sheet, static_cast<LONG>(tab_of(sheet)));
    case PSM_INDEXTOHWND: {
        const int index = static_cast<int>(wparam);
        return answer(sheet, index < 0 ? 0 : page_window(sheet, index));
    }
    default: return FALSE;
    }
}

// The sheet's own template: the tab control around the largest page, the
// buttons in a row under it, right-aligned.
modules::rc::DialogTemplate sheet_template(const PROPSHEETHEADER& h, const Sheet& s) {
    int cx = 0, cy = 0;
    // The sheet is sized for the largest page in each direction, so switching pages never resizes
    // it.
    for (const Page& p : s.pages) {
        cx = std::max(cx, p.tmpl.cx);
        cy = std::max(cy, p.tmpl.cy);
    }
    modules::rc::DialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK;
    if (h.dwFlags & PSH_MODELESS)
        t.style |= WS_VISIBLE;
    t.ex_style = WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME;
    std::string caption = h.pszCaption ? h.pszCaption : "";
    if (h.dwFlags & PSH_PROPTITLE)
        caption = "Properties for " + caption;
    t.caption = caption;
    t.font_name = "MS Sans Serif";
    t.font_size = 8;
    // For a largest page of 200 by 100, the tab control is 208 by 118 at (4, 4). PropertySheet
    // puts pages at (8, 18), which leaves a margin of 4 on the right and below.
    const int tab_cx = cx + 2 * kMargin, tab_cy = cy + kTabRow + kMargin;
    t.items.push_back({WC_TABCONTROL, kTabControlId, "", kMargin, kMargin, tab_cx, tab_cy,
                       WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP, 0});
    std::vector<std::pair<int, std::string>> buttons = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    if (!(h.dwFlags & PSH_NOAPPLYNOW))
        buttons.push_back({ID_APPLY_NOW, "&Apply"});
    if (h.dwFlags & PSH_HASHELP)
        buttons.push_back({IDHELP, "Help"});
    const int width = tab_cx + 2 * kMargin;
    const int row_y = kMargin + tab_cy + kMargin;
    // The final gap is added back because no button follows the last one. With a 208-wide tab
    // control the width is 216, and three buttons start at 216 - 4 - 162 + 4 = 54; the last then
    // ends at 212, one margin from the edge.
    int x = width - kMargin - static_cast<int>(buttons.size()) * (kButtonWidth + kButtonGap) + kButtonGap;
    for (auto& [id, text] : buttons) {
        DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (id == IDOK ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        // Nothing has changed yet, so Apply starts disabled until a page sends PSM_CHANGED.
        if (id == ID_APPLY_NOW)
            style |= WS_DISABLED;
        t.items.push_back({WC_BUTTON, id, text, x, row_y, kButtonWidth, kButtonHeight, style, 0});
        x += kButtonWidth + kButtonGap;
    }
    t.cx = width;
    t.cy = row_y + kButtonHeight + kMargin;
    return t;
}

} // namespace
} // namespace qvr::controls

using namespace qvr::controls;

extern "C" int PropertySheet(const PROPSHEETHEADER* header) {
    if (!header || !header->ppsp || header->nPages == 0)
        return -1;
    auto s = std::make_shared<Sheet>();
    s->flags = header->dwFlags;
    for (UINT i = 0; i < header->nPages; ++i) {
        Page p;
        p.info = header->ppsp[i];
        auto t = find_template(p.info.hInstance, p.info.pszTemplate);
        if (!t)
            return -1;
        p.tmpl = std::move(*t);
        p.title = (p.info.dwFlags & PSP_USETITLE) && p.info.pszTitle ? p.info.pszTitle : p.tmpl.caption;
        s->pages.push_back(std::move(p));
    }
    s->page_x = kMargin + kMargin;
    s->page_y = kMargin + kTabRow;
    auto t = sheet_template(*header, *s);
    if ((header->dwFlags & PSH_USECALLBACK) && header->pfnCallback) {
        DLGTEMPLATE look{t.style, t.ex_style};
        header->pfnCallback(0, PSCB_PRECREATE, qvr::user::PointerParam(&look));
        t.style = look.style;
        t.ex_style = look.dwExtendedStyle;
    }
    const bool modal = !(header->dwFlags & PSH_MODELESS);
    const HWND top = header->hwndParent ? qvr::user::top_level_of(header->hwndParent) : 0;
    DisabledOwnerScope owner(modal ? top : 0);
    t_pending = s;
    const HWND sheet = create_dialog(t, header->hInstance, top, sheet_proc, 0, modal);
    t_pending = nullptr;
    if (!sheet)
        return -1;
    const UINT start = header->nStartPage < header->nPages ? header->nStartPage : 0;
    activate(sheet, static_cast<int>(start));
    if ((header->dwFlags & PSH_USECALLBACK) && header->pfnCallback)
        header->pfnCallback(sheet, PSCB_INITIALIZED, 0);
    if (!modal) {
        if (t.style & WS_VISIBLE) {
            ShowWindow(sheet, SW_SHOWNORMAL);
            SetForegroundWindow(sheet);
        }
        return static_cast<int>(sheet);
    }
    return run_modal(sheet, owner);
}
