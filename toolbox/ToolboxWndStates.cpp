// The controller's status page: its states (idle, printing, drying,
// generating, connecting) and the live preview drawn from raster rows.
//
// What it keeps bounded: a row record is placed from its own numbers (page
// width and length, column, pixel count, divisor), which come from the print
// job; a record that gives no scale or lands outside the preview control
// draws nothing, and the destination width is cut at the control's edge.

#include "toolbox/ToolboxWnd.h"

#include "toolbox/ProgressEstimator.h"
#include "toolbox/ToolboxResource.h"

#include "platform/framework/App.h"

#include <cstdio>
#include <string>

namespace {

// ShowHintsPanel's argument.
constexpr int kHintsShown = 0;
constexpr int kHintsHidden = 1;

// The one depth DrawRow accepts; a record with any other bits_per_pixel is dropped before it is
// placed.
constexpr int kPreviewBits = 24;
constexpr LONG kPixelsPerMetre = 11811;  // 300 dpi

// A string with one number, as the page's titles are made.
std::string format_number(UINT id, int value) {
    // snprintf cuts a longer text at 99 characters, so a long string resource is shortened instead
    // of overrunning the buffer. The resource itself is the format and may take one int at most.
    char text[100];
    std::snprintf(text, sizeof text, AfxLoadString(id).c_str(), value);
    return text;
}

} // namespace

namespace qvr::toolbox {

// Example: a 200 by 260 control, a page of 2400 by 2600, margins 49/4, top offset 49, divisor 1.
// Then sx is 1/12 and sy is 1/10. A row of n = 1200 at x = 100, y = 1000 gives column 9.85, row
// 105.4 and count 100.5, hence x 9, y 105, width 100.
std::optional<PreviewPlacement> place_preview_row(const PreviewGeometry& g, uint32_t y, int32_t x, uint32_t n,
                                                  uint8_t divisor) {
    // No scale: an empty page, no divisor, no control to draw in.
    if (g.page_width <= 0 || g.page_length <= 0 || divisor == 0 || g.width <= 0 || g.height <= 0 ||
        g.margin_denominator == 0)
        return std::nullopt;
    // Kept as a double so that the margin is not an integer division: 49/4 stays 12.25 instead of
    // 12. It also keeps large record values from overflowing in the products below.
    const double d = divisor;
    const double sx = g.width / (double(g.page_width) * d);
    const double sy = double(g.height) / g.page_length;
    // The margin is multiplied by d and sx is divided by it, so the margin lands on the same pixel
    // for every divisor, while x and n shrink as the divisor grows.
    const double column = sx * (d * g.margin_numerator / g.margin_denominator + x) + 0.5;
    const double row = sy * (double(g.top_offset) + y) + 0.5;
    const double count = sx * n + 0.5;
    // Outside the control (a column at or past its width would leave a
    // negative width).
    if (!(column >= 0 && column < g.width) || !(row >= 0 && row < g.height))
        return std::nullopt;
    PreviewPlacement p;
    // The range test above comes first so that both casts fit an int. With the 0.5 already added,
    // truncation rounds to the nearest pixel.
    p.x = static_cast<int>(column);
    p.y = static_cast<int>(row);
    // At least 1, because p.x is at most width - 1. The comparison is made in doubles, before the
    // cast, since a huge n could give a count no int can hold.
    const double room = g.width - p.x;
    p.width = static_cast<int>(count < room ? count : room);
    // Reached by runs too short for half a pixel: at a scale of 1/12, 5 dots give 0.42 + 0.5,
    // which truncates to 0.
    if (p.width <= 0)
        return std::nullopt;
    return p;
}

} // namespace qvr::toolbox

// --- Drawing a state ---

void CToolboxWnd::SetStatusPicture(const char* name) {
    // The name on show is asked for first, so entering a state again with the same picture does
    // not load it anew.
    std::string shown;
    m_sheet.GetStatusPicture(shown);
    if (shown == name)
        return;
    // The sheet hands back the bitmap it replaced, and it is deleted here; dropping the handle
    // would leak a GDI object on each change of picture.
    if (const HBITMAP replaced = m_sheet.SetStatusPicture(name))
        DeleteObject(replaced);
}

// Used by the states drawn without an alert; passing a null icon takes back one set earlier, so
// the caption and icon change together.
void CToolboxWnd::SetMinimizedLook(const char* caption) {
    (void)m_sheet.SetMinimizedIcon(0, nullptr);
    m_sheet.SetMinimizedCaption(0, caption);
}

