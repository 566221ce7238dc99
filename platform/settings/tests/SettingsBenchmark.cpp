// Costs of the settings stores: registry reads (cached parse) and writes (a
// whole-store transaction), ini reads (a parse per call) and writes.
#include "platform/settings/Profile.h"
#include "platform/settings/Registry.h"
#include "platform/testing/TestMachine.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

constexpr const char* kMlc = "Software\\Varnholt\\VH Fleetdesk\\Applet Manager\\Applets\\Transport\\MLC";

// A registry of `keys` keys with 8 values each, the driver's key among them.
HKEY fill_registry(int keys) {
    HKEY h = nullptr;
    for (int k = 0; k < keys; ++k) {
        HKEY sub;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, ("Software\\Filler\\Key" + std::to_string(k)).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &sub, nullptr);
        for (DWORD v = 0; v < 8; ++v)
            RegSetValueExA(sub, ("Value" + std::to_string(v)).c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
        RegCloseKey(sub);
    }
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMlc, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    const DWORD timeout = 1000;
    RegSetValueExA(h, "QVRPORT,LPT1DefaultOutputTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout), 4);
    return h;
}

// The driver's settings read: open two keys, query, close.
void BM_RegistryDriverSettingRead(benchmark::State& state) {
    qvr::testing::TestMachine machine;
    RegCloseKey(fill_registry(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        HKEY applets, mlc;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Varnholt\\VH Fleetdesk\\Applet Manager\\Applets", 0, KEY_READ,
                      &applets);
        RegOpenKeyExA(applets, "Transport\\MLC", 0, KEY_READ, &mlc);
        DWORD v = 0, size = 4;
        RegQueryValueExA(mlc, "QVRPORT,LPT1DefaultOutputTimeout", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
        benchmark::DoNotOptimize(v);
        RegCloseKey(mlc);
        RegCloseKey(applets);
    }
}
BENCHMARK(BM_RegistryDriverSettingRead)->Arg(10)->Arg(1000);

void BM_RegistrySetValue(benchmark::State& state) {
    qvr::testing::TestMachine machine;
    HKEY h = fill_registry(static_cast<int>(state.range(0)));
    DWORD v = 0;
    for (auto _ : state) {
        ++v;
        RegSetValueExA(h, "Counter", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
    }
    RegCloseKey(h);
}
BENCHMARK(BM_RegistrySetValue)->Arg(10)->Arg(1000);

void BM_IniGetString(benchmark::State& state) {
    qvr::testing::TestMachine machine;
    for (int i = 0; i < state.range(0); ++i)
        WritePrivateProfileStringA("STATS", ("Key" + std::to_string(i)).c_str(), "12345", "qvrio.ini");
    WritePrivateProfileStringA("QVRCHAN", "ReplyTimeout", "5000", "qvrio.ini");
    char buf[64];
    for (auto _ : state)
        benchmark::DoNotOptimize(GetPrivateProfileStringA("QVRCHAN", "ReplyTimeout", "", buf, sizeof buf, "QVRIO.INI"));
}
BENCHMARK(BM_IniGetString)->Arg(10)->Arg(1000);

void BM_IniWriteString(benchmark::State& state) {
    qvr::testing::TestMachine machine;
    for (int i = 0; i < state.range(0); ++i)
        WritePrivateProfileStringA("STATS", ("Key" + std::to_string(i)).c_str(), "12345", "qvrio.ini");
    int n = 0;
    for (auto _ : state)
        WritePrivateProfileStringA("STATS", "StartToEndMS", std::to_string(++n).c_str(), "qvrio.ini");
}
BENCHMARK(BM_IniWriteString)->Arg(10)->Arg(1000);

} // namespace

BENCHMARK_MAIN();
