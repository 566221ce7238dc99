#pragma once
// Times a run of the same request through the request path, for the
// benchmarks: the median and the worst of `count` requests, and how many
// did not give a value of the expected length.

#include "pml/PmlProcess.h"
#include "pml/tests/ScriptedPrinter.h"

namespace qvr::pml::testing {

struct RequestTimings {
    double median_us = 0;
    double worst_us = 0;
    int failures = 0;
};

RequestTimings time_requests(PmlProcess& pml, const Bytes& request, int count, int32_t expected_length);

} // namespace qvr::pml::testing
