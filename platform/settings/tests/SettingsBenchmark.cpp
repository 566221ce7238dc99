// Costs of the settings stores: registry reads (cached parse) and writes (a
// whole-store transaction), ini reads (a parse per call) and writes. One
// machine serves the whole run (a process resolves its machine once); each
// benchmark works on keys and files of its own size.
#include "platform/settings/Profile.h"
#include "platform/settings/Registry.h"
#include "platform/settings/RegistryTree.h"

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
    RegCloseKey(fill_registry(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        HKEY applets, mlc;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Varnholt\\VH Fleetdesk\\Applet Manager\\Applets", 0, KEY_READ,
                      &applets);
        RegOpenKeyExA(applets, "Transport\\MLC", 0, KEY_READ, &mlc);
        DWORD v = 0, size = 4;
        if (RegQueryValueExA(mlc, "QVRPORT,LPT1DefaultOutputTimeout", nullptr, nullptr, reinterpret_cast<BYTE*>(&v),
                             &size) != ERROR_SUCCESS)
            state.SkipWithError("query failed");
        benchmark::DoNotOptimize(v);
        RegCloseKey(mlc);
        RegCloseKey(applets);
    }
}
BENCHMARK(BM_RegistryDriverSettingRead)->Arg(10)->Arg(100);

void BM_RegistrySetValue(benchmark::State& state) {
    HKEY h = fill_registry(static_cast<int>(state.range(0)));
    DWORD v = 0;
    for (auto _ : state) {
        ++v;
        if (RegSetValueExA(h, "Counter", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != ERROR_SUCCESS)
            state.SkipWithError("set failed");
    }
    RegCloseKey(h);
}
BENCHMARK(BM_RegistrySetValue)->Arg(10)->Arg(100);

// Reading a store of one key with `n` subkeys and `n` values (40,000 of
// either took half a minute while every name was looked up among all).
void BM_RegistryStoreParseWide(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    std::string text = "QVR REGISTRY 1\n[HKEY_LOCAL_MACHINE\\Wide]\n";
    for (size_t i = 0; i < n; ++i)
        text += "\"Value" + std::to_string(i) + "\"=4:01000000\n";
    for (size_t i = 0; i < n; ++i)
        text += "[HKEY_LOCAL_MACHINE\\Wide\\Key" + std::to_string(i) + "]\n";
    for (auto _ : state) {
        auto tree = qvr::settings::RegistryTree::parse(text);
        if (!tree)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(tree);
    }
    state.SetComplexityN(static_cast<int64_t>(n));
}
BENCHMARK(BM_RegistryStoreParseWide)->Arg(4000)->Arg(40000)->Complexity();

void BM_IniGetString(benchmark::State& state) {
    const std::string file = "read" + std::to_string(state.range(0)) + ".ini";
    for (int i = 0; i < state.range(0); ++i)
        WritePrivateProfileStringA("STATS", ("Key" + std::to_string(i)).c_str(), "12345", file.c_str());
    WritePrivateProfileStringA("QVRCHAN", "ReplyTimeout", "5000", file.c_str());
    char buf[64];
    for (auto _ : state)
        benchmark::DoNotOptimize(GetPrivateProfileStringA("QVRCHAN", "ReplyTimeout", "", buf, sizeof buf, file.c_str()));
    if (GetPrivateProfileStringA("QVRCHAN", "ReplyTimeout", "", buf, sizeof buf, file.c_str()) != 4)
        state.SkipWithError("read failed");
}
BENCHMARK(BM_IniGetString)->Arg(10)->Arg(100);

void BM_IniWriteString(benchmark::State& state) {
    const std::string file = "write" + std::to_string(state.range(0)) + ".ini";
    for (int i = 0; i < state.range(0); ++i)
        WritePrivateProfileStringA("STATS", ("Key" + std::to_string(i)).c_str(), "12345", file.c_str());
    int n = 0;
    for (auto _ : state)
        if (!WritePrivateProfileStringA("STATS", "StartToEndMS", std::to_string(++n).c_str(), file.c_str()))
            state.SkipWithError("write failed");
}
BENCHMARK(BM_IniWriteString)->Arg(10)->Arg(100);

} // namespace
