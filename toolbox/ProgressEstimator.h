#pragma once
// Counts the pages of a print job and estimates from the back end's progress
// ticks how many seconds the current page still needs. The status monitor
// reads m_nPageCount and m_nSecondsRemaining; the controller's EndPrinting
// writes the preview bitmap slot, which the estimator only holds (the
// controller owns the bitmap). For the user-interface thread only.
//
// The estimate is never negative and does not grow as the page prints: a
// target row below 0 (a page of length 0) counts as 0, and rows past the
// target leave nothing to print.

#include "platform/gdi/Gdi.h"

class CProgressEstimator {
public:
    CProgressEstimator() { Reset(); }

    // A job starts: one page, the first copy, no estimate.
    void Reset();
    // A page starts at `time` (ms) and is complete at `targetRow`;
    // `pageMinutes` is the page-start record's minutes per page (0 or less:
    // the default).
    void StartPage(int page, int copy, int time, int targetRow, int pageMinutes, HBITMAP bitmapSlot);
    // A progress tick: the printer is at `row` at `time` (ms); a targetRow of
    // 0 or more moves the target. `trusted` samples skip the outlier rule,
    // except the first of a page.
    void Update(int row, int time, int trusted, int targetRow);

    static constexpr int kDefaultPageMinutes = 8;
    static constexpr float kDefaultRate = 100.0f;
    // A forward jump of more rows than this between two ticks gives no sample.
    static constexpr int kMaxSampleRows = 60;
    // A first sample further than this from the page's rate (ms a row) is
    // taken as the rate instead.
    static constexpr float kOutlierMs = 10.0f;
    static constexpr int kSampleCount = 4;

    HBITMAP m_hPreviewBitmap = nullptr;
    int m_nLastCopy = 1;
    int m_nLastPage = 1;
    int m_nPageCount = 1;
    float m_fRate = kDefaultRate;  // ms a raster row
    float m_fLastSample = 0;
    int m_nLastRow = 0;
    int m_nTargetRow = 0;
    int m_nSecondsRemaining = 0;
    int m_nSecondsRemainingCopy = 0;
    int m_nPageMinutes = 0;
    int m_nCurrentTime = 0;
    int m_nPreviousTime = 0;
    int m_nRingIndex = 0;
    float m_fFilterReference = 0;
    float m_fSamples[kSampleCount] = {};
    int m_bFresh = 0;

private:
    void reset_samples(float rate);
    void add_sample(float sample, bool trusted);
    float filter_sample(float sample);
    void estimate(int row);
};
