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

// Makes the page's window on first use and returns the same one later. Returns 0 when the dialog
// can't be created.
HWND make_page(HWND sheet, Sheet& s, int index) {
    Page& p = s.pages[index];
    if (p.hwnd)
        return p.hwnd;
    modules::rc::DialogTemplate t = p.tmpl;
    // Whatever frame the template asks for, the page becomes a plain child of the sheet.
    // WS_VISIBLE is removed too, so the page stays hidden until it has accepted PSN_SETACTIVE.
    t.style = (t.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE | WS_THICKFRAME)) |
              WS_CHILD | DS_CONTROL;
    // Lets Tab navigation in the sheet go on into the page's own controls.
    t.ex_style |= WS_EX_CONTROLPARENT;
    t.x = s.page_x;
    t.y = s.page_y;
    t.caption.clear();
    // The page's WM_INITDIALOG gets its PROPSHEETPAGE, as on the original.
    p.token = user::make_pointer_token(&p.info);
    // The token has to exist before this call, since the page's WM_INITDIALOG runs inside it. The
    // sheet's WM_DESTROY releases the token.
    p.hwnd = create_dialog(t, p.info.hInstance, sheet, p.info.pfnDlgProc, static_cast<LPARAM>(p.token), false);
    return p.hwnd;
}

