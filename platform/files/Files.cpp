// The C entry points of paths, directories, drives and the last error.

#include "platform/files/Files.h"

#include "platform/files/Drives.h"
#include "platform/files/SharedFile.h"
#include "platform/files/WindowsPath.h"
#include "platform/kernel/Handle.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Kernel handles are closed by the kernel library when the process has it
// loaded. The reference is weak so that this library does not load the
// kernel (and its arena reservation) into processes that only use files.
namespace qvr::kernel {
// The address of an undefined weak function is null, so it must be tested before a call, as
// CloseHandle does.
[[gnu::weak]] Result<void> close_handle(Handle handle);
}

using namespace qvr;
using namespace qvr::files;

namespace {

thread_local DWORD t_last_error = 0;

// Copies text by the platform's directory-call rule.
UINT copy_out(const std::string& text, LPSTR buffer, UINT size) {
    // The size must have room for the terminator. "C:\WINDOWS" has 10 characters: a size of 10
    // copies nothing and answers 11, a size of 11 copies it and answers 10.
    if (!buffer || size <= text.size())
        return static_cast<UINT>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<UINT>(text.size());
}

// The process's open files. Values run from 1 to 0xFFFF (kernel handles
// carry a non-zero generation in their upper half); a value is used again
// only after all others have been handed out.
class FileTable {
public:
    static FileTable& instance() {
        static FileTable t;
        return t;
    }
    // Tests the range alone, not whether the file is open. INVALID_HANDLE_VALUE lies outside it.
    static bool is_file_handle(HANDLE h) {
        const auto v = reinterpret_cast<uintptr_t>(h);
        return v != 0 && v <= 0xFFFF;
    }

    HANDLE add(SharedFile file) {
        std::lock_guard lock(m_mutex);
        // With all 65535 values taken, the search below would never end. The file passed in is
        // closed when this returns.
        if (m_files.size() >= 0xFFFF)
            return INVALID_HANDLE_VALUE;
        // The step goes 1, 2 and so on to 0xFFFF, then 0xFFFF % 0xFFFF + 1 = 1. Zero never comes
        // up, and values still open are skipped.
        do
            m_next = m_next % 0xFFFF + 1;
        while (m_files.count(m_next));
        m_files.emplace(m_next, std::make_shared<SharedFile>(std::move(file)));
        return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(m_next));
    }
    // Shared, so a close on another thread cannot pull the file from under a read.
    std::shared_ptr<SharedFile> find(HANDLE h) {
        std::lock_guard lock(m_mutex);
        // The range is checked before the value is cut to 32 bits, or a wider handle could match
        // some other file's number.
        auto it = is_file_handle(h) ? m_files.find(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h))) : m_files.end();
        return it == m_files.end() ? nullptr : it->second;
    }
    // Drops the table's reference. A read or write that already holds the file keeps the
    // descriptor open until it finishes. There is no range check here, so the caller makes it
    // first.
    bool remove(HANDLE h) {
        std::lock_guard lock(m_mutex);
        return m_files.erase(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h))) > 0;
    }

private:
    std::mutex m_mutex;
    std::map<uint32_t, std::shared_ptr<SharedFile>> m_files;
    uint32_t m_next = 0;
};

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

struct HandleClosers {
    std::mutex mutex;
    std::vector<bool (*)(HANDLE)> closers;
};

HandleClosers& handle_closers() {
    static HandleClosers* c = new HandleClosers;
    return *c;
}

bool close_other_handle(HANDLE h) {
    std::vector<bool (*)(HANDLE)> closers;
    {
        std::lock_guard lock(handle_closers().mutex);
        closers = handle_closers().closers;
    }
    for (auto closer : closers)
        if (closer(h))
            return true;
    return false;
}

} // namespace

void qvr::files::add_handle_closer(bool (*closer)(HANDLE)) {
    std::lock_guard lock(handle_closers().mutex);
    handle_closers().closers.push_back(closer);
}

extern "C" {

DWORD GetLastError(void) { return t_last_error; }
void SetLastError(DWORD dwErrCode) { t_last_error = dwErrCode; }

UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) { return copy_out(windows_directory(), lpBuffer, uSize); }
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) { return copy_out(system_directory(), lpBuffer, uSize); }

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
    return copy_out(current_directory(), lpBuffer, nBufferLength);
}