void CToolboxWnd::ShowTimeRemaining(int seconds) {
    // During an alert the status text is left alone. The figure is not lost: DrawPrintingRow has
    // stored it, and EnterState shows it when it next draws the printing state without an alert.
    if (m_bAlertActive || !m_sheet.IsCreated(0))
        return;
    char text[100];
    // Split into minutes and seconds: 125 gives 2 and 5.
    std::snprintf(text, sizeof text, AfxLoadString(IDS_PRINT_TIME_REMAINING).c_str(), seconds / 60, seconds % 60);
    m_sheet.SetStatusText(text, nullptr);
}

// Draws the page for m_state without changing m_state, so callers set the state first and may call
// this again to redraw. While an alert is active the title, text and picture are not touched; a
// state then adjusts its buttons or hints at most.
void CToolboxWnd::EnterState() {
    if (!m_sheet.IsCreated(0))
        return;
    const bool alert = m_bAlertActive != 0;
    switch (m_state) {
    case kStateIdle:
        if (alert) {
            m_sheet.ShowHintsPanel(kHintsHidden);
            m_sheet.SetEjectPageButton(kButtonHide);
            break;
        }
        m_sheet.SetStatusTitle(AfxLoadString(IDS_READY).c_str(), nullptr);
        m_sheet.SetStatusText(nullptr, nullptr);
        SetStatusPicture("IDB_IDLE");
        SetMinimizedLook("");
        m_sheet.ShowHintsPanel(kHintsShown);
        // Two calls because being enabled and being visible are set separately; both follow the
        // flag kept by SetEjectAvailable.
        m_sheet.SetEjectPageButton(m_bEjectAvailable ? kButtonEnable : kButtonDisable);
        m_sheet.SetEjectPageButton(m_bEjectAvailable ? kButtonShow : kButtonHide);
        break;
    case kStatePrinting: {
        // Shown before the alert test so that the button is there during an alert too; it is
        // enabled further down, without an alert.
        m_sheet.SetCancelJobButton(kButtonShow);
        if (alert)
            break;
        const std::string title = format_number(IDS_PRINTING_TITLE, m_printingInfo.page);
        m_sheet.SetStatusTitle(title.c_str(), nullptr);
        // -1 means no estimate has come for this page yet, and the text is cleared. 0 is an
        // estimate and is shown.
        if (m_nSecondsRemaining >= 0)
            ShowTimeRemaining(m_nSecondsRemaining);
        else
            m_sheet.SetStatusText(nullptr, nullptr);
        SetStatusPicture("IDB_PRINTING");
        m_sheet.SetCancelJobButton(kButtonEnable);
        SetMinimizedLook(title.c_str());
        break;
    }
    case kStateDrying: {
        // A negative countdown means none is running, so there is nothing to draw.
        // BeginDryingState therefore starts the countdown before it calls EnterState.
        if (m_sheet.GetCountdown() < 0)
            break;
        if (alert) {
            m_sheet.SetStartNextPageButton(kButtonDisable);
            break;
        }
        const std::string title = format_number(IDS_DRYING_TITLE, m_dryingInfo.page);
        m_sheet.SetStatusTitle(title.c_str(), nullptr);
        m_sheet.SetStartNextPageButton(kButtonEnable);
        m_sheet.Countdown(kCountdownRedraw, 0);
        SetStatusPicture("IDB_DRYING");
        SetMinimizedLook(title.c_str());
        break;
    }
    case kStateGenerating: {
        if (alert)
            break;
        m_sheet.SetStatusText(AfxLoadString(IDS_PLEASE_WAIT).c_str(), nullptr);
        SetStatusPicture("IDB_FFNEEDED");
        const std::string title = AfxLoadString(IDS_GENERATING_TITLE);
        m_sheet.SetStatusTitle(title.c_str(), nullptr);
        SetMinimizedLook(title.c_str());
        break;
    }
    case kStateConnecting: {
        if (alert) {
            m_sheet.ShowHintsPanel(kHintsHidden);
            break;
        }
        m_sheet.SetStatusText(nullptr, nullptr);
        SetStatusPicture("IDB_CONNECTING");
        const std::string title = AfxLoadString(IDS_CONNECTING_TITLE);
        m_sheet.SetStatusTitle(title.c_str(), nullptr);
        m_sheet.ShowHintsPanel(kHintsShown);
        SetMinimizedLook(title.c_str());
        break;
    }
    }
}