// Moves to page `index`: the current page may refuse to be left, the new
// one to become active. True when the page changed.
bool activate(HWND sheet, int index) {
    auto s = sheet_of(sheet);
    if (!s || index < 0 || index >= static_cast<int>(s->pages.size()))
        return false;
    // Choosing the page that is already active succeeds without any notification.
    if (index == s->current)
        return true;
    const int old = s->current;
    // The old page is asked first and hidden only after the new one has accepted, so a refusal at
    // either point leaves it on show.
    if (old >= 0 && s->pages[old].hwnd && notify_page(s->pages[old].hwnd, sheet, PSN_KILLACTIVE))
        return false;
    const HWND page = make_page(sheet, *s, index);
    if (!page)
        return false;
    // The very first page is shown even if it refuses, as there is no earlier page to stay on.
    if (notify_page(page, sheet, PSN_SETACTIVE) == -1 && old >= 0)
        return false;
    if (old >= 0 && s->pages[old].hwnd)
        ShowWindow(s->pages[old].hwnd, SW_HIDE);
    s->current = index;
    ShowWindow(page, SW_SHOW);
    SendMessage(tab_of(sheet), TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    if (HWND first = GetNextDlgTabItem(page, 0, FALSE))
        SetFocus(first);
    return true;
}

// Applies every page made so far; false when one refuses (it becomes the
// active page).
bool apply_all(HWND sheet, Sheet& s) {
    // The page on show must first agree to be left, which is its chance to reject its input before
    // any page applies.
    if (s.current >= 0 && s.pages[s.current].hwnd && notify_page(s.pages[s.current].hwnd, sheet, PSN_KILLACTIVE))
        return false;
    // Pages are asked in order, and those never opened are skipped. When one refuses, the pages
    // before it have already applied and are not undone.
    for (size_t i = 0; i < s.pages.size(); ++i)
        if (s.pages[i].hwnd && notify_page(s.pages[i].hwnd, sheet, PSN_APPLY) == PSNRET_INVALID) {
            activate(sheet, static_cast<int>(i));
            return false;
        }
    // Everything is applied now, so the button waits for the next PSM_CHANGED. Sheets made with
    // PSH_NOAPPLYNOW don't have it.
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

BOOL sheet_proc(HWND sheet, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        {
            // The inner block frees the lock before sheet_of takes it again; the mutex is not
            // recursive, so holding it would deadlock.
            std::lock_guard guard(sheets().lock);
            sheets().sheets[sheet] = t_pending;
        }
        auto s = sheet_of(sheet);
        std::vector<std::string> titles;
        for (const Page& p : s->pages)
            titles.push_back(p.title);
        // No tab is chosen yet, matching a current of -1; PropertySheet activates the start page
        // once the window exists.
        set_tabs(tab_of(sheet), titles, -1);
        return FALSE;
    }
    case WM_DESTROY: {
        std::lock_guard guard(sheets().lock);
        if (auto it = sheets().sheets.find(sheet); it != sheets().sheets.end()) {
            // The page tokens are released before the map gives up its reference to the Sheet that
            // holds the data they point to.
            for (Page& p : it->second->pages)
                if (p.token)
                    user::release_pointer_token(p.token);
            sheets().sheets.erase(it);
        }
        return FALSE;
    }
    case WM_NOTIFY: {
        const NMHDR* h = user::param_pointer<const NMHDR>(lparam);
        auto s = sheet_of(sheet);
        if (!h || !s || h->idFrom != kTabControlId)
            return FALSE;
        if (h->code == TCN_SELCHANGING) {
            // The page being left may refuse.
            const bool refuse = s->current >= 0 && s->pages[s->current].hwnd &&
                                notify_page(s->pages[s->current].hwnd, sheet, PSN_KILLACTIVE);
            // A dialog procedure's return value says only whether it handled the message. The
            // actual answer goes into DWL_MSGRESULT, here TRUE to keep the tab control from
            // switching.
            SetWindowLong(sheet, DWL_MSGRESULT, refuse ? TRUE : FALSE);
            return TRUE;
        }
        if (h->code == TCN_SELCHANGE) {
            // By now the tab control has already moved, so the wanted page is read from it, and a
            // refusal has to set the old tab again.
            const int wanted = static_cast<int>(SendMessage(tab_of(sheet), TCM_GETCURSEL, 0, 0));
            // The old page agreed already; only the new one can refuse now.
            const int old = s->current;
            const HWND page = make_page(sheet, *s, wanted);
            if (!page || notify_page(page, sheet, PSN_SETACTIVE) == -1) {
                SendMessage(tab_of(sheet), TCM_SETCURSEL, static_cast<WPARAM>(old), 0);
                return TRUE;
            }
            if (old >= 0 && s->pages[old].hwnd)
                ShowWindow(s->pages[old].hwnd, SW_HIDE);
            s->current = wanted;
            ShowWindow(page, SW_SHOW);
            return TRUE;
        }
        return FALSE;
    }
    case WM_COMMAND: {
        auto s = sheet_of(sheet);
        if (!s || HIWORD(wparam) != BN_CLICKED)
            return FALSE;
        switch (LOWORD(wparam)) {
        case IDOK:
            // OK closes the sheet only when every opened page has applied; otherwise it stays open
            // on the page that refused.
            if (apply_all(sheet, *s))
                finish(sheet, *s, 1);
            return TRUE;
        case IDCANCEL:
            // Cancel can't be refused: the opened pages are told to reset and the sheet finishes
            // with 0.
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
    case PSM_SETCURSEL:
        SetWindowLong(sheet, DWL_MSGRESULT, activate(sheet, static_cast<int>(wparam)) ? TRUE : FALSE);
        return TRUE;
    case PSM_CHANGED:
    case PSM_UNCHANGED:
        if (HWND apply = GetDlgItem(sheet, ID_APPLY_NOW))
            EnableWindow(apply, message == PSM_CHANGED);
        return TRUE;
    case PSM_PRESSBUTTON: {
        const int ids[] = {0, IDOK, 0, 0, ID_APPLY_NOW, IDCANCEL, IDHELP};
        if (wparam < 7 && ids[wparam])
            PostMessage(sheet, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(ids[wparam]), BN_CLICKED),
                        static_cast<LPARAM>(GetDlgItem(sheet, ids[wparam])));
        return TRUE;
    }
    case PSM_SETTITLE:
        SetWindowText(sheet, user::param_pointer<const char>(lparam));
        return TRUE;
    case PSM_GETCURRENTPAGEHWND: {
        auto s = sheet_of(sheet);
        // Gives 0 before the first activation and again after finish has run.
        SetWindowLong(sheet, DWL_MSGRESULT,
                      s && !s->finished && s->current >= 0 ? static_cast<LONG>(s->pages[s->current].hwnd) : 0);
        return TRUE;
    }
    case PSM_GETTABCONTROL:
        SetWindowLong(sheet, DWL_MSGRESULT, static_cast<LONG>(tab_of(sheet)));
        return TRUE;
    case PSM_INDEXTOHWND: {
        auto s = sheet_of(sheet);
        const int i = static_cast<int>(wparam);
        // A valid index still gives 0 while that page has not been opened, since asking doesn't
        // create it.
        SetWindowLong(sheet, DWL_MSGRESULT,
                      s && i >= 0 && i < static_cast<int>(s->pages.size()) ? static_cast<LONG>(s->pages[i].hwnd) : 0);
        return TRUE;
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

// Returns -1 on failure, the loop's result for a modal sheet, and the window handle for a modeless
// one, which returns while the sheet is still open.
extern "C" int PropertySheet(const PROPSHEETHEADER* header) {
    if (!header || !header->ppsp || header->nPages == 0)
        return -1;
    auto s = std::make_shared<Sheet>();
    s->flags = header->dwFlags;
    for (UINT i = 0; i < header->nPages; ++i) {
        Page p;
        p.info = header->ppsp[i];
        // Every template is looked up before any window is made or the owner disabled, so a
        // missing one can simply return.
        auto t = find_template(p.info.hInstance, p.info.pszTemplate);
        if (!t)
            return -1;
        p.tmpl = std::move(*t);
        p.title = (p.info.dwFlags & PSP_USETITLE) && p.info.pszTitle ? p.info.pszTitle : p.tmpl.caption;
        s->pages.push_back(std::move(p));
    }
    // The page origin inside the tab control; it must agree with the sizes worked out in
    // sheet_template.
    s->page_x = kMargin + kMargin;
    s->page_y = kMargin + kTabRow;
    const auto t = sheet_template(*header, *s);
    const bool modal = !(header->dwFlags & PSH_MODELESS);
    const HWND top = header->hwndParent ? qvr::user::top_level_of(header->hwndParent) : 0;
    // Remembered so that an owner which was already disabled is not enabled by this sheet, neither
    // on failure below nor when the modal loop ends.
    const bool owner_was_enabled = modal && top && IsWindowEnabled(top);
    if (owner_was_enabled)
        EnableWindow(top, FALSE);
    // create_dialog runs the sheet's WM_INITDIALOG before it returns, and that handler takes the
    // state from here. It is cleared straight after, leaving the reference in the map.
    t_pending = s;
    const HWND sheet = create_dialog(t, header->hInstance, top, sheet_proc, 0, modal);
    t_pending = nullptr;
    if (!sheet) {
        if (owner_was_enabled)
            EnableWindow(top, TRUE);
        return -1;
    }
    // A start page out of range falls back to the first.
    const UINT start = header->nStartPage < header->nPages ? header->nStartPage : 0;
    activate(sheet, static_cast<int>(start));
    // The callback runs after the start page is active, so it finds a complete sheet.
    if ((header->dwFlags & PSH_USECALLBACK) && header->pfnCallback)
        header->pfnCallback(sheet, PSCB_INITIALIZED, 0);
    if (!modal) {
        ShowWindow(sheet, SW_SHOWNORMAL);
        SetForegroundWindow(sheet);
        return static_cast<int>(sheet);
    }
    return run_modal(sheet, top, owner_was_enabled);
}
