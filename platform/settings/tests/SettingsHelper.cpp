// A helper program of the settings tests, run as a separate process:
//   reg-fill <key under HKLM> <value prefix> <count>   writes <count> DWORD values
//   reg-churn <key under HKLM> <bytes>                  rewrites a big value until killed
//   ini-fill <file> <section> <key prefix> <count>      writes <count> keys
//   ini-churn <file> <section> <bytes>                  rewrites a long value until killed
// Exit code 0 on success, 1 on a failed call, 2 on bad arguments.

#include "platform/settings/Profile.h"
#include "platform/settings/Registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int reg_fill(const char* key, const char* prefix, int count) {
    HKEY h;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS)
        return 1;
    for (int i = 0; i < count; ++i) {
        const std::string name = std::string(prefix) + std::to_string(i);
        const DWORD v = static_cast<DWORD>(i);
        if (RegSetValueExA(h, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) != ERROR_SUCCESS)
            return 1;
    }
    RegCloseKey(h);
    return 0;
}

int reg_churn(const char* key, size_t bytes) {
    HKEY h;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS)
        return 1;
    std::vector<BYTE> data(bytes);
    for (unsigned round = 0;; ++round) {
        std::memset(data.data(), static_cast<int>(round & 0xFF), data.size());
        if (RegSetValueExA(h, "Churn", 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())) != ERROR_SUCCESS)
            return 1;
    }
}

int ini_fill(const char* file, const char* section, const char* prefix, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string key = std::string(prefix) + std::to_string(i);
        if (!WritePrivateProfileStringA(section, key.c_str(), std::to_string(i).c_str(), file))
            return 1;
    }
    return 0;
}

int ini_churn(const char* file, const char* section, size_t bytes) {
    for (unsigned round = 0;; ++round) {
        const std::string value(bytes, static_cast<char>('a' + round % 26));
        if (!WritePrivateProfileStringA(section, "Churn", value.c_str(), file))
            return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "reg-fill") == 0)
        return reg_fill(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 4 && std::strcmp(argv[1], "reg-churn") == 0)
        return reg_churn(argv[2], static_cast<size_t>(std::atol(argv[3])));
    if (argc == 6 && std::strcmp(argv[1], "ini-fill") == 0)
        return ini_fill(argv[2], argv[3], argv[4], std::atoi(argv[5]));
    if (argc == 5 && std::strcmp(argv[1], "ini-churn") == 0)
        return ini_churn(argv[2], argv[3], static_cast<size_t>(std::atol(argv[4])));
    std::fprintf(stderr, "settings_helper: bad arguments\n");
    return 2;
}
