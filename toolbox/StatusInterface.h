#pragma once
// CStatusInterface: what the printer connection (CPrinterStatus) tells the
// status monitor. Every operation is pure and returns an integer; a
// condition's operation takes the condition's value, 0 when it has cleared.
// Called on the user-interface thread only.

#include <cstdint>

class CStatusInterface {
public:
    virtual ~CStatusInterface() = default;
    // ConnectionState: 0 connected, 1 printer not found, 2 another printer,
    // 4 link lost while a page dried.
    virtual int OnConnection(int state) = 0;
    // 1 link lost, other values link up.
    virtual int OnLinkChanged(int lost) = 0;
    virtual int OnPaperMisfeed(int value) = 0;
    virtual int OnExitJam(int value) = 0;
    virtual int OnPaperJam(int value) = 0;
    virtual int OnCarriageStalled(int value) = 0;
    virtual int OnInternalError(int value) = 0;
    virtual int OnNoPaperInTray(int value) = 0;
    virtual int OnNoPaperManual(int value) = 0;
    virtual int OnWrongPaperSize(int value) = 0;
    virtual int OnCartridgeTooHot(int value) = 0;
    virtual int OnOutTrayNotOut(int value) = 0;
    virtual int OnInTrayNotIn(int value) = 0;
    virtual int OnDoorOpen(int value) = 0;
    virtual int OnCartridgeChanged(int value) = 0;
    virtual int OnCartridgeFailed(int value) = 0;
    virtual int OnCartridgeIncorrect(int value) = 0;
    virtual int OnCartridgeMisinstalled(int value) = 0;
    virtual int OnManualFeedJam(int value) = 0;
    virtual int OnCartridgeMissing(int value) = 0;
    virtual int OnNotResponding(int value) = 0;
    virtual int OnEjectAvailable(int flag) = 0;
    virtual int OnPaperSkewed(int value) = 0;
    virtual int OnReserved(int first, int second) = 0;
    virtual int OnPageStarted(uint32_t page, uint32_t copy, uint32_t length, uint32_t width, uint32_t minutes,
                              uint32_t tick) = 0;
    virtual int OnPageEnded(uint32_t page, uint32_t tick) = 0;
    virtual int OnProgress(uint32_t row, uint32_t tick) = 0;
    // `pixels` holds pixel_count pixels of bits_per_pixel bits, all within
    // the record.
    virtual int OnRasterRow(uint32_t row, int32_t start, uint32_t pixel_count, uint32_t bits_per_pixel,
                            uint8_t divisor, const uint8_t* pixels, uint32_t tick) = 0;
    virtual int OnDrying(int drying) = 0;
    virtual int OnJobEnded(uint8_t status, uint32_t tick) = 0;
    virtual int OnGenerating(uint32_t on, uint32_t length, uint32_t width) = 0;
};
