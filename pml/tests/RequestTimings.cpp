/*
 * Runs one request repeatedly through PmlTransact on port 0, timing each call with a steady clock,
 * and reduces the times to the upper middle and the largest.
 */
#include "pml/tests/RequestTimings.h"

#include "pml/RequestPath.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace qvr::pml::testing {

RequestTimings time_requests(PmlProcess& pml, const Bytes& request, int count, int32_t expected_length) {
    std::vector<double> times;
    times.reserve(static_cast<size_t>(count));
    RequestTimings out;
    uint8_t value[1024];
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const int32_t n =
            PmlTransact(pml, &pml.port(0), request.data(), int32_t(request.size()), sizeof value, value, nullptr);
        const auto end = std::chrono::steady_clock::now();
        // A failed request still adds its time below, so the figures cover failures too.
        out.failures += n != expected_length;
        times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        // Of four sorted times this takes index 2, the third.
        out.median_us = times[times.size() / 2];
        out.worst_us = times.back();
    }
    return out;
}

} // namespace qvr::pml::testing