BOOL SetCurrentDirectoryA(LPCSTR lpPathName) {
    if (!lpPathName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Result<void> r = set_current_directory(lpPathName);
    if (!r) {
        SetLastError(static_cast<DWORD>(r.error().code));
        return FALSE;
    }
    return TRUE;
}

DWORD GetLogicalDrives(void) { return logical_drives(); }

UINT GetDriveTypeA(LPCSTR lpRootPathName) {
    // Without a path, the first three characters of the current directory serve as the root, such
    // as "C:\".
    const std::string root = lpRootPathName ? lpRootPathName : current_directory().substr(0, 3);
    // Accepts "D:" and "D:\" but not "D:\GAMES", which is a directory rather than a root. The size
    // is tested before the characters are read.
    const bool root_form = (root.size() == 2 || (root.size() == 3 && (root[2] == '\\' || root[2] == '/'))) &&
                           root[1] == ':';
    if (!root_form)
        return DRIVE_NO_ROOT_DIR;
    std::optional<Drive> drive = find_drive(root[0]);
    return drive ? static_cast<UINT>(drive->type) : DRIVE_NO_ROOT_DIR;
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD, HANDLE) {
    if (!lpFileName || dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    Result<HostPlace> place = to_host_place(lpFileName);
    if (!place) {
        SetLastError(static_cast<DWORD>(place.error().code));
        return INVALID_HANDLE_VALUE;
    }
    std::error_code ec;
    const bool existed = std::filesystem::exists(place->path, ec);
    const bool writes = (dwDesiredAccess & GENERIC_WRITE) || dwCreationDisposition == CREATE_NEW ||
                        dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING ||
                        (dwCreationDisposition == OPEN_ALWAYS && !existed);
    if (auto drive = drive_holding(place->path); writes && drive && drive->type == DriveType::CdRom) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    Result<SharedFile> file = SharedFile::open_beneath(place->drive_folder, place->path, dwDesiredAccess, dwShareMode,
                                                       static_cast<Creation>(dwCreationDisposition));
    if (!file) {
        SetLastError(static_cast<DWORD>(file.error().code));
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = FileTable::instance().add(std::move(file).value());
    const bool says_existed = existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
    SetLastError(h == INVALID_HANDLE_VALUE ? ERROR_NOT_ENOUGH_MEMORY : says_existed ? ERROR_ALREADY_EXISTS : 0);
    return h;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
    // This reference keeps the descriptor open for the whole call, even if another thread closes
    // the handle.
    std::shared_ptr<SharedFile> file = FileTable::instance().find(hFile);
    if (!file)
        return fail(ERROR_INVALID_HANDLE);
    // A null buffer is accepted when no bytes are asked for.
    if (lpOverlapped || (!lpBuffer && nNumberOfBytesToRead) || !lpNumberOfBytesRead)
        return fail(ERROR_INVALID_PARAMETER);
    ssize_t n;
    // A signal that arrives before any data isn't an error, so the read is repeated.
    do
        n = ::read(file->fd(), lpBuffer, nNumberOfBytesToRead);
    while (n < 0 && errno == EINTR);
    // At the end of the file n is 0, which is no failure: the call answers TRUE with a count of 0.
    if (n < 0)
        return fail(ERROR_ACCESS_DENIED);
    *lpNumberOfBytesRead = static_cast<DWORD>(n);
    return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
    std::shared_ptr<SharedFile> file = FileTable::instance().find(hFile);
    if (!file)
        return fail(ERROR_INVALID_HANDLE);
    if (lpOverlapped || (!lpBuffer && nNumberOfBytesToWrite) || !lpNumberOfBytesWritten)
        return fail(ERROR_INVALID_PARAMETER);
    DWORD done = 0;
    // One write may take fewer bytes than asked. If 4 of 10 are taken, the next round sends the
    // other 6 from offset 4. A request for 0 bytes skips the loop and succeeds.
    while (done < nNumberOfBytesToWrite) {
        ssize_t n = ::write(file->fd(), static_cast<const char*>(lpBuffer) + done, nNumberOfBytesToWrite - done);
        if (n < 0 && errno == EINTR)
            continue;
        // The caller learns how much reached the file before the failure.
        if (n < 0) {
            *lpNumberOfBytesWritten = done;
            return fail(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED);
        }
        done += static_cast<DWORD>(n);
    }
    *lpNumberOfBytesWritten = done;
    return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    std::shared_ptr<SharedFile> file = FileTable::instance().find(hFile);
    struct stat st {};
    if (!file || ::fstat(file->fd(), &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    // A size of 0x100000005 gives 1 in the high part and 5 as the result.
    const auto size = static_cast<uint64_t>(st.st_size);
    if (lpFileSizeHigh)
        *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    // The low half of a valid size can equal INVALID_FILE_SIZE. A last error of 0 lets the caller
    // tell that from a failure.
    SetLastError(0);
    return static_cast<DWORD>(size);
}

BOOL CloseHandle(HANDLE hObject) {
    if (FileTable::is_file_handle(hObject))
        return FileTable::instance().remove(hObject) ? TRUE : fail(ERROR_INVALID_HANDLE);
    const auto v = reinterpret_cast<uintptr_t>(hObject);
    if (v > 0xFFFFFFFFu)
        return close_other_handle(hObject) ? TRUE : fail(ERROR_INVALID_HANDLE);
    if (!kernel::close_handle || !kernel::close_handle(static_cast<kernel::Handle>(v)))
        return fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

} // extern "C"
