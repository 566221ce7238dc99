#pragma once
// What the status monitor asks of the toolbox's controller window (its calls
// on the application go through CAppInterface). The controller window
// implements it; tests put a recording stand-in in its place.

#include <cstdint>

class CProgressEstimator;

// The alert's three buttons, left (1024), middle (1031) and right (1025):
// a string id and a state each (0 shown and enabled, 1 disabled, 2 hidden).
struct AlertButton {
    int label;
    int state;
};
struct AlertButtons {
    AlertButton left{23, 0};
    AlertButton middle{24, 0};
    AlertButton right{25, 0};
};

struct PrintingPageInfo {
    int page = 1;
    int copy = 1;
    int preview_kind = 0;  // 0 at a page start, 2 from its first raster row
    int page_width = 0;
    int page_length = 0;
    int fixed[3] = {4, 49, 49};
};
struct DryingInfo {
    int page = 1;
    int copy = 1;
    void* preview_bitmap = nullptr;
    int seconds = 1;
};
struct GeneratingInfo {
    int preview_kind = 0;  // 0 at a generation's start, 1 from its first row
    int page_width = 0;
    int page_length = 0;
    int fixed[3] = {4, 49, 49};
};

// A raster-row record's numbers and its pixels (within the record).
struct RasterRow {
    uint32_t row;
    int32_t start;
    uint32_t pixel_count;
    uint32_t bits_per_pixel;
    uint8_t divisor;
    const uint8_t* pixels;
};

// The cartridge pictures of conditions 4 to 7.
enum CartridgeForm { CartridgeOrange = 0, CartridgePurple = 1, CartridgeBoth = 2 };

class CControllerSeam {
public:
    virtual ~CControllerSeam() = default;
    virtual bool IsSheetVisible() = 0;
    virtual bool IsSheetMinimized() = 0;
    virtual bool IsSheetMaximized() = 0;
    virtual void ShowSheet(int command) = 0;
    // The alerts of the conditions, in their order.
    virtual void ShowPrinterNotFound(const AlertButtons&) = 0;
    virtual void ShowWrongPrinter(const AlertButtons&) = 0;
    virtual void ShowCarriageStalled(const AlertButtons&) = 0;
    virtual void ShowPaperJam(const AlertButtons&) = 0;
    virtual void ShowInternalError(const AlertButtons&, int errorCode) = 0;
    virtual void ShowCartridgeFailed(const AlertButtons&, CartridgeForm) = 0;
    virtual void ShowCartridgeMissing(const AlertButtons&, CartridgeForm) = 0;
    virtual void ShowCartridgeIncorrect(const AlertButtons&, CartridgeForm) = 0;
    virtual void ShowCartridgeMisinstalled(const AlertButtons&, CartridgeForm) = 0;
    virtual void ShowCartridgeTooHot(const AlertButtons&) = 0;
    virtual void ShowDoorOpen(const AlertButtons&) = 0;
    virtual void ShowPaperMisfeed(const AlertButtons&) = 0;
    virtual void ShowExitJam(const AlertButtons&) = 0;
    virtual void ShowManualFeedJam(const AlertButtons&) = 0;
    virtual void ShowOutTrayNotOut(const AlertButtons&) = 0;
    virtual void ShowNoPaperInTray(const AlertButtons&) = 0;
    virtual void ShowInTrayNotIn(const AlertButtons&) = 0;
    virtual void ShowNoPaperManual(const AlertButtons&) = 0;
    virtual void ShowWrongPaperSize(const AlertButtons&) = 0;
    virtual void ShowPaperSkewed(const AlertButtons&) = 0;
    virtual void ShowNotResponding(const AlertButtons&) = 0;
    virtual void ShowCartridgeChanged(CartridgeForm) = 0;
    virtual void ClearAlert() = 0;
    virtual void LaunchHelp(const char* topic) = 0;
    virtual void ShowMessage(int refusal) = 0;
    virtual void ShowCanceledBox(int seconds) = 0;
    virtual void BeginDrying(const DryingInfo&) = 0;
    virtual void EndDrying() = 0;
    virtual void BeginPrinting(const PrintingPageInfo&) = 0;
    virtual void EndPrinting(CProgressEstimator* estimator) = 0;
    // One row of the page's live preview; a progress tick has no row.
    virtual void DrawPreviewRow(const RasterRow* row, uint32_t progressRow, int secondsRemaining) = 0;
    virtual void BeginGenerating(const GeneratingInfo&) = 0;
    virtual void DrawGeneratingRow(const RasterRow& row) = 0;
    virtual void EndGenerating() = 0;
    virtual void BeginConnecting() = 0;
    virtual void EndConnecting() = 0;
    virtual void SetEjectAvailable(int available) = 0;
    // 0 the printer's name, 1 its port ("LPT1").
    virtual void SetCaption(int which, const char* text) = 0;
    // The maintenance procedures' modal dialogs; 1 when the user confirmed.
    virtual int RunPerformanceStep() = 0;
    virtual int RunCleanStep(int step) = 0;
    virtual int RunAlignStep(int step, int* choice) = 0;
    virtual int RunColorBalanceStep(int step, int* value) = 0;
    virtual int RunDryTimeDialog(int setting, int* newSetting) = 0;
    virtual int ConfirmCableTest() = 0;
};

