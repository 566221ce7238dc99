// The system's version, its debug output and wide strings.

#include "platform/shell/Shell.h"

#include "platform/base/BoundedLog.h"
#include "platform/files/Files.h"
#include "platform/machine/Machine.h"
#include "platform/settings/Registry.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct SystemVersion {
    // These defaults stand whenever the registry key is absent or its text can't be parsed.
    // GetVersion then packs 4.0 for a platform other than NT, which gives 0x80000004.
    DWORD platform = VER_PLATFORM_WIN32_WINDOWS;
    DWORD major = 4, minor = 0, build = 950;
};

std::string read_value(HKEY key, const char* name) {
    char text[64] = {};
    // One byte is held back from the call, so the zeroed last byte ends the text even if the
    // stored data has no terminator. A value longer than 63 bytes fails the call and reads as
    // empty.
    DWORD size = sizeof text - 1, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return text;
}

SystemVersion system_version() {
    SystemVersion v;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\Platform", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return v;
    const std::string platform = read_value(key, "Platform");
    const std::string version = read_value(key, "Version");
    RegCloseKey(key);
    if (platform == "NT")
        v.platform = VER_PLATFORM_WIN32_NT;
    else if (platform == "Win32s")
        v.platform = VER_PLATFORM_WIN32s;
    unsigned major = 0, minor = 0, build = 0;
    // Major and minor are both required, the build is optional: "4.10" gives 4, 10 and build 0,
    // while "4" leaves the defaults untouched. Three digits could reach 999, and the bound of 256
    // keeps each number within its own byte in GetVersion.
    if (std::sscanf(version.c_str(), "%3u.%3u.%5u", &major, &minor, &build) >= 2 && major < 256 && minor < 256) {
        v.major = major;
        v.minor = minor;
        v.build = build;
    }
    return v;
}

} // namespace

extern "C" {

DWORD GetVersion(void) {
    const SystemVersion v = system_version();
    DWORD answer = v.major | (v.minor << 8);
    if (v.platform != VER_PLATFORM_WIN32_NT)
        answer |= 0x80000000u;
    // The mask keeps the build out of the top bit, which marks a platform other than NT. NT 4.0
    // build 1381 (0x565) becomes 0x05650004.
    if (v.platform == VER_PLATFORM_WIN32_NT)
        answer |= (v.build & 0x7FFF) << 16;
    return answer;
}

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SystemVersion v = system_version();
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    info->dwBuildNumber = v.build;
    info->dwPlatformId = v.platform;
    info->szCSDVersion[0] = '\0';
    return TRUE;
}

void OutputDebugStringA(LPCSTR text) {
    if (text)
        qvr::append_to_shared_log(qvr::machine::root() / "debug" / "output.log", text);
}

int MultiByteToWideChar(UINT, DWORD, LPCSTR in, int in_size, LPWSTR out, int out_size) {
    if (!in || in_size == 0 || in_size < -1 || out_size < 0 || (out_size > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is counted and copied, so "abc" gives 4. An explicit size converts
    // just that many bytes and adds no terminator.
    const size_t count = in_size == -1 ? std::strlen(in) + 1 : size_t(in_size);
    if (out_size == 0)
        return int(count);
    if (count > size_t(out_size)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Each byte becomes the wide character of the same number, whatever code page was asked for.
    // The cast stops bytes from 0x80 up being sign-extended where char is signed.
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(in[i]);
    return int(count);
}

} // extern "C"