// Takes down what the current state put on the sheet and falls back to idle without drawing idle.
// A caller must follow with EnterState, after setting a new m_state if it wants one. The handles
// returned when the preview is emptied are ignored, because the thumbnails belong to the Preview
// records.
void CToolboxWnd::LeaveState() {
    if (m_sheet.IsCreated(0)) {
        switch (m_state) {
        case kStateIdle:
            m_sheet.ShowHintsPanel(kHintsHidden);
            m_sheet.SetEjectPageButton(kButtonHide);
            break;
        case kStatePrinting:
            m_sheet.SetNoteText(nullptr, nullptr);
            m_sheet.SetTipText(nullptr, nullptr);
            (void)m_sheet.SetPreviewBitmap(nullptr);
            m_sheet.SetCancelJobButton(kButtonHide);
            break;
        case kStateDrying:
            m_sheet.Countdown(kCountdownStop, 0);
            m_sheet.SetNoteText(nullptr, nullptr);
            m_sheet.SetTipText(nullptr, nullptr);
            (void)m_sheet.SetPreviewBitmap(nullptr);
            m_sheet.SetStartNextPageButton(kButtonHide);
            break;
        case kStateGenerating:
            (void)m_sheet.SetPreviewBitmap(nullptr);
            break;
        case kStateConnecting:
            m_sheet.ShowHintsPanel(kHintsHidden);
            break;
        }
    }
    // Reset even when the status page does not exist, so a later EnterState does not draw a state
    // that has ended.
    m_state = kStateIdle;
}

// --- The thumbnails ---

void CToolboxWnd::DeleteThumbnail(Preview& preview) {
    if (!preview.bitmap)
        return;
    // The preview control lets go of it first (it deletes what it holds).
    if (m_sheet.IsCreated(0)) {
        // Emptying the control returns what it held. If that was another bitmap, it is put back:
        // deleting the kept printing thumbnail must not blank a generating preview on show.
        const HBITMAP shown = m_sheet.SetPreviewBitmap(nullptr);
        if (shown && shown != preview.bitmap)
            (void)m_sheet.SetPreviewBitmap(shown);
    }
    DeleteObject(preview.bitmap);
    // Cleared so that a second call does nothing and DrawRow makes a new bitmap for the next page.
    preview.bitmap = nullptr;
}

// Prepares the record for a new page. The callers pass 0 for width and height, which are filled in
// here from the control. The old bitmap must be deleted beforehand, since DrawRow would go on
// using it with the new geometry.
void CToolboxWnd::StartPreview(Preview& preview, const qvr::toolbox::PreviewGeometry& monitors) {
    preview.geometry = monitors;
    SIZE size{0, 0};
    m_sheet.GetPreviewSize(&size);
    preview.geometry.width = size.cx;
    preview.geometry.height = size.cy;
    // Below any valid row, so that a record landing on thumbnail row 0 is still drawn.
    preview.last_row = -1;
    preview.header = BITMAPINFOHEADER{};
    preview.header.biSize = sizeof(BITMAPINFOHEADER);
    // Each record is drawn as a bitmap one row high; DrawRow fills in the width and image size per
    // record.
    preview.header.biHeight = 1;
    preview.header.biPlanes = 1;
    preview.header.biBitCount = kPreviewBits;
    preview.header.biCompression = BI_RGB;
    preview.header.biXPelsPerMeter = kPixelsPerMetre;
    preview.header.biYPelsPerMeter = kPixelsPerMetre;
}

