#pragma once
// Property sheets and their pages over the platform's sheets: pages are
// made when first shown and kept until the sheet goes; a page can refuse to
// become active (OnSetActive FALSE) or to be left (OnKillActive FALSE, by
// default when its data does not validate).
//
// The sheet's window is subclassed as soon as it is up (before a modal sheet
// runs), so the sheet's own messages (WM_CLOSE, WM_TIMER, WM_SYSCOMMAND,
// WM_ACTIVATEAPP, its buttons' commands, ...) reach the message map of a
// class derived from CPropertySheet first; what the map does not take, and
// the handlers' defaults, go on to the platform's sheet. WM_CREATE comes
// before the subclassing and never reaches the map; once subclassed, the
// sheet is sent WM_INITDIALOG for its map (OnInitDialog), after its first
// page is up and before it is shown.

#include "platform/framework/Dialog.h"

#include <vector>

class CPropertyPage : public CDialog {
public:
    explicit CPropertyPage(UINT templateId, const char* title = nullptr);
    ~CPropertyPage() override;

    virtual BOOL OnSetActive() { return TRUE; }
    virtual BOOL OnKillActive() { return UpdateData(TRUE); }
    virtual BOOL OnApply() { return TRUE; }
    virtual void OnReset() {}
    // Enables the sheet's Apply button (or disables it).
    void SetModified(BOOL changed = TRUE);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // A page's keys are its sheet's (Enter and Escape press the sheet's
    // buttons): the page leaves them to the sheet, its parent.
    BOOL PreTranslateMessage(MSG*) override { return FALSE; }

private:
    friend class CPropertySheet;
    PROPSHEETPAGE m_psp{};
    uint32_t m_token = 0;
    std::string m_title;
};

class CPropertySheet : public CWnd {
public:
    explicit CPropertySheet(const char* caption, CWnd* parent = nullptr, UINT selectPage = 0);
    ~CPropertySheet() override;

    // The page's index.
    int AddPage(CPropertyPage* page);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int index) const;
    // Forgets every page (the sheet must not be up).
    void RemoveAllPages();

    // 1 (IDOK) after OK, 0 (IDCANCEL's sheet answer) after Cancel, -1 on failure.
    int DoModal();
    // A modeless sheet; `style` and `exStyle` are added to the sheet's own
    // (WS_MINIMIZEBOX, WS_EX_APPWINDOW, ...). It is shown with WS_VISIBLE
    // (the default), minimised with WS_MINIMIZE, maximised with
    // WS_MAXIMIZE; with none of them it stays hidden until its owner shows
    // it. FALSE when it could not be made.
    BOOL Create(CWnd* parent = nullptr, DWORD style = WS_VISIBLE, DWORD exStyle = 0);

    // Whether the sheet has an Apply button (none by default) and a Help
    // button (none by default); for a sheet not made yet.
    void SetApplyButton(BOOL shown);
    void SetHelpButton(BOOL shown);

    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage* page);
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const;
    void SetTitle(const char* caption);
    BOOL DestroyWindow() override;
    // The dialog manager takes a modeless sheet's keys.
    BOOL PreTranslateMessage(MSG* msg) override;

protected:
    // WM_INITDIALOG: the platform's sheet is up with its first page and
    // its buttons (a modeless sheet keeps OK and Cancel too); a derived
    // sheet relabels, moves or hides them here. TRUE.
    virtual BOOL OnInitDialog();
    // WM_CLOSE (the close box, SC_CLOSE, a posted or sent WM_CLOSE): a
    // modeless sheet is destroyed, with no Cancel to its pages; a modal one
    // is cancelled.
    void OnClose();
    // OK and Cancel (their buttons, Enter, Escape): the platform's sheet
    // applies or resets the pages; a modeless sheet that the platform has
    // finished is then destroyed. A derived sheet's own entries for IDOK and
    // IDCANCEL come first.
    void OnSheetOk() { finish_button(); }
    void OnSheetCancel() { finish_button(); }
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    DECLARE_MESSAGE_MAP()

private:
    // PSCB_INITIALIZED: ties the sheet being made to its window and
    // subclasses the window.
    static int initialized(HWND hwnd, UINT message, LPARAM lParam);
    // The subclass: the object's WindowProc, or the platform's sheet when the
    // window has no object (any more).
    static LRESULT sheet_procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    // The platform's sheet for PropertySheet with this sheet's pages.
    int run_sheet(PROPSHEETHEADER h);

    void finish_button();
    std::vector<PROPSHEETPAGE> headers();
    void set_flag(DWORD flag, bool set);
    PROPSHEETHEADER m_psh{};
    // What Create adds to the sheet's template (PSCB_PRECREATE).
    DWORD m_create_style = 0;
    DWORD m_create_ex_style = 0;
    // Whether the sheet's window is up; forgets a window destroyed elsewhere.
    bool is_up();
    std::vector<CPropertyPage*> m_pages;
    std::vector<PROPSHEETPAGE> m_psp;
    std::string m_caption;
    CWnd* m_pParentWnd = nullptr;
    UINT m_nStartPage = 0;
};
