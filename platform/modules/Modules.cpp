// The module C entry points over the loader and the resource tables.

#include "platform/modules/Modules.h"

#include "platform/files/Files.h"
#include "platform/files/WindowsPath.h"
#include "platform/modules/Loader.h"
#include "platform/modules/Resources.h"

#include <algorithm>
#include <cstring>

using namespace qvr;
using namespace qvr::modules;

extern "C" {

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Result<HMODULE> m = load_library(lpLibFileName);
    if (!m) {
        SetLastError(static_cast<DWORD>(m.error().code));
        return nullptr;
    }
    return *m;
}

BOOL FreeLibrary(HMODULE hLibModule) {
    if (Result<void> r = free_library(hLibModule); !r) {
        SetLastError(static_cast<DWORD>(r.error().code));
        return FALSE;
    }
    return TRUE;
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
    Result<HMODULE> m = loaded_module(lpModuleName);
    if (!m) {
        SetLastError(static_cast<DWORD>(m.error().code));
        return nullptr;
    }
    return *m;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    Result<void*> address = find_export(hModule, lpProcName);
    if (!address) {
        SetLastError(static_cast<DWORD>(address.error().code));
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(*address);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    Result<std::filesystem::path> file = module_file(hModule);
    if (!file) {
        SetLastError(static_cast<DWORD>(file.error().code));
        return 0;
    }
    Result<std::string> windows = files::to_windows_path(*file);
    const std::string path =
        windows ? *windows : files::system_directory() + "\\" + file->filename().string();
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const size_t copied = std::min<size_t>(path.size(), nSize - 1);
    std::memcpy(lpFilename, path.data(), copied);
    lpFilename[copied] = '\0';
    if (copied < path.size())
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<DWORD>(copied);
}

int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
    if (!lpBuffer || cchBufferMax <= 0)
        return 0;
    std::optional<std::string_view> text = find_string(hInstance, uID);
    if (!text) {
        lpBuffer[0] = '\0';
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    const size_t n = std::min(text->size(), static_cast<size_t>(cchBufferMax - 1));
    std::memcpy(lpBuffer, text->data(), n);
    lpBuffer[n] = '\0';
    return static_cast<int>(n);
}

} // extern "C"
