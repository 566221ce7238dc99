// The page counter and the page-time estimate.

#include "toolbox/ProgressEstimator.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// The rate of a page-start record's minutes per page: (minutes × 60000) /
// 3300 rows, an integer quotient.
constexpr int kRowsPerPage = 3300;
// With the default of 8 minutes a page: 8 × 60000 / 3300 = 145 ms a row, the fraction dropped.
constexpr int kMsPerMinute = 60000;

// The sample weights, newest first; the old rate weighs 1 besides them.
constexpr float kWeights[CProgressEstimator::kSampleCount] = {4, 3, 2, 1};
// The last 1 is the old rate's weight, so the sum is 11. It must change together with kWeights, or
// steady samples would no longer give a steady rate.
constexpr float kWeightSum = 4 + 3 + 2 + 1 + 1;

} // namespace

// The samples and the filter reference are not touched here; StartPage refills them from the
// page's own rate.
void CProgressEstimator::Reset() {
    m_fRate = kDefaultRate;
    m_nLastCopy = m_nLastPage = m_nPageCount = 1;
    m_hPreviewBitmap = nullptr;
    m_nLastRow = m_nTargetRow = 0;
    m_nSecondsRemaining = m_nSecondsRemainingCopy = 0;
    m_nPageMinutes = 0;
    m_nCurrentTime = m_nPreviousTime = 0;
    m_nRingIndex = 0;
}

void CProgressEstimator::StartPage(int page, int copy, int time, int targetRow, int pageMinutes,
                                   HBITMAP bitmapSlot) {
    // A later page adds one, however far it jumps. Further copies of the same page add their
    // difference: copy 1 to copy 3 adds 2. A repeated start of the same page and copy changes
    // nothing.
    if (page > m_nLastPage)
        ++m_nPageCount;
    else if (page == m_nLastPage && copy > m_nLastCopy)
        m_nPageCount += copy - m_nLastCopy;
    else if (page != m_nLastPage || copy != m_nLastCopy)
        m_nPageCount = copy > 0 ? page + copy - 1 : page;  // the job went back
    m_nPageMinutes = pageMinutes > 0 ? pageMinutes : kDefaultPageMinutes;
    m_fRate = static_cast<float>(m_nPageMinutes * kMsPerMinute / kRowsPerPage);
    reset_samples(m_fRate);
    m_nLastCopy = copy;
    m_nLastPage = page;
    m_hPreviewBitmap = bitmapSlot;
    m_nCurrentTime = m_nPreviousTime = time;
    m_nLastRow = 0;
    m_nTargetRow = std::max(0, targetRow);
    // Needs the rate and the target row set above; the ring index does not matter to it.
    estimate(0);
    m_nRingIndex = 0;
}

void CProgressEstimator::Update(int row, int time, int trusted, int targetRow) {
    if (targetRow >= 0)
        m_nTargetRow = targetRow;
    m_nCurrentTime = time;
    const int rows = row - m_nLastRow;
    // An unchanged row is excluded because the row count divides the elapsed time below. A
    // backward move has a negative count, so it passes the limit and is measured by its absolute
    // size.
    if (rows <= kMaxSampleRows && row != m_nLastRow) {
        const auto elapsed = static_cast<uint64_t>(std::llabs(int64_t{m_nCurrentTime} - m_nPreviousTime));
        m_fLastSample = static_cast<float>(elapsed / static_cast<uint64_t>(std::llabs(rows)));
        add_sample(m_fLastSample, trusted != 0);
    }
    estimate(row);
    // Time and row advance even when no sample was taken, so the next sample covers only the step
    // from this tick.
    m_nPreviousTime = m_nCurrentTime;
    m_nLastRow = row;
}

void CProgressEstimator::estimate(int row) {
    const int rows_left = std::max(0, m_nTargetRow - row);
    // Milliseconds become whole seconds, rounded down: 3300 rows at 145 ms give 478.
    m_nSecondsRemaining = m_nSecondsRemainingCopy = static_cast<int>(rows_left * m_fRate * 0.001);
}

void CProgressEstimator::reset_samples(float rate) {
    std::fill(std::begin(m_fSamples), std::end(m_fSamples), rate);
    m_fFilterReference = rate;
    m_bFresh = 1;
}

float CProgressEstimator::filter_sample(float sample) {
    const bool outlier = sample - kOutlierMs > m_fFilterReference || sample + kOutlierMs < m_fFilterReference;
    // The reference moves even to an outlier. With a reference of 145, a sample of 160 is replaced
    // by the current rate, but a second filtered 160 is then accepted.
    m_fFilterReference = sample;
    return outlier ? m_fRate : sample;
}

void CProgressEstimator::add_sample(float sample, bool trusted) {
    if (trusted && !m_bFresh) {
        m_fSamples[m_nRingIndex] = sample;
    } else {
        m_fSamples[m_nRingIndex] = filter_sample(sample);
        m_bFresh = 0;
    }
    // With the rate and older samples at 145, a new sample of 200 gives (145 + 4×200 + 6×145) / 11
    // = 165. Adding kSampleCount before the modulo keeps the index from going negative: slot 0,
    // one back, is slot 3.
    float sum = m_fRate;
    for (int back = 0; back < kSampleCount; ++back)
        sum += kWeights[back] * m_fSamples[(m_nRingIndex - back + kSampleCount) % kSampleCount];
    m_fRate = sum / kWeightSum;
    m_nRingIndex = (m_nRingIndex + 1) % kSampleCount;
}
