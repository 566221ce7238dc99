// What the cable test counts and records, without a printer: the loopback's
// pattern, the rates and their average, the printer's identity, the command
// line and the rates in qvrio.ini.

#include "cable_test/CableTestApp.h"
#include "cable_test/CableTests.h"
#include "platform/settings/Profile.h"
#include "platform/testing/TestMachine.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <string>

namespace qvr::cable {
namespace {

// Byte 8 * i + j is the odd number 2 * i + 1 shifted left by j, so each odd value fills eight
// bytes and the ninth byte starts the 3.
TEST(CablePattern, RunsTheOddValuesThroughTheirShiftsCutToTheLength) {
    std::array<uint8_t, 10> ten{};
    fill_pattern(ten.data(), ten.size());
    EXPECT_EQ(ten, (std::array<uint8_t, 10>{1, 2, 4, 8, 16, 32, 64, 128, 3, 6}));
    // The eight shifts of 1 add up to 255, and 3 and 6 make it 264.
    EXPECT_EQ(std::accumulate(ten.begin(), ten.end(), 0), 264);
    std::array<uint8_t, 64> full{};
    fill_pattern(full.data(), full.size());
    EXPECT_EQ(full[8 * 7 + 7], uint8_t(15 << 7)); // the last: 15 shifted by 7, cut to 8 bits
    EXPECT_EQ(full[63], 0x80);
}

TEST(CableRates, AreWholeBytesPerMillisecondTimesAThousandAndAnElapsedZeroCountsAsOne) {
    struct Case {
        uint32_t bytes, elapsed_ms;
        int32_t rate;
    };
    // The division comes before the multiplication: 4096 / 41 is 99 whole bytes, so 99000, and 64
    // / 65 is 0. An elapsed 0 is taken as 1 ms, which gives 4096000 instead of a division by zero.
    const Case cases[] = {
        {4096, 40, 102000}, {4096, 50, 81000}, {4096, 41, 99000}, {4096, 0, 4096000},
        {4096, 1, 4096000}, {64, 33, 1000},    {64, 65, 0},       {0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes in " + std::to_string(c.elapsed_ms) + " ms");
        EXPECT_EQ(rate_per_second(c.bytes, c.elapsed_ms), c.rate);
    }
    // The first rate, then the mean of the average and the next.
    int32_t average = 0;
    // From 0 the average becomes 102000, then 91500, then 86250, so the newest rate weighs half.
    for (const int32_t rate : {102000, 81000, 81000})
        average = next_average(average, rate);
    EXPECT_EQ(average, (((102000 + 81000) / 2) + 81000) / 2);
}

TEST(CableIdentity, IsAnyOfTheNamesAsWrittenAnywhereInTheDeviceId) {
    struct Case {
        const char* id;
        bool ours;
    };
    // Case matters: the family name passes in small letters but not in capitals, and a space in
    // the wrong place fails too.
    const Case cases[] = {
        {"MFG:VH;MDL:Lumora Photo;CMD:MLC;", true},
        {"MFG:VH;MDL:K7702R;CMD:MLC;", true},
        {"MFG:VH;DES:Zephrin;", true},
        {"MFG:VH;MDL:Lu Mora;", true},
        {"MDL:lu mora;", true},
        {"MDL:lumora;", true},
        {"MFG:VH;MDL:LUMORA PHOTO;CMD:MLC;", false},
        {"MFG:VH;MDL:Lumor a;", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_product_device_id(c.id), c.ours) << c.id;
}

TEST(CableCommandLine, GivesThePortDigitAndTheModeDigit) {
    struct Case {
        const char* text;
        uint8_t port, mode;
    };
    // Empty and null text both give port 0 and mode 1, but a port digit alone, as in "3", gives
    // mode 0.
    const Case cases[] = {{"", 0, 1}, {nullptr, 0, 1}, {"01", 0, 1}, {"12", 1, 2}, {"3", 3, 0}, {"20", 2, 0}};
    for (const auto& c : cases) {
        const CommandLine line = parse_command_line(c.text);
        EXPECT_EQ(line.port, c.port) << (c.text ? c.text : "null");
        EXPECT_EQ(line.mode, c.mode) << (c.text ? c.text : "null");
    }
}

class CableSettings : public qvr::testing::MachineTest {
protected:
    // The default tells a key that was never written from one that holds 0.
    static std::string driver_value(const char* key) {
        char text[32] = {};
        GetPrivateProfileStringA("Driver", key, "(none)", text, sizeof text, "qvrio.ini");
        return text;
    }
};

TEST_F(CableSettings, TheForwardRateAsksForCompressionBelowAHundredThousandBytesASecond) {
    struct Case {
        int32_t rate;
        const char* compression;
    };
    // The limit itself asks for no compression: 100000 writes 0 and 99999 writes 1.
    for (const Case c : {Case{102000, "0"}, Case{81000, "1"}, Case{100000, "0"}, Case{99999, "1"}}) {
        record_forward_rate(c.rate);
        EXPECT_EQ(driver_value("AvgRate"), std::to_string(c.rate));
        EXPECT_EQ(driver_value("Compression"), c.compression) << c.rate;
    }
    // Checked before the back rate is recorded, to show that the forward rate leaves this key
    // alone.
    EXPECT_EQ(driver_value("AvgBackRate"), "(none)");
    record_back_rate(1000);
    EXPECT_EQ(driver_value("AvgBackRate"), "1000");
}

} // namespace
} // namespace qvr::cable
