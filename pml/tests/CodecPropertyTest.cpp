// Encoding then decoding is the identity for every 32-bit value of each
// integer type, with capacity 4, and the wire form is the shortest one.
// The space is cut into slices so that the suite runs them side by side.

#include "pml/Codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <tuple>

namespace qvr::pml {
namespace {

constexpr uint32_t kSlices = 16;

// The bytes the shortest big-endian form of v needs (0 for zero).
int32_t shortest_length(uint32_t v, uint8_t type) {
    if (v == 0)
        return 0;
    if (type != PmlTypeSignedInteger)
        return v > 0xFFFFFF ? 4 : v > 0xFFFF ? 3 : v > 0xFF ? 2 : 1;
    const auto s = static_cast<int32_t>(v);
    for (int32_t n = 1; n < 4; ++n) {
        const int32_t limit = 1 << (8 * n - 1);
        if (s >= -limit && s < limit)
            return n;
    }
    return 4;
}

class RoundTrip : public ::testing::TestWithParam<std::tuple<uint8_t, uint32_t>> {};

TEST_P(RoundTrip, EveryValueOfTheSlice) {
    const auto [type, slice] = GetParam();
    const uint64_t first = (uint64_t{1} << 32) / kSlices * slice;
    const uint64_t end = (uint64_t{1} << 32) / kSlices * (slice + 1);
    uint64_t failures = 0;
    for (uint64_t i = first; i < end; ++i) {
        const auto v = static_cast<uint32_t>(i);
        const uint8_t host[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        uint8_t wire[4];
        const int32_t count = PmlEncodeValue(host, 4, type, 4, wire);
        uint8_t back[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        int32_t back_length = 0;
        const int32_t decoded = PmlDecodeValue(wire, count < 0 ? 0 : count, type, 4, back, &back_length);
        if (count != shortest_length(v, type) || decoded != 1 || back_length != 4 ||
            std::memcmp(back, host, 4) != 0) {
            if (++failures <= 5)
                ADD_FAILURE() << "type " << int(type) << " value 0x" << std::hex << v << ": encoded " << std::dec
                              << count << " bytes, decoded " << decoded;
        }
    }
    EXPECT_EQ(failures, 0u);
}

INSTANTIATE_TEST_SUITE_P(IntegerTypes, RoundTrip,
                         ::testing::Combine(::testing::Values(uint8_t{PmlTypeEnumeration},
                                                              uint8_t{PmlTypeSignedInteger},
                                                              uint8_t{PmlTypeCollection}),
                                            ::testing::Range(uint32_t{0}, kSlices)));

} // namespace
} // namespace qvr::pml
