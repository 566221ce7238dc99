#pragma once
// Property sheets and their pages over the platform's sheets: pages are
// made when first shown and kept until the sheet goes; a page can refuse to
// become active (OnSetActive FALSE) or to be left (OnKillActive FALSE, by
// default when its data does not validate).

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
    // A modeless sheet; `style` may add WS_MINIMIZE or WS_MAXIMIZE, and
    // WS_VISIBLE is implied. FALSE when it could not be made.
    BOOL Create(CWnd* parent = nullptr, DWORD style = 0, DWORD exStyle = 0);

    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage* page);
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const;
    void SetTitle(const char* caption);
    BOOL DestroyWindow() override;
    // A modeless sheet's close box (or a posted WM_CLOSE) destroys it, with
    // no Cancel to its pages; the dialog manager takes its keys.
    BOOL PreTranslateMessage(MSG* msg) override;

    PROPSHEETHEADER m_psh{};

private:
    std::vector<PROPSHEETPAGE> headers();
    // Whether the sheet's window is up; forgets a window destroyed elsewhere.
    bool is_up();
    std::vector<CPropertyPage*> m_pages;
    std::vector<PROPSHEETPAGE> m_psp;
    std::string m_caption;
    CWnd* m_pParentWnd = nullptr;
    UINT m_nStartPage = 0;
};
