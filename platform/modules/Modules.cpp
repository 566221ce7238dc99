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
    // The test has to come first because load_library takes a string_view, which cannot be built
    // from a null pointer.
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
    // Null goes through unchecked, since loaded_module takes a plain pointer and reads null as the
    // running program.
    Result<HMODULE> m = loaded_module(lpModuleName);
    if (!m) {
        SetLastError(static_cast<DWORD>(m.error().code));
        return nullptr;
    }
    return *m;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    // A value this small is an ordinal and not a string, so it is turned away before it is read as
    // text to make the string_view. Null is caught here too.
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

HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
    if (!lpName || !lpType)
        return nullptr;
    // The standard types by number; the table keeps them by name.
    std::string type = qvr::modules::resource_name(lpType);
    // These compare pointer values, not text. RT_BITMAP first became "2" in resource_name and is
    // replaced by "BITMAP" here; a type passed as a string, or a number not listed (6 stays "6"),
    // is looked up as it is.
    if (lpType == RT_BITMAP)
        type = "BITMAP";
    else if (lpType == RT_ICON)
        type = "ICON";
    else if (lpType == RT_DIALOG)
        type = "DIALOG";
    else if (lpType == RT_RCDATA)
        type = "RCDATA";
    const auto* entry = find_entry(hModule, type, qvr::modules::resource_name(lpName));
    if (!entry)
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    // The handle is the address of the entry in the module's table. LoadResource and
    // SizeofResource cast it back, so they need no module and accept only handles made here.
    return reinterpret_cast<HRSRC>(entry);
}

HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) {
    const auto* entry = reinterpret_cast<const qvr::modules::BinaryResource*>(hResInfo);
    // The cast only fits the bytes to HGLOBAL; they are constant data of the module and must not
    // be written to.
    return entry ? const_cast<unsigned char*>(entry->data) : nullptr;
}

LPVOID LockResource(HGLOBAL hResData) { return hResData; }

DWORD SizeofResource(HMODULE, HRSRC hResInfo) {
    const auto* entry = reinterpret_cast<const qvr::modules::BinaryResource*>(hResInfo);
    // The size leaves out the extra 0 byte that the resource compiler puts after the data.
    return entry ? static_cast<DWORD>(entry->size) : 0;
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
    // A size of 0 must stop here, as nSize - 1 is unsigned and would wrap to a huge count.
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // With a 20-character path and nSize 10, 9 characters are copied, the terminator goes to index
    // 9 and 9 is returned. A 9-character path also returns 9, and only the cut one sets the error.
    const size_t copied = std::min<size_t>(path.size(), nSize - 1);
    std::memcpy(lpFilename, path.data(), copied);
    lpFilename[copied] = '\0';
    if (copied < path.size())
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<DWORD>(copied);
}

int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
    // A negative size would turn into a huge size_t in the cast below.
    if (!lpBuffer || cchBufferMax <= 0)
        return 0;
    std::optional<std::string_view> text = find_string(hInstance, uID);
    if (!text) {
        // An empty string resource returns 0 as well, but without setting the last error.
        lpBuffer[0] = '\0';
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // "Volume:" in a buffer of 5 gives "Volu" and returns 4. Unlike in GetModuleFileNameA, a cut
    // sets no error.
    const size_t n = std::min(text->size(), static_cast<size_t>(cchBufferMax - 1));
    std::memcpy(lpBuffer, text->data(), n);
    lpBuffer[n] = '\0';
    return static_cast<int>(n);
}

} // extern "C"
