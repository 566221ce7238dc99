#pragma once
// CToolboxWnd: the toolbox's controller. One object for the life of the
// program; a hidden window made on first need owns every popup the user sees
// (the alert, the cartridge-changed dialog, the "Print Job Canceled" box)
// and carries the canceled box's timer 2. It embeds the property sheet and
// draws the status page's states and the live print preview on it.
//
// The status monitor drives it through CControllerSeam (alerts, states,
// preview rows, message boxes, the maintenance dialogs); the sheet, its
// pages and the popups reach the rest of the toolbox only through its
// CToolboxInterface, which forwards to the application (CAppInterface) and
// the status monitor (CMonitorInterface). User-interface thread only.
//
// Ownership: the alert is a heap object that deletes itself once its window
// is gone (AlertDlg.h); the canceled box is owned here; the two preview
// thumbnails (printing and generating) are owned here and only lent to the
// preview control, which is emptied before a thumbnail is deleted. The
// printing thumbnail may be lent to the status monitor (EndPrinting with an
// estimator) and is kept until the next EndPrinting without one.
//
// What it keeps bounded: a preview row is placed only inside the preview
// control, from a record whose page width, length and divisor make a scale;
// any other record draws nothing and the page goes on.

#include "toolbox/AlertDlg.h"
#include "toolbox/AppInterface.h"
#include "toolbox/CartridgeDlg.h"
#include "toolbox/ControllerSeam.h"
#include "toolbox/MonitorInterface.h"
#include "toolbox/ToolboxInterface.h"
#include "toolbox/ToolboxOptions.h"
#include "toolbox/YorvProps.h"

#include "platform/framework/Dialog.h"
#include "platform/framework/Wnd.h"
#include "platform/gdi/Gdi.h"

#include <optional>
#include <string>
#include <utility>

// The message that brings the alert or the cartridge-changed dialog forward.
constexpr UINT WM_ACTIVATE_POPUP = WM_USER + 10;

// StatusPageState: what the status page shows.
enum StatusPageState { kStateIdle = 0, kStatePrinting = 1, kStateDrying = 2, kStateGenerating = 3, kStateConnecting = 4 };

// SoundEvent: 0 and 1 the default beep, 2 to 5 the question sound, any
// other the exclamation sound.
enum SoundEvent { kSoundDryingOver = 1, kSoundAlert = 2, kSoundAlertClosed = 3, kSoundRefusal = 4, kSoundDryRefusal = 5 };

namespace qvr::toolbox {

// A thumbnail's geometry: the preview control's client size, the page's
// size in raster dots and rows, and where the monitor's margins put a row.
struct PreviewGeometry {
    int width = 0;        // the preview control's client width in pixels
    int height = 0;
    int page_width = 0;   // the page in the raster's dots and rows
    int page_length = 0;
    int margin_denominator = 4;
    int margin_numerator = 49;
    int top_offset = 49;
};

// Where one source row of n pixels from column x, row y lands in the
// thumbnail: destination column, row and width, the width already cut at
// the control's right edge.
struct PreviewPlacement {
    int x = 0;
    int y = 0;
    int width = 0;
};

// The placement of a row, or none when the record cannot be placed: a page
// width or length of 0 or less, a divisor of 0, a destination outside the
// control or of no width.
std::optional<PreviewPlacement> place_preview_row(const PreviewGeometry& g, uint32_t y, int32_t x, uint32_t n,
                                                  uint8_t divisor);

// The interface's SetCaption answers 1 or 0, the seam's nothing: one class
// cannot override both, so each comes to SetCaptionText.
class ToolboxInterfaceCaption : public CToolboxInterface {
public:
    int SetCaption(int which, const char* caption) final { return SetCaptionText(which, caption); }
    virtual int SetCaptionText(int which, const char* caption) = 0;
};
class ControllerSeamCaption : public CControllerSeam {
public:
    void SetCaption(int which, const char* caption) final { (void)SetCaptionText(which, caption); }
    virtual int SetCaptionText(int which, const char* caption) = 0;
};

} // namespace qvr::toolbox

class CToolboxWnd : public CWnd, public qvr::toolbox::ToolboxInterfaceCaption, public qvr::toolbox::ControllerSeamCaption {
public:
    CToolboxWnd();
    ~CToolboxWnd() override;

