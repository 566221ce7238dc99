#pragma once
// BoundedLog: a log file that one process appends to, kept bounded. Once a
// text would take the file past its limit, the file becomes "<file>.1"
// (replacing the one before) and a new one begins, so the two together
// never hold much more than twice the limit. Appends from several threads
// are whole and in order; a log that could not be opened drops what it is
// given.

#include "platform/base/UniqueFd.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace qvr {

class BoundedLog {
public:
    static constexpr uint64_t kDefaultLimit = 1u << 20;

    BoundedLog() = default;
    BoundedLog(const BoundedLog&) = delete;
    BoundedLog& operator=(const BoundedLog&) = delete;

    // Opens (or creates, private to its user) the log at `path`; a second
    // open of an open log does nothing.
    void open(const std::filesystem::path& path, uint64_t limit = kDefaultLimit) {
        std::lock_guard lock(m_mutex);
        if (m_fd)
            return;
        m_path = path;
        m_limit = limit;
        reopen();
    }
    bool is_open() {
        std::lock_guard lock(m_mutex);
        return m_fd.valid();
    }

    void append(std::string_view text) {
        std::lock_guard lock(m_mutex);
        if (!m_fd || text.empty())
            return;
        if (m_size > 0 && m_size + text.size() > m_limit) {
            const std::filesystem::path older = m_path.string() + ".1";
            if (std::rename(m_path.c_str(), older.c_str()) == 0)
                reopen();
        }
        if (::write(m_fd.get(), text.data(), text.size()) > 0)
            m_size += text.size();
    }

private:
    void reopen() {
        m_fd.reset(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
        struct stat st {};
        m_size = m_fd && ::fstat(m_fd.get(), &st) == 0 ? uint64_t(st.st_size) : 0;
    }

    std::mutex m_mutex;
    std::filesystem::path m_path;
    uint64_t m_limit = kDefaultLimit;
    uint64_t m_size = 0;
    UniqueFd m_fd;
};

// Appends to a log that every process of the machine writes (the process
// log, the debug output): opened for each text, its folder made when
// missing; once the text would take the file past `limit` it becomes
// "<file>.1" first, as a BoundedLog does.
inline void append_to_shared_log(const std::filesystem::path& path, std::string_view text,
                                 uint64_t limit = BoundedLog::kDefaultLimit) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > 0 && size + text.size() > limit)
        std::filesystem::rename(path, path.string() + ".1", ec);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd)
        (void)!::write(fd.get(), text.data(), text.size());
}

} // namespace qvr
