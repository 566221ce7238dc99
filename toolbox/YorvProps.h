#pragma once
// CYorvProps: the toolbox's main window, a modeless property sheet with the
// four pages How Do I, Printer Activity, The Problem Is and Maintenance. Its
// bottom buttons are the toolbox's own ("&Lumora CD", "&Options", "Close";
// Apply hidden); Escape does nothing; it closes only when the controller
// agrees. Beside framing the pages it runs the drying countdown of the
// status page (a one-second timer with a drift correction every 30 seconds
// and eight taskbar flashes), swaps its icon and caption between the
// program's while restored and the controller's while minimised, and gives
// the controller the accessors of the status page's controls.
//
// The controller embeds it and creates it; a sheet closed is ready to be
// created again (with the first page first). The pages belong to the
// sheet. User-interface thread only.

#include "toolbox/PageInterface.h"
#include "toolbox/PropStatus.h"
#include "toolbox/ToolboxInterface.h"

#include "platform/framework/Sheet.h"

#include <cstdint>
#include <functional>
#include <string>

// A status-page button's change: show, hide, enable, disable, or (Start
// Next Page only) make it the page's default button with the focus.
enum ButtonAction { kButtonShow = 0, kButtonHide = 1, kButtonEnable = 2, kButtonDisable = 3, kButtonDefault = 4 };
enum CountdownAction { kCountdownStart = 0, kCountdownStop = 1, kCountdownRedraw = 2 };

class CYorvProps : public CPropertySheet {
public:
    static constexpr UINT kCountdownTimer = 101;
    static constexpr int kFlashes = 8;

    CYorvProps(const char* caption, CWnd* parent, UINT selectPage);
    ~CYorvProps() override;

    // Keeps the controller's interface and hands it to each page.
    void SetInterface(CToolboxInterface* toolbox);
    // The modeless sheet, made hidden with a minimise box; FALSE (after a
    // box) when it exists already.
    BOOL Create(CWnd* parent, DWORD style, DWORD exStyle);
    int DoModal();
    // 1 while the sheet's window is up (`which` 0; any other gives 0).
    int IsCreated(int which);

    // The first page reporting `pageId` becomes active unless it is already;
    // the framework's answer, 0 when nothing changed.
    BOOL SelectPageById(int pageId);
    // The active page's PageId into `out` (4 when none); the id, 0 when none.
    int GetActivePageId(int* out);
    CPageInterface* FindPage(int pageId);
    int RefreshPrinterCaption();

    // The status page's controls.
    void GetStatusPicture(std::string& name);
    // The bitmap replaced, which the caller deletes.
    HBITMAP SetStatusPicture(const char* name);
    // `old`, when given, gets the text there was; the title changes only
    // when it differs.
    void SetStatusTitle(const char* text, std::string* old = nullptr);
    // Status text (1019), note (1020), tip (1021): no text hides and empties
    // the control, a text fills it and shows it.
    void SetStatusText(const char* text, std::string* old = nullptr);
    void SetNoteText(const char* text, std::string* old = nullptr);
    void SetTipText(const char* text, std::string* old = nullptr);
    // 0 shows the hints panel, 1 hides it.
    void ShowHintsPanel(int hide);
    // The preview control's client size in pixels.
    void GetPreviewSize(SIZE* size);
    // Shows `bitmap` in the preview (shown; none: hidden); the bitmap shown
    // before, which stays the caller's.
    HBITMAP SetPreviewBitmap(HBITMAP bitmap);
    void InvalidatePreview(const RECT& rect);
    // ButtonAction on 1028, 1032 and 1150; 1 when it did something.
    int SetStartNextPageButton(int action);
    int SetCancelJobButton(int action);
    int SetEjectPageButton(int action);

    // Seconds left of the drying countdown, -1 when none runs.
    int GetCountdown() const { return m_nCountdown >= 0 ? m_nCountdown : -1; }
    // CountdownAction: start (from `seconds`), stop, redraw; 1 or 0.
    int Countdown(int action, int seconds);
    // "Time Remaining" into the status text, unless an alert is in effect.
    void ShowCountdown();

    // The program's icon and caption, the minimised look's too until set.
    void LoadAppearance();
    void ApplyAppearance(bool minimized);
    // The minimised caption (empty: the program's); 1.
    int SetMinimizedCaption(int ignored, const char* text);
    // The minimised icon (none: the program's); the icon kept before.
    HICON SetMinimizedIcon(int ignored, HICON icon);

    BOOL PreTranslateMessage(MSG* msg) override;

    // The millisecond clock of the countdown's drift; tests give their own.
    std::function<uint32_t()> m_tickCount;

protected:
    BOOL OnInitDialog() override;
    void OnClose();
    void OnActivateApp(BOOL active, DWORD threadId);
    void OnTimer(UINT id);
    void OnSysCommand(UINT id, LPARAM lParam);
    void OnContextMenu(CWnd*, POINT) {}
    void OnOptions();
    void OnCdPresentation();
    void OnCloseButton();
    DECLARE_MESSAGE_MAP()

private:
    struct Page {
        CPageInterface* page;
        int index;
    };
    CPropStatus* status_page();
    void set_status_control(CWnd& control, const char* text, std::string* old);
    int button_action(int id, int action);
    void end_countdown();
    // Ready for a later creation: the first page first.
    void reset_sheet();

    Page m_pages[4]{};
    int m_bExists = 0;
    bool m_bMaking = false;  // inside the framework's Create or DoModal
    CToolboxInterface* m_pInterface = nullptr;
    int m_nCountdown = -1;
    int m_nFlashesLeft = 0;
    UINT m_nTimerId = 0;
    HICON m_hDefaultIcon = nullptr;
    std::string m_strDefaultCaption;
    HICON m_hMinimizedIcon = nullptr;
    std::string m_strMinimizedCaption;
    uint32_t m_dwLastTick = 0;
    int m_nDrift = 0;
};
