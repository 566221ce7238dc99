#include "platform/files/SharedFile.h"

#include "platform/base/WinTypes.h"
#include "platform/base/UniqueFd.h"
#include "platform/files/StoreFile.h"

#include <cctype>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace qvr::files {
namespace {

// The mark bytes, far past any real data.
constexpr off_t kMarkBase = 0x7FFFFFFF00000000;
// Offsets from kMarkBase, one byte for each mark, so the four never overlap.
enum Mark : off_t { Reads = 0, Writes = 1, RefusesRead = 2, RefusesWrite = 3 };

struct flock mark_range(short type, Mark m) {
    // Zeroed because open-file-description locks require l_pid to be 0.
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kMarkBase + m;
    fl.l_len = 1;
    return fl;
}

bool marked_by_other(int fd, Mark m) {
    // Asks about a write lock, since that would clash with another open's read lock. The query
    // takes no lock, and marks of this same descriptor don't count.
    struct flock fl = mark_range(F_WRLCK, m);
    return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

bool set_mark(int fd, Mark m) {
    // Read locks, so several opens can hold the same mark together. They need a readable
    // descriptor, which is one reason writers open with O_RDWR.
    struct flock fl = mark_range(F_RDLCK, m);
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

Error open_error(int err, const fs::path& host) {
    switch (err) {
    // ENOENT covers two cases: with the parent directory present the file is missing, otherwise
    // the path is.
    case ENOENT: {
        std::error_code ec;
        return Error::with(fs::is_directory(host.parent_path(), ec) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND,
                           "no such file");
    }
    case ENOTDIR: return Error::with(ERROR_PATH_NOT_FOUND, "no such directory");
    case EEXIST: return Error::with(ERROR_FILE_EXISTS, "file exists");
    case ETXTBSY: return Error::with(ERROR_SHARING_VIOLATION, "file in use");
    default: return Error::with(ERROR_ACCESS_DENIED, "cannot open file");
    }
}

// Opens `host`, below `root` when given: the whole path resolved beneath
// it by the kernel, or, where openat2 is missing, one name at a time with
// no link followed.
int open_descriptor(const fs::path* root, const fs::path& host, int flags) {
    if (!root)
        return ::open(host.c_str(), flags, 0600);
    const fs::path below = host.lexically_relative(*root);
    if (below.empty() || *below.begin() == "..") {
        errno = EXDEV;
        return -1;
    }
    UniqueFd dir(::open(root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return -1;
    open_how how{};
    how.flags = uint64_t(flags);
    how.mode = (flags & O_CREAT) ? 0600 : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, dir.get(), below.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS)
        return int(fd);
    std::vector<std::string> names;
    for (const fs::path& part : below)
        if (part != ".")
            names.push_back(part.string());
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        if (names[i] == "..") {
            errno = EXDEV;
            return -1;
        }
        dir.reset(::openat(dir.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir)
            return -1;
    }
    if (names.empty() || names.back() == "..") {
        errno = EXDEV;
        return -1;
    }
    return ::openat(dir.get(), names.back().c_str(), flags | O_NOFOLLOW, 0600);
}

} // namespace

bool image_in_use(uint64_t device, uint64_t inode) {
    char want_dev[32];
    // Written the way the maps files write a device: major 8 and minor 1 become "08:01".
    std::snprintf(want_dev, sizeof want_dev, "%02x:%02x", major(device), minor(device));
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (dirent* e = ::readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0])))
            continue;
        // A maps file that can't be opened yields no lines, so that process counts as not using
        // the file.
        std::ifstream maps(std::string("/proc/") + e->d_name + "/maps");
        std::string line;
        while (!found && std::getline(maps, line)) {
            // address perms offset dev inode path
            char dev[32];
            unsigned long long ino = 0;
            // Inode numbers repeat across devices, so both have to match. The 31 leaves room for
            // the terminator in dev.
            if (std::sscanf(line.c_str(), "%*s %*s %*s %31s %llu", dev, &ino) == 2 && ino == inode &&
                std::string_view(dev) == want_dev)
                found = true;
        }
        if (found)
            break;
    }
    ::closedir(proc);
    return found;
}

SharedFile::~SharedFile() {
    if (m_fd >= 0)
        ::close(m_fd); // drops this open's marks
}

Result<SharedFile> SharedFile::open(const fs::path& host, uint32_t desired_access, uint32_t share_mode,
                                    Creation creation) {
    return open_at(nullptr, host, desired_access, share_mode, creation);
}

Result<SharedFile> SharedFile::open_beneath(const fs::path& root, const fs::path& host, uint32_t desired_access,
                                            uint32_t share_mode, Creation creation) {
    return open_at(&root, host, desired_access, share_mode, creation);
}

Result<SharedFile> SharedFile::open_at(const fs::path* root, const fs::path& host, uint32_t desired_access,
                                       uint32_t share_mode, Creation creation) {
    const bool reads = desired_access & access::kRead;
    const bool writes = desired_access & access::kWrite;
    if (creation == Creation::TruncateExisting && !writes)
        return Error::with(ERROR_INVALID_PARAMETER, "truncating needs write access");
    int flags = (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    if (creation == Creation::CreateNew)
        flags |= O_CREAT | O_EXCL;
    else if (creation == Creation::CreateAlways || creation == Creation::OpenAlways)
        flags |= O_CREAT;
    int fd = open_descriptor(root, host, flags);
    if (fd < 0)
        return open_error(errno, host);
    SharedFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return open_error(errno, host);
    if (S_ISDIR(st.st_mode))
        return Error::with(ERROR_ACCESS_DENIED, "a directory");

    // Check and mark as one step for every opener of this inode.
    Result<files::FileLock> guard = files::FileLock::exclusive(
        fs::path("/inode") / (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)));
    if (!guard)
        return Error::with(ERROR_ACCESS_DENIED, guard.error().describe());
    const bool shares_read = share_mode & share::kRead;
    const bool shares_write = share_mode & share::kWrite;
    bool conflict = (reads && marked_by_other(fd, RefusesRead)) || (writes && marked_by_other(fd, RefusesWrite)) ||
                    (!shares_read && marked_by_other(fd, Reads)) || (!shares_write && marked_by_other(fd, Writes));
    // A running image reads itself and refuses writers. Programs and
    // libraries are executable files; others are not looked for.
    if (!conflict && (writes || !shares_read) && (st.st_mode & 0111))
        conflict = image_in_use(st.st_dev, st.st_ino);
    if (conflict)
        return Error::with(ERROR_SHARING_VIOLATION, "file in use");
    if ((reads && !set_mark(fd, Reads)) || (writes && !set_mark(fd, Writes)) ||
        (!shares_read && !set_mark(fd, RefusesRead)) || (!shares_write && !set_mark(fd, RefusesWrite)))
        return Error::with(ERROR_ACCESS_DENIED, "cannot mark the open");
    if ((creation == Creation::CreateAlways || creation == Creation::TruncateExisting) && ::ftruncate(fd, 0) != 0)
        return open_error(errno, host);
    return file;
}

} // namespace qvr::files
