/*
 * Flattens the printer connection's callbacks into strings so that a probe can search or compare
 * them. Each callback appends its line and returns 1, so the connection always hears the same
 * answer. The lines stay in order of arrival, and the log grows until its owner clears it.
 */
#pragma once
// A status interface that keeps every call the printer connection makes, for
// the connection's probe and benchmark.

#include "toolbox/StatusInterface.h"

#include <algorithm>
#include <string>
#include <vector>

// Keeps every call the connection makes, as "name value".
class RecordingStatus : public CStatusInterface {
public:
    std::vector<std::string> calls;

    // Matches the whole line, value included: "OnDoorOpen 1" is found, while "OnDoorOpen" alone is
    // not.
    bool has(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }

// The name and the space join into one literal before the number is added, so OnDoorOpen(1) gives
// "OnDoorOpen 1". Use it only for callbacks that take a single int.
#define QVR_RECORD(name)                                                                                               \
    int name(int value) override {                                                                                     \
        calls.push_back(#name " " + std::to_string(value));                                                            \
        return 1;                                                                                                      \
    }
    QVR_RECORD(OnConnection)
    QVR_RECORD(OnLinkChanged)
    QVR_RECORD(OnPaperMisfeed)
    QVR_RECORD(OnExitJam)
    QVR_RECORD(OnPaperJam)
    QVR_RECORD(OnCarriageStalled)
    QVR_RECORD(OnInternalError)
    QVR_RECORD(OnNoPaperInTray)
    QVR_RECORD(OnNoPaperManual)
    QVR_RECORD(OnWrongPaperSize)
    QVR_RECORD(OnCartridgeTooHot)
    QVR_RECORD(OnOutTrayNotOut)
    QVR_RECORD(OnInTrayNotIn)
    QVR_RECORD(OnDoorOpen)
    QVR_RECORD(OnCartridgeChanged)
    QVR_RECORD(OnCartridgeFailed)
    QVR_RECORD(OnCartridgeIncorrect)
    QVR_RECORD(OnCartridgeMisinstalled)
    QVR_RECORD(OnManualFeedJam)
    QVR_RECORD(OnCartridgeMissing)
    QVR_RECORD(OnNotResponding)
    QVR_RECORD(OnEjectAvailable)
    QVR_RECORD(OnPaperSkewed)
    QVR_RECORD(OnDrying)
#undef QVR_RECORD
    int OnReserved(int a, int b) override {
        calls.push_back("OnReserved " + std::to_string(a) + " " + std::to_string(b));
        return 1;
    }
    int OnPageStarted(uint32_t page, uint32_t copy, uint32_t length, uint32_t width, uint32_t minutes,
                      uint32_t) override {
        // Five numbers in the order of the parameters; the sixth argument is not logged, so a
        // change in it goes unseen.
        calls.push_back("OnPageStarted " + std::to_string(page) + " " + std::to_string(copy) + " " +
                        std::to_string(length) + " " + std::to_string(width) + " " + std::to_string(minutes));
        return 1;
    }
    int OnPageEnded(uint32_t page, uint32_t) override {
        calls.push_back("OnPageEnded " + std::to_string(page));
        return 1;
    }
    int OnProgress(uint32_t row, uint32_t) override {
        // Only the row is kept; the second argument is dropped.
        calls.push_back("OnProgress " + std::to_string(row));
        return 1;
    }
    int OnRasterRow(uint32_t row, int32_t start, uint32_t count, uint32_t bits, uint8_t divisor, const uint8_t*,
                    uint32_t) override {
        // Neither the row's bytes nor the last argument is logged, and the pointer is not kept, so
        // the buffer need not outlive the call. The divisor is a uint8_t, but to_string takes it
        // as an int: 4 is written as "4", not as a character.
        calls.push_back("OnRasterRow " + std::to_string(row) + " " + std::to_string(start) + " " +
                        std::to_string(count) + " " + std::to_string(bits) + " " + std::to_string(divisor));
        return 1;
    }
    int OnJobEnded(uint8_t status, uint32_t) override {
        calls.push_back("OnJobEnded " + std::to_string(status));
        return 1;
    }
    int OnGenerating(uint32_t on, uint32_t length, uint32_t width) override {
        calls.push_back("OnGenerating " + std::to_string(on) + " " + std::to_string(length) + " " +
                        std::to_string(width));
        return 1;
    }
};
