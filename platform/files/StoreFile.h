#pragma once
// Stored files that several processes read and rewrite: the registry's store
// and the ini files.
//
// A writer takes the file's exclusive lock, reads the current contents,
// changes them and replaces the file atomically (a new file, synced, then
// renamed over the old one). A reader needs no lock: the rename means it sees
// either the old or the new file whole, never a half-written one, and a
// writer killed at any moment leaves the old file in place. The lock is an
// flock on a lock file in the machine's runtime directory, so the kernel
// drops it when its holder dies, and so that stored folders hold no lock files.

#include "platform/base/Result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace qvr::files {

// The lock of one stored file (or of any name a caller guards), held for the
// lifetime of the object. Works between processes and between threads of one
// process (every lock opens its own lock-file description).
class FileLock {
public:
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock(FileLock&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    FileLock& operator=(FileLock&&) = delete;
    ~FileLock();

    // Blocks until the lock of `guarded` (an absolute path) is held, alone
    // or shared with other shared holders.
    static Result<FileLock> exclusive(const std::filesystem::path& guarded);
    static Result<FileLock> shared(const std::filesystem::path& guarded);

private:
    explicit FileLock(int fd) : m_fd(fd) {}
    static Result<FileLock> take(const std::filesystem::path& guarded, int operation);
    int m_fd;
};

// The whole contents of a file; a missing file is an error with code ENOENT.
Result<std::string> read_whole_file(const std::filesystem::path& path);
// The rest of an open file, from its current offset.
Result<std::string> read_rest(int fd);

// Replaces `path` with `contents` atomically and durably (written to a
// sibling temporary file, synced, renamed over `path`, directory synced).
// The caller holds the file's FileLock, which also guards the temporary.
Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view contents);

} // namespace qvr::files
