#pragma once
// The back-end channel's exports are declared in qvrbackend.h; these are the
// limits its code and its tests share.

#include "qvrbackend.h"

#include <cstdint>

namespace qvr::monitor::backend {

// Ports LPT1 to LPT4 (port index 0 to 3).
inline constexpr uint8_t kBackEndPorts = 4;

// The longest record a sender may queue: the raster row.
inline constexpr uint32_t kMaxRecordLength = sizeof(BackEndRasterRowRecord);

} // namespace qvr::monitor::backend