    void SetInterfaces(CAppInterface* application, CMonitorInterface* monitor);
    // Creates the sheet modeless and shows it; 0 unless both interfaces are set.
    BOOL CreateSheet(CWnd* parent, int showCommand);
    int SelectPage(int page);
    void SoundsOn() { m_bSoundsOn = 1; }
    void SoundsOff() { m_bSoundsOn = 0; }
    int PlaySound(int event);
    // Starts the help launcher with `topic`; 1 when it started, else 0 after
    // a box with the launcher's error.
    int StartHelp(const char* topic);
    // How programs are started (WinExec); tests stand in for it.
    using ProgramStarter = UINT (*)(const char* commandLine, UINT show);
    void SetProgramStarter(ProgramStarter start) { m_pfnStartProgram = start; }

    // CToolboxInterface.
    int GetOptions(int ignored, char** portList, int* selection, int* sounds, int* activateAlways,
                   int* mediaWindow) override;
    int IsAlertActive(int ignored) override;
    const char* GetCaption(int which) override;
    // 0: the printer caption (the status page re-reads it), 1: the port
    // caption; 1 when set, else 0.
    int SetCaptionText(int which, const char* caption) override;
    int OnSheetInitialized() override;
    int OnSheetEvent(int what) override;
    int QueryCloseSheet(int ignored) override;
    int OnStatusPageButton(int which) override;
    int ShowColorBalanceHelp(int which) override;
    int AnswerCartridgeChanged(int answer) override;
    int OnAlertButton(int which) override;
    int ShowProblemTopic(int item) override;
    int RunMaintenanceTask(int task) override;
    int ShowHowDoITopic(int item) override;
    int OnSheetButton(int which) override;
    int OnPageActivated(int page) override;
    int SetOptions(int operation, char** portList, int* selection, int* sounds, int* activateAlways,
                   int* mediaWindow) override;

    // CControllerSeam: what the status monitor asks.
    bool IsSheetVisible() override;
    bool IsSheetMinimized() override;
    bool IsSheetMaximized() override;
    void ShowSheet(int command) override;
    void ShowPrinterNotFound(const AlertButtons&) override;
    void ShowWrongPrinter(const AlertButtons&) override;
    void ShowCarriageStalled(const AlertButtons&) override;
    void ShowPaperJam(const AlertButtons&) override;
    void ShowInternalError(const AlertButtons&, int errorCode) override;
    void ShowCartridgeFailed(const AlertButtons&, CartridgeForm) override;
    void ShowCartridgeMissing(const AlertButtons&, CartridgeForm) override;
    void ShowCartridgeIncorrect(const AlertButtons&, CartridgeForm) override;
    void ShowCartridgeMisinstalled(const AlertButtons&, CartridgeForm) override;
    void ShowCartridgeTooHot(const AlertButtons&) override;
    void ShowDoorOpen(const AlertButtons&) override;
    void ShowPaperMisfeed(const AlertButtons&) override;
    void ShowExitJam(const AlertButtons&) override;
    void ShowManualFeedJam(const AlertButtons&) override;
    void ShowOutTrayNotOut(const AlertButtons&) override;
    void ShowNoPaperInTray(const AlertButtons&) override;
    void ShowInTrayNotIn(const AlertButtons&) override;
    void ShowNoPaperManual(const AlertButtons&) override;
    void ShowWrongPaperSize(const AlertButtons&) override;
    void ShowPaperSkewed(const AlertButtons&) override;
    void ShowNotResponding(const AlertButtons&) override;
    void ShowCartridgeChanged(CartridgeForm) override;
    void ClearAlert() override;
    void LaunchHelp(const char* topic) override { (void)StartHelp(topic); }
    void ShowMessage(int refusal) override;
    void ShowCanceledBox(int seconds) override { (void)OpenCanceledBox(seconds); }
    void BeginDrying(const DryingInfo&) override;
    void EndDrying() override;
    void BeginPrinting(const PrintingPageInfo&) override;
    void EndPrinting(CProgressEstimator* estimator) override;
    void DrawPreviewRow(const RasterRow* row, uint32_t progressRow, int secondsRemaining) override;
    void BeginGenerating(const GeneratingInfo&) override;
    void DrawGeneratingRow(const RasterRow& row) override;
    void EndGenerating() override;
    void BeginConnecting() override;
    void EndConnecting() override;
    void SetEjectAvailable(int available) override;
    int RunPerformanceStep() override;
    int RunCleanStep(int step) override;
    int RunAlignStep(int step, int* choice) override;
    int RunColorBalanceStep(int step, int* value) override;
    int RunDryTimeDialog(int setting, int* newSetting) override;
    int ConfirmCableTest() override { return 1; }

