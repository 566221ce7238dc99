/*
 * Reads stored files whole and swaps in new contents whole, with an flock to keep writers apart. A
 * writer takes a FileLock first, reads, changes the text, calls replace_file_atomically and drops
 * the lock last; the read and replace functions take no lock themselves, so that order is the
 * caller's duty. System calls that a signal interrupts are retried in the read, write and lock
 * loops, and other failures there come back as an Error made from errno.
 */
#include "platform/files/StoreFile.h"

#include "platform/base/UniqueFd.h"
#include "platform/machine/Machine.h"

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qvr::files {
namespace {

// An empty `data` makes no write call and succeeds, which leaves an empty file behind.
Result<void> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error::from_errno("write");
        }
        // A write may accept fewer bytes than asked: if 4 of 10 are taken, the next round offers
        // the other 6.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

} // namespace

// A lock that was moved from holds -1, so only its last owner closes the descriptor.
FileLock::~FileLock() {
    if (m_fd >= 0)
        ::close(m_fd); // closing the last descriptor releases the flock
}

Result<FileLock> FileLock::exclusive(const fs::path& guarded) { return take(guarded, LOCK_EX); }
Result<FileLock> FileLock::shared(const fs::path& guarded) { return take(guarded, LOCK_SH); }

Result<FileLock> FileLock::take(const fs::path& guarded, int operation) {
    const fs::path dir = machine::runtime_dir() / "locks";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return Error::with(ec.value(), "create lock directory");
    // Lock files are named by a digest of the guarded path; libstdc++'s string
    // hash is fixed, so every process of the build derives the same name.
    char name[32];
    // The path is normalised by its text alone: "/a/./b" and "/a/b" share a lock file, but a link
    // is hashed under its own name. On a 64-bit host the name takes 16 digits, 5 for ".lock" and
    // the terminator, 22 of the 32 bytes.
    std::snprintf(name, sizeof name, "%016zx.lock", std::hash<std::string>{}(guarded.lexically_normal().string()));
    UniqueFd fd(::open((dir / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd)
        return Error::from_errno("open lock file");
    while (::flock(fd.get(), operation) != 0) {
        if (errno != EINTR)
            return Error::from_errno("flock");
    }
    // Ownership passes to the FileLock here; a descriptor closed on return would drop the lock at
    // once.
    return FileLock(fd.release());
}

Result<std::string> read_rest(int fd) {
    std::string out;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error::from_errno("read");
        }
        if (n == 0)
            return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

Result<std::string> read_whole_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return Error::from_errno("open " + path.string());
    return read_rest(fd.get());
}

Result<void> replace_file_atomically(const fs::path& path, std::string_view contents) {
    const fs::path temp = path.string() + ".qvr-new";
    // The fixed name lets O_TRUNC clear what a killed writer left behind. A file created here has
    // at most mode 0600, and the rename carries that mode over to `path`.
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd)
        return Error::from_errno("create " + temp.string());
    Result<void> written = write_all(fd.get(), contents);
    // The data must reach the disk before the rename; otherwise a power loss could leave the new
    // name on an incomplete file.
    if (written && ::fsync(fd.get()) != 0)
        written = Error::from_errno("fsync " + temp.string());
    fd.reset();
    if (written && ::rename(temp.c_str(), path.c_str()) != 0)
        written = Error::from_errno("rename " + temp.string());
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    // The rename is a change to the parent directory, so that is synced too.
    if (UniqueFd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir)
        ::fsync(dir.get());
    return {};
}

} // namespace qvr::files
