#pragma once
// A file opened with the platform's access and share modes, enforced between
// every process of the machine.
//
// Each open marks what it does (reads, writes) and what it refuses others
// (reading, writing) as open-file-description locks on bytes far past any
// real data of the file, so a mark goes away when its handle closes or its
// process dies. A new open first checks the marks of all others under the
// file's lock: asking for an access that someone refuses, or refusing an
// access that someone has, fails with ERROR_SHARING_VIOLATION. A program or
// library (an executable file) that any process of the user is running
// counts as open for reading and refusing writes, so an exclusive open of it,
// or an open to write it, is a sharing violation ("in use"). Only opens made here are seen; a plain
// POSIX open of the file is not.

#include "platform/base/Result.h"

#include <cstdint>
#include <filesystem>

namespace qvr::files {

namespace access {
inline constexpr uint32_t kRead = 0x80000000u;  // GENERIC_READ
inline constexpr uint32_t kWrite = 0x40000000u; // GENERIC_WRITE
} // namespace access

namespace share {
inline constexpr uint32_t kRead = 0x1;  // FILE_SHARE_READ
inline constexpr uint32_t kWrite = 0x2; // FILE_SHARE_WRITE
} // namespace share

// CREATE_NEW ... TRUNCATE_EXISTING, with the platform's values.
enum class Creation : uint32_t { CreateNew = 1, CreateAlways = 2, OpenExisting = 3, OpenAlways = 4, TruncateExisting = 5 };

class SharedFile {
public:
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;
    SharedFile(SharedFile&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    SharedFile& operator=(SharedFile&&) = delete;
    ~SharedFile();

    // Opens the host file. Errors carry the platform's codes
    // (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_FILE_EXISTS,
    // ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION).
    static Result<SharedFile> open(const std::filesystem::path& host, uint32_t desired_access, uint32_t share_mode,
                                   Creation creation);
    // The same for a host path below `root` (a drive's folder), resolved
    // beneath it in the open itself: a path that a link leads out of `root`,
    // or an absolute link anywhere on it, is refused (ERROR_ACCESS_DENIED),
    // whatever the path held when it was checked before.
    static Result<SharedFile> open_beneath(const std::filesystem::path& root, const std::filesystem::path& host,
                                           uint32_t desired_access, uint32_t share_mode, Creation creation);

    // The descriptor: readable always, writable when opened for writing.
    int fd() const { return m_fd; }

private:
    explicit SharedFile(int fd) : m_fd(fd) {}
    static Result<SharedFile> open_at(const std::filesystem::path* root, const std::filesystem::path& host,
                                      uint32_t desired_access, uint32_t share_mode, Creation creation);
    int m_fd;
};

// Whether a running process of this user maps the file with this device and
// inode as its program or one of its libraries.
bool image_in_use(uint64_t device, uint64_t inode);

} // namespace qvr::files
