#pragma once
// The layouts of the value records that qvrmgmt.h declares, checked, and the
// rooms their functions bound every length and position by.

#include "qvrmgmt.h"

#include <cstddef>
#include <cstdint>

inline constexpr int32_t kPmlNumberRoom = PmlNumberValueRoom;
inline constexpr int32_t kPmlInfoRoom = PmlInfoValueRoom;

static_assert(sizeof(PmlNumberValue) == 36 && offsetof(PmlNumberValue, value) == 4);
static_assert(offsetof(PmlGetInfo, tag) == 2 && offsetof(PmlGetInfo, capacity) == 4 &&
              offsetof(PmlGetInfo, length) == 8 && offsetof(PmlGetInfo, value) == 12 && sizeof(PmlGetInfo) == 268);
static_assert(offsetof(PmlSetInfo, value_length) == 4 && offsetof(PmlSetInfo, capacity) == 8 &&
              offsetof(PmlSetInfo, reply_length) == 12 && offsetof(PmlSetInfo, data) == 16 &&
              sizeof(PmlSetInfo) == 528);
static_assert(sizeof(PmlOidRecord) == 24 && offsetof(PmlOidRecord, header) == 4 && offsetof(PmlOidRecord, oid) == 6 &&
              offsetof(PmlOidRecord, item_size) == 20);