    // The status page's states (they answer what the status monitor's calls
    // leave unanswered).
    void EnterState();
    void LeaveState();
    int BeginPrintingState(const PrintingPageInfo& info);
    int EndPrintingState(HBITMAP* lent);
    int BeginDryingState(const DryingInfo& info);
    // 1 when the thumbnail was made or a row drawn.
    int DrawPrintingRow(const RasterRow* row, int secondsRemaining);
    int DrawGenerating(const RasterRow& row);
    int EndGeneratingState();
    void ShowTimeRemaining(int seconds);

    // The "Print Job Canceled" box for `seconds`: its creation result, 0
    // when it exists already (its timer restarted) or the timer failed.
    int OpenCanceledBox(int seconds);
    // The refusal's box: the sound and the text of its code.
    int ShowRefusal(int code);

    // What tests look at.
    CYorvProps& sheet() { return m_sheet; }
    CAlertDlg* alert() const { return m_pAlert; }
    CCartridgeDlg& cartridge_dialog() { return m_cartridgeDlg; }
    CDialog* canceled_box() const { return m_pCanceledBox; }
    StatusPageState state() const { return m_state; }
    HBITMAP printing_thumbnail() const { return m_printing.bitmap; }
    int last_printing_row() const { return m_printing.last_row; }
    HBITMAP generating_thumbnail() const { return m_generating.bitmap; }
    const ToolboxOptions& options() const { return m_options; }

protected:
    LRESULT OnActivatePopup(WPARAM, LPARAM);
    void OnTimer(UINT id);
    DECLARE_MESSAGE_MAP()

private:
    // One thumbnail's record: the geometry, the bitmap and the row header.
    struct Preview {
        int kind = 0;
        qvr::toolbox::PreviewGeometry geometry;
        HBITMAP bitmap = nullptr;
        BITMAPINFOHEADER header{};
        int last_row = -1;
    };

    // The controller's hidden window; 1 when it exists.
    BOOL EnsureWindow();
    // The alert made (sound 2 every time) and brought forward; false when
    // the controller's window could not be made.
    bool EnsureAlert();
    void SetAlertButton(int id, const AlertButton& pair);
    void ShowAlert(const AlertButtons& buttons, const char* pageTitle, const char* pageText, const char* picture,
                   HICON icon, const char* minimizedCaption, const char* alertTitle, const char* alertText);
    // The builders' common road: title and text strings, the picture.
    void ShowConditionAlert(const AlertButtons& buttons, UINT title, UINT text, const char* picture);
    void ShowCartridgeAlert(const AlertButtons& buttons, UINT title, UINT text, const char* picturePrefix,
                            CartridgeForm form);
    void DestroyAlert();
    void DestroyCanceledBox();
    int ShowBox(const char* text, UINT type);

    // The status page.
    void SetStatusPicture(const char* name);
    void SetMinimizedLook(const char* caption);
    void SetButton(int button, int action);
    void StartPreview(Preview& preview, const qvr::toolbox::PreviewGeometry& monitors);
    int DrawRow(Preview& preview, const RasterRow& row, bool draws);
    void DeleteThumbnail(Preview& preview);

    std::string m_strPrinterCaption;
    std::string m_strPortCaption;
    ToolboxOptions m_options{};
    CYorvProps m_sheet;
    CAppInterface* m_pApp = nullptr;
    CMonitorInterface* m_pMonitor = nullptr;
    int m_bAlertActive = 0;
    CAlertDlg* m_pAlert = nullptr;
    PrintingPageInfo m_printingInfo;
    DryingInfo m_dryingInfo;
    GeneratingInfo m_generatingInfo;
    int m_nSecondsRemaining = -1;
    Preview m_printing;
    Preview m_generating;
    std::string m_strClassName;
    CCartridgeDlg m_cartridgeDlg;
    int m_bSkipActivation = 0;
    int m_bSoundsOn = 0;
    CDialog* m_pCanceledBox = nullptr;
    int m_bEjectAvailable = 0;
    StatusPageState m_state = kStateIdle;
    ProgramStarter m_pfnStartProgram = WinExec;
    HICON m_hAlertIcon = nullptr;  // icon 241, the minimised sheet's during an alert
};
