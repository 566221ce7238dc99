// The progress estimator: page counting, the page's rate, samples and the
// seconds remaining.

#include "toolbox/ProgressEstimator.h"

#include <gtest/gtest.h>

namespace {

// One estimator runs through all the cases, so their order matters: repeating page 2 copy 1 leaves
// the count at 3, while page 1 copy 4 moves it from 1 straight to 4.
TEST(ProgressEstimatorTest, PageStartsCountThePagesOfTheJob) {
    struct Case {
        int page;
        int copy;
        int count;
    } cases[] = {{1, 1, 1}, {1, 2, 2}, {2, 1, 3}, {2, 1, 3}, {1, 1, 1}, {1, 4, 4}, {3, 0, 5}, {2, 0, 2}};
    CProgressEstimator e;
    for (const Case& c : cases) {
        e.StartPage(c.page, c.copy, 0, 100, 8, nullptr);
        EXPECT_EQ(e.m_nPageCount, c.count) << c.page << "," << c.copy;
    }
    // An estimator that has been reset counts from 1, not 0.
    e.Reset();
    EXPECT_EQ(e.m_nPageCount, 1);
}

// The seconds are the target rows times the rate in milliseconds a row, cut to whole seconds: 3062
// * 145 = 443990 ms gives 443, and 3300 * 18 = 59400 ms gives 59. Zero or negative minutes get the
// rate of 8.
TEST(ProgressEstimatorTest, APageStartsAtTheRateOfItsMinutesPerPage) {
    struct Case {
        int minutes;
        int target;
        float rate;
        int seconds;
    } cases[] = {
        {0, 3062, 145.0f, 443},  // the default, 8 minutes a page
        {-3, 3062, 145.0f, 443},
        {8, 3062, 145.0f, 443},
        {1, 3300, 18.0f, 59},
        {8, 0, 145.0f, 0},
        {8, -238, 145.0f, 0},  // a page of length 0: nothing left, never less
    };
    for (const Case& c : cases) {
        CProgressEstimator e;
        // A made-up handle that is not null, so that the null check below proves StartPage cleared
        // it.
        HBITMAP slot = reinterpret_cast<HBITMAP>(uintptr_t{7});
        e.m_hPreviewBitmap = slot;
        e.StartPage(1, 1, 500, c.target, c.minutes, nullptr);
        EXPECT_EQ(e.m_fRate, c.rate) << c.minutes;
        EXPECT_EQ(e.m_nSecondsRemaining, c.seconds) << c.target;
        EXPECT_EQ(e.m_nSecondsRemainingCopy, c.seconds);
        EXPECT_EQ(e.m_hPreviewBitmap, nullptr);
        EXPECT_EQ(e.m_nLastRow, 0);
        EXPECT_EQ(e.m_nCurrentTime, 500);
    }
}

// Of the first samples, 135 and 150 ms a row are kept, while 134 and 160 are replaced by the
// page's own 145.
TEST(ProgressEstimatorTest, TheFirstSampleOfAPageIsTestedAgainstItsRateAndLaterOnesAreNot) {
    struct Case {
        int first_ms_a_row;
        float stored;
    } cases[] = {{160, 145.0f}, {150, 150.0f}, {135, 135.0f}, {134, 145.0f}};
    for (const Case& c : cases) {
        CProgressEstimator e;
        e.StartPage(1, 1, 0, 3062, 8, nullptr);
        e.Update(10, 10 * c.first_ms_a_row, 1, -1);
        // The measured value is kept here even when the ring stores 145 in its place.
        EXPECT_EQ(e.m_fLastSample, static_cast<float>(c.first_ms_a_row));
        EXPECT_EQ(e.m_fSamples[0], c.stored) << c.first_ms_a_row;
        // (145 + 4 s0 + 3·145 + 2·145 + 145) / 11
        EXPECT_FLOAT_EQ(e.m_fRate, (145.0f + 4 * c.stored + 6 * 145.0f) / 11) << c.first_ms_a_row;
        EXPECT_EQ(e.m_nRingIndex, 1);
        const float rate = e.m_fRate;
        e.Update(20, 10 * c.first_ms_a_row + 10 * 200, 1, -1);  // an outlier, trusted
        EXPECT_EQ(e.m_fSamples[1], 200.0f);
        // The previous rate weighs 1 and the samples 4, 3, 2 and 1 from the newest back, 11 in
        // all. With 150 stored first, the rate goes from about 146.8 to about 166.5.
        EXPECT_FLOAT_EQ(e.m_fRate, (rate + 4 * 200.0f + 3 * c.stored + 2 * 145.0f + 145.0f) / 11);
    }
}

TEST(ProgressEstimatorTest, TicksGiveSamplesOnlyWithinSixtyRowsAndAlwaysANewEstimate) {
    struct Tick {
        int row;
        int time;
        int target;
        bool sample;  // whether the tick stored a sample
    } ticks[] = {
        {61, 61 * 145, -1, false},    // too far forward
        {61, 70 * 145, -1, false},    // the same row
        {121, 130 * 145, -1, true},   // 60 rows on
        {100, 160 * 145, -1, true},   // backwards, any distance
        {150, 200 * 145, 3000, true}, // a new target
    };
    CProgressEstimator e;
    e.StartPage(1, 1, 0, 3062, 8, nullptr);
    int ring = 0;
    for (const Tick& t : ticks) {
        e.Update(t.row, t.time, 1, t.target);
        // The ring index moves only when a sample is stored, so it shows which ticks were left
        // out.
        if (t.sample)
            ring = (ring + 1) % CProgressEstimator::kSampleCount;
        EXPECT_EQ(e.m_nRingIndex, ring) << t.row;
        EXPECT_EQ(e.m_nSecondsRemaining, static_cast<int>((e.m_nTargetRow - t.row) * e.m_fRate * 0.001)) << t.row;
        EXPECT_EQ(e.m_nLastRow, t.row);
        // Row and time advance on refused ticks too, so the third tick measures 60 rows over 60 *
        // 145 ms.
        EXPECT_EQ(e.m_nPreviousTime, t.time);
    }
    EXPECT_EQ(e.m_nTargetRow, 3000);
}

// A page that runs past its estimate, or whose target is below 0, has no
// time left: the estimate neither goes negative nor grows as rows go by.
TEST(ProgressEstimatorTest, APageRunningPastItsTargetHasNothingLeft) {
    for (int target : {100, 0, -238}) {
        CProgressEstimator e;
        e.StartPage(1, 1, 0, target, 8, nullptr);
        int last = e.m_nSecondsRemaining;
        // Steps of 50 rows at 145 ms each keep the rate steady, so target 100 counts down 14, 7, 0
        // and stays there.
        for (int row = 50; row <= 400; row += 50) {
            e.Update(row, row * 145, 1, -1);
            EXPECT_GE(e.m_nSecondsRemaining, 0) << target << " at " << row;
            EXPECT_LE(e.m_nSecondsRemaining, last) << target << " at " << row;
            last = e.m_nSecondsRemaining;
        }
        EXPECT_EQ(e.m_nSecondsRemaining, 0);
    }
}

} // namespace
