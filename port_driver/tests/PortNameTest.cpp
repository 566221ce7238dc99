/*
 * Checks that PortIndexFromName maps the names LPT1 to LPT3 to the zero-based indexes 0 to 2 and
 * answers kNoPortIndex for everything else.
 */
#include "port_driver/P1284Types.h"

#include <gtest/gtest.h>

namespace qvr::port_driver {
namespace {

TEST(PortIndexFromName, AcceptsLptOneToThreeInAnyCaseWithOptionalColon) {
    struct Case {
        const char* name;
        uint16_t index;
    };
    // One colon is all that may follow the digit; a second colon, a digit or a space makes the
    // name unknown.
    const Case cases[] = {
        {"LPT1", 0},
        {"lpt2", 1},
        {"LpT3", 2},
        {"lpt2:", 1},
        {"LPT3:", 2},
        {"LPT4", kNoPortIndex},
        {"LPT0", kNoPortIndex},
        {"COM1", kNoPortIndex},
        {"com2:", kNoPortIndex},
        {"LPT1::", kNoPortIndex},
        {"LPT11", kNoPortIndex},
        {"LPT", kNoPortIndex},
        {"", kNoPortIndex},
        {"LPT1 ", kNoPortIndex},
        {" LPT1", kNoPortIndex},
        {"LPT1:x", kNoPortIndex},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PortIndexFromName(c.name), c.index) << '"' << c.name << '"';
    // Kept out of the table because the loop streams the name into its failure message, which a
    // null pointer does not allow.
    EXPECT_EQ(PortIndexFromName(nullptr), kNoPortIndex);
}

TEST(PortIndexFromName, ReadsNoFurtherThanTheFirstMismatch) {
    // "LPX" stops at the third character: the bytes after it are never read.
    char name[3] = {'L', 'P', 'X'};
    // The array has no terminator, so taking the string's length first would run past its end.
    EXPECT_EQ(PortIndexFromName(name), kNoPortIndex);
}

} // namespace
} // namespace qvr::port_driver
