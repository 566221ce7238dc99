#pragma once
// The circular window test of the driver's two time bases (the 16-bit timer
// counter and the 32-bit millisecond clock) and of the port link library's
// time-out helpers.

namespace qvr::p1284 {

// True when `now` lies outside [start, end], taken with wrap-around (for
// start == end: when now differs).
template <typename T> constexpr bool OutsideWindow(T now, T start, T end) {
    if (start < end)
        return now < start || now > end;
    if (start > end)
        return now > end && now < start;
    return now != start;
}

} // namespace qvr::p1284
