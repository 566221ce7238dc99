/*
 * Keeps one process-wide log file behind a mutex and appends each message with a single write.
 * Until open_host_log has succeeded, host_log drops its lines; after that, further opens change
 * nothing.
 */
#include "platform/vxd/host/HostLog.h"

#include "platform/base/UniqueFd.h"

#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qvr::vxd::host {
namespace {

struct Log {
    std::mutex mutex;
    std::filesystem::path path;
    uint64_t limit = kHostLogLimit;
    uint64_t size = 0;
    UniqueFd fd;

    void open() {
        fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
        struct stat st {};
        // Counts what an earlier run left in the file, so the limit holds across restarts.
        size = fd && ::fstat(fd.get(), &st) == 0 ? uint64_t(st.st_size) : 0;
    }
};

Log& the_log() {
    static Log log;
    return log;
}

} // namespace

void open_host_log(const std::filesystem::path& path, uint64_t limit) {
    Log& log = the_log();
    std::lock_guard lock(log.mutex);
    if (log.fd)
        return;
    log.path = path;
    log.limit = limit;
    log.open();
}

void host_log(std::string_view line) {
    Log& log = the_log();
    std::lock_guard lock(log.mutex);
    if (!log.fd)
        return;
    std::string text = "qvrkernelhost[" + std::to_string(::getpid()) + "]: ";
    text.append(line);
    text.push_back('\n');
    // With a limit of 1000, a size of 950 and a 60-byte line, the file is renamed first. An empty
    // log takes even an overlong line whole.
    if (log.size > 0 && log.size + text.size() > log.limit) {
        const std::filesystem::path older = log.path.string() + ".1";
        // The descriptor follows the renamed file, so the path must be opened again; if the rename
        // fails, lines go on into the same file.
        if (std::rename(log.path.c_str(), older.c_str()) == 0)
            log.open();
    }
    if (::write(log.fd.get(), text.data(), text.size()) > 0)
        log.size += text.size();
}

} // namespace qvr::vxd::host
