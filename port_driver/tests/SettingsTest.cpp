#include "port_driver/Settings.h"
#include "port_driver/tests/ScriptedBus.h"
#include "port_driver/tests/TestServices.h"

#include <gtest/gtest.h>

namespace qvr::port_driver {
namespace {

using testing::ScriptedBus;
using testing::TestServices;

class SettingsTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(services.open_registry_keys(), 0) << "a registry key was left open";
    }

    ScriptedBus bus;
    TestServices services{bus};
    const std::string key = TestServices::driver_key();
};

TEST_F(SettingsTest, EveryValueHasItsDefaultWithoutTheKey) {
    EXPECT_EQ(ReadPortSetting(services, 0, kDefaultOutputTimeout, kDefaultTimeoutMs), 330);
    EXPECT_EQ(ReadPortSetting(services, 2, kDefaultInputTimeout, kDefaultTimeoutMs), 330);
    EXPECT_EQ(ReadGlobalSetting(services, kMapErrorCodes, 1), 1);
    EXPECT_EQ(ReadGlobalSetting(services, kEnableTimeouts, 1), 1);
    // The applets key without its Transport\MLC subkey: the first key is closed again.
    services.create_registry_key("Software\\Varnholt\\VH Fleetdesk\\Applet Manager\\Applets");
    EXPECT_EQ(ReadPortSetting(services, 1, kRelaxState32Timeout, 0), 0);
}

// Each row: the value stored (name, type, bytes), what port and name are
// read, and the answer.
TEST_F(SettingsTest, ValuesAreReadPerPortAsAtMostFourBytesCutTo16Bits) {
    struct Case {
        const char* stored_name;
        uint32_t type;
        std::vector<uint8_t> bytes;
        uint16_t port; // 0xFFFF: read the driver-wide value
        const char* name;
        uint16_t fallback;
        uint16_t answer;
    };
    const Case cases[] = {
        // Per-port names: the prefix and the setting's name, nothing between.
        {"QVRPORT,LPT1DefaultOutputTimeout",
         TestServices::kRegDword,
         {0xE8, 0x03, 0, 0},
         0,
         kDefaultOutputTimeout,
         330,
         1000},
        {"QVRPORT,LPT1DefaultOutputTimeout",
         TestServices::kRegDword,
         {0xE8, 0x03, 0, 0},
         1,
         kDefaultOutputTimeout,
         330,
         330},
        {"QVRPORT,LPT3SynchronousWrites", TestServices::kRegDword, {1, 0, 0, 0}, 2, kSynchronousWrites, 0, 1},
        {"qvrport,lpt2defaultinputmode", TestServices::kRegDword, {4, 0, 0, 0}, 1, kDefaultInputMode, 0, 4},
        // No port 4.
        {"QVRPORT,LPT4DefaultInputMode", TestServices::kRegDword, {4, 0, 0, 0}, 3, kDefaultInputMode, 0, 0},
        // Driver-wide values carry no prefix.
        {"EnableTimeouts", TestServices::kRegDword, {0, 0, 0, 0}, 0xFFFF, kEnableTimeouts, 1, 0},
        {"QVRPORT,LPT1EnableTimeouts", TestServices::kRegDword, {0, 0, 0, 0}, 0xFFFF, kEnableTimeouts, 1, 1},
        // Above 16 bits: the low 16 bits, so 65,536 ms becomes 0.
        {"QVRPORT,LPT1DefaultInputTimeout",
         TestServices::kRegDword,
         {0x00, 0x00, 0x01, 0x00},
         0,
         kDefaultInputTimeout,
         330,
         0},
        {"QVRPORT,LPT1DefaultInputTimeout",
         TestServices::kRegDword,
         {0x45, 0x23, 0x01, 0x00},
         0,
         kDefaultInputTimeout,
         330,
         0x2345},
        // Any type; a short value is zero-filled.
        {"QVRPORT,LPT1PortCapabilities", TestServices::kRegBinary, {0x07}, 0, kPortCapabilities, 0, 7},
        {"QVRPORT,LPT1DeviceCapabilities",
         TestServices::kRegBinary,
         {0x01, 0x02},
         0,
         kDeviceCapabilities,
         0,
         0x0201},
        {"MapErrorCodes", TestServices::kRegSz, {'a', 'b', 'c', 0}, 0xFFFF, kMapErrorCodes, 1, 0x6261},
        // Longer than 4 bytes: the default.
        {"QVRPORT,LPT1DefaultOutputMode",
         TestServices::kRegSz,
         {'1', '2', '3', '4', '5', '6', '7', '8', 0},
         0,
         kDefaultOutputMode,
         0,
         0},
        {"QVRPORT,LPT1DefaultOutputMode",
         TestServices::kRegBinary,
         {8, 0, 0, 0, 0},
         0,
         kDefaultOutputMode,
         0,
         0},
    };
    for (const Case& c : cases) {
        TestServices fresh(bus);
        fresh.set_registry_value(key, c.stored_name, c.type, c.bytes);
        uint16_t answer = c.port == 0xFFFF ? ReadGlobalSetting(fresh, c.name, c.fallback)
                                           : ReadPortSetting(fresh, c.port, c.name, c.fallback);
        EXPECT_EQ(answer, c.answer) << c.stored_name << " read as port " << c.port << " " << c.name;
        EXPECT_EQ(fresh.open_registry_keys(), 0) << c.stored_name;
    }
}

TEST_F(SettingsTest, AnOverLongNameIsCutTo49Characters) {
    // "QVRPORT,LPT2" (12) + 40 characters: only the first 49 are looked up.
    const std::string name(40, 'N');
    const std::string stored = std::string("QVRPORT,LPT2") + std::string(37, 'N');
    services.set_registry_dword(key, stored, 77);
    EXPECT_EQ(ReadPortSetting(services, 1, name.c_str(), 5), 77);
    // A name that ends within the buffer is not cut.
    services.set_registry_dword(key, "QVRPORT,LPT2" + std::string(30, 'M'), 9);
    EXPECT_EQ(ReadPortSetting(services, 1, std::string(31, 'M').c_str(), 5), 5);
    EXPECT_EQ(ReadPortSetting(services, 1, std::string(30, 'M').c_str(), 5), 9);
}

} // namespace
} // namespace qvr::port_driver