int CToolboxWnd::DrawRow(Preview& preview, const RasterRow& row, bool draws) {
    if (row.bits_per_pixel != kPreviewBits || row.divisor == 0 || !draws || !row.pixels || row.pixel_count == 0)
        return 0;
    const auto placed = qvr::toolbox::place_preview_row(preview.geometry, row.row, row.start, row.pixel_count,
                                                        row.divisor);
    // Several source rows fall on one thumbnail row, and the first one wins. At 1/10 scale with
    // top offset 49, rows 0 to 5 all land on 5 and rows 1 to 5 are skipped. Rows that go back up
    // the page are skipped as well.
    if (!placed || placed->y <= preview.last_row)
        return 0;
    preview.last_row = placed->y;
    preview.header.biWidth = static_cast<LONG>(row.pixel_count);
    preview.header.biBitCount = static_cast<WORD>(row.bits_per_pixel);
    preview.header.biSizeImage = row.pixel_count * row.bits_per_pixel / 8;

    int result = 0;
    const HDC screen = GetDC(0);
    // The bitmap is made when the first row can be placed, so a page without such a row gets no
    // thumbnail.
    if (!preview.bitmap) {
        preview.bitmap = CreateCompatibleBitmap(screen, preview.geometry.width, preview.geometry.height);
        if (!preview.bitmap) {
            ReleaseDC(0, screen);
            return 0;
        }
        if (const HDC fill = CreateCompatibleDC(screen)) {
            const HGDIOBJ old = SelectObject(fill, preview.bitmap);
            const RECT all{0, 0, preview.geometry.width, preview.geometry.height};
            // Rows cover just part of the bitmap; the white fill is what shows as paper everywhere
            // else.
            FillRect(fill, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
            // A bitmap can be selected into one memory DC at a time, so it must leave this one
            // before the drawing below selects it again.
            SelectObject(fill, old);
            DeleteDC(fill);
        }
        (void)m_sheet.SetPreviewBitmap(preview.bitmap);
        result = 1;
    }
    if (const HDC memory = CreateCompatibleDC(screen)) {
        const HGDIOBJ old = SelectObject(memory, preview.bitmap);
        // Surplus source pixels are dropped. The default mode would combine them with AND and
        // darken a colour row as it shrinks.
        SetStretchBltMode(memory, COLORONCOLOR);
        BITMAPINFO info{};
        info.bmiHeader = preview.header;
        if (StretchDIBits(memory, placed->x, placed->y, placed->width, 1, 0, 0, static_cast<int>(row.pixel_count), 1,
                          row.pixels, &info, DIB_RGB_COLORS, SRCCOPY)) {
            result = 1;
            // Repaints the one-pixel strip just drawn instead of the whole control; right and
            // bottom are exclusive.
            m_sheet.InvalidatePreview(RECT{placed->x, placed->y, placed->x + placed->width, placed->y + 1});
        }
        SelectObject(memory, old);
        DeleteDC(memory);
    }
    ReleaseDC(0, screen);
    return result;
}

// --- Printing ---

void CToolboxWnd::BeginPrinting(const PrintingPageInfo& info) { (void)BeginPrintingState(info); }

int CToolboxWnd::BeginPrintingState(const PrintingPageInfo& info) {
    if (m_state == kStatePrinting || !m_sheet.IsCreated(0))
        return 0;
    LeaveState();
    // Set after LeaveState, which needs the old state to know what to take down and then resets it
    // to idle.
    m_state = kStatePrinting;
    m_printingInfo = info;
    // Otherwise EnterState below would show the previous page's estimate.
    m_nSecondsRemaining = -1;
    // A thumbnail still kept is not shown any more: it goes with the begin.
    DeleteThumbnail(m_printing);
    m_printing.kind = info.preview_kind;
    // DrawPrintingRow draws for kind 2 alone, so other kinds need no geometry.
    if (info.preview_kind == 2)
        StartPreview(m_printing, {0, 0, info.page_width, info.page_length, info.fixed[0], info.fixed[1], info.fixed[2]});
    m_sheet.SetNoteText(nullptr, nullptr);
    m_sheet.SetTipText(AfxLoadString(IDS_STACKING_TIP).c_str(), nullptr);
    EnterState();
    return 1;
}

void CToolboxWnd::DrawPreviewRow(const RasterRow* row, uint32_t, int secondsRemaining) {
    (void)DrawPrintingRow(row, secondsRemaining);
}

int CToolboxWnd::DrawPrintingRow(const RasterRow* row, int secondsRemaining) {
    if (m_state != kStatePrinting)
        return 0;
    // A null row is allowed: nothing is drawn, but the time remaining is still updated.
    const int result = row ? DrawRow(m_printing, *row, m_printing.kind == 2) : 0;
    m_nSecondsRemaining = secondsRemaining;
    ShowTimeRemaining(secondsRemaining);
    return result;
}

void CToolboxWnd::EndPrinting(CProgressEstimator* estimator) {
    (void)EndPrintingState(estimator ? &estimator->m_hPreviewBitmap : nullptr);
}

// Through `lent` the caller gets the handle, possibly null, while m_printing goes on owning it. A
// lent thumbnail lives until a later end without `lent` or the next page that begins printing,
// whichever comes first.
int CToolboxWnd::EndPrintingState(HBITMAP* lent) {
    int result = 0;
    if (m_state == kStatePrinting) {
        LeaveState();
        EnterState();
        result = 1;
    }
    // Outside the state test, so the thumbnail is lent or deleted even if another state has
    // already replaced printing.
    if (lent)
        *lent = m_printing.bitmap;
    else
        DeleteThumbnail(m_printing);
    return result;
}

// --- Drying ---

void CToolboxWnd::BeginDrying(const DryingInfo& info) { (void)BeginDryingState(info); }

int CToolboxWnd::BeginDryingState(const DryingInfo& info) {
    // A countdown of 0 or more refuses a second begin, whatever m_state is.
    if (!m_sheet.IsCreated(0) || m_sheet.GetCountdown() >= 0)
        return 0;
    LeaveState();
    m_state = kStateDrying;
    m_dryingInfo = info;
    m_sheet.SetNoteText(AfxLoadString(IDS_DRYING_NOTE).c_str(), nullptr);
    m_sheet.SetTipText(AfxLoadString(IDS_DRYING_TIP).c_str(), nullptr);
    // The only bitmap a drying page shows is the printing thumbnail lent to
    // the monitor; one deleted since (a refresh ends the page) is not shown.
    const HBITMAP lent = static_cast<HBITMAP>(info.preview_bitmap);
    (void)m_sheet.SetPreviewBitmap(lent && lent == m_printing.bitmap ? lent : nullptr);
    m_sheet.SetStartNextPageButton(kButtonShow);
    const int started = m_sheet.Countdown(kCountdownStart, info.seconds);
    EnterState();
    // Comes after EnterState, which has enabled the button, or disabled it during an alert.
    m_sheet.SetStartNextPageButton(kButtonDefault);
    return started;
}

void CToolboxWnd::EndDrying() {
    if (!m_sheet.IsCreated(0) || m_sheet.GetCountdown() <= 0)
        return;
    PlaySound(kSoundDryingOver);
    // The test above looks at the countdown, not at m_state, and LeaveState stops it in the drying
    // state alone; stopping it here covers the other states.
    m_sheet.Countdown(kCountdownStop, 0);
    LeaveState();
    EnterState();
}

// --- Generating ---

void CToolboxWnd::BeginGenerating(const GeneratingInfo& info) {
    // A repeated begin is ignored, which keeps the thumbnail drawn so far.
    if (m_state == kStateGenerating || !m_sheet.IsCreated(0))
        return;
    LeaveState();
    m_state = kStateGenerating;
    m_generatingInfo = info;
    DeleteThumbnail(m_generating);
    m_generating.kind = info.preview_kind;
    if (info.preview_kind != 0)
        StartPreview(m_generating,
                     {0, 0, info.page_width, info.page_length, info.fixed[0], info.fixed[1], info.fixed[2]});
    EnterState();
}

void CToolboxWnd::DrawGeneratingRow(const RasterRow& row) { (void)DrawGenerating(row); }

int CToolboxWnd::DrawGenerating(const RasterRow& row) {
    // Rows count while generating and for kind 1; for other kinds DrawRow returns 0 before making
    // a bitmap.
    return DrawRow(m_generating, row, m_state == kStateGenerating && m_generating.kind == 1);
}

void CToolboxWnd::EndGenerating() { (void)EndGeneratingState(); }

int CToolboxWnd::EndGeneratingState() {
    int result = 0;
    if (m_state == kStateGenerating && m_sheet.IsCreated(0)) {
        LeaveState();
        EnterState();
        result = 1;
    }
    // Done whatever the state, so no thumbnail outlives the job even if the sheet has gone or
    // another state has taken over.
    DeleteThumbnail(m_generating);
    return result;
}

// --- Connecting and the eject ---

void CToolboxWnd::BeginConnecting() {
    if (m_state == kStateConnecting || !m_sheet.IsCreated(0))
        return;
    LeaveState();
    m_state = kStateConnecting;
    // LeaveState may just have hidden the hints. EnterState decides last and hides them again if
    // an alert is active.
    m_sheet.ShowHintsPanel(kHintsShown);
    EnterState();
}

void CToolboxWnd::EndConnecting() {
    // A late end must not take down a state that has since replaced connecting.
    if (m_state != kStateConnecting || !m_sheet.IsCreated(0))
        return;
    LeaveState();
    EnterState();
}

void CToolboxWnd::SetEjectAvailable(int available) {
    // Stored before any test, so the idle state picks it up when next drawn. Becoming available
    // during an alert or another state changes no button now; becoming unavailable hides the
    // button at once in any state.
    m_bEjectAvailable = available;
    if (!m_sheet.IsCreated(0))
        return;
    if (available && !m_bAlertActive && m_state == kStateIdle) {
        m_sheet.SetEjectPageButton(kButtonShow);
        m_sheet.SetEjectPageButton(kButtonEnable);
    } else if (!available) {
        m_sheet.SetEjectPageButton(kButtonDisable);
        m_sheet.SetEjectPageButton(kButtonHide);
    }
}
