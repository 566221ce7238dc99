/*
 * Keeps a fixed table of paths that a signal handler can go through without locks or memory
 * allocation. A TemporaryPath claims a slot when it is made and frees it when its path is removed
 * or kept; on_signal deletes what is still registered. A slot's atomic state goes from kFree
 * through kWriting to kUsed and back, and its path counts only while it is kUsed.
 */
#include "host/jobwriter/TemporaryFiles.h"

#include <array>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace qvr::jobwriter {
namespace {

enum SlotState : int { kFree, kWriting, kUsed };
struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX] = {};
};
std::array<Slot, kMaxTemporaryPaths> g_slots;
std::atomic<pid_t> g_child{0};
std::atomic<bool> g_installed{false};

// Removes a file, or a folder and the files in it (Ghostscript's folder has
// no folders of its own), with calls that are safe in a signal handler.
void remove_path(const char* path) {
    // Linux answers EISDIR for a folder; after any other error nothing more is tried.
    if (::unlink(path) == 0 || errno != EISDIR)
        return;
    const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        alignas(8) char buffer[4096];
        for (;;) {
            // The system call is made directly because opendir allocates memory, which a signal
            // handler must not do. Entries differ in length, and d_reclen leads to the next.
            const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                    ::unlinkat(dir, name, 0);
            }
        }
        ::close(dir);
    }
    ::rmdir(path);
}

void on_signal(int signal) {
    // The child goes first so that it stops adding files to a folder being emptied. Zero must not
    // reach kill, where it means the program's own process group.
    if (const pid_t child = g_child.load(); child > 0)
        ::kill(child, SIGKILL);
    for (auto& slot : g_slots)
        if (slot.state.load(std::memory_order_acquire) == kUsed)
            remove_path(slot.path);
    // The signal is blocked while its handler runs, so the raised one acts, by default action,
    // once the handler returns.
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace

void remove_temporary_files_on_signals() {
    if (g_installed.exchange(true))
        return;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // Each of the three waits while the handler serves another, so a second signal cannot
    // interrupt the removal.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, signal);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

TemporaryPath::TemporaryPath(std::filesystem::path path) : m_path(std::move(path)) {
    const std::string& text = m_path.native();
    // Without a slot m_slot stays -1: the destructor still removes the path, but the handler does
    // not know it.
    if (text.size() >= PATH_MAX)
        return;
    for (int i = 0; i < kMaxTemporaryPaths; ++i) {
        Slot& slot = g_slots[size_t(i)];
        int expected = kFree;
        // The handler passes over a slot while its path is written.
        if (slot.state.compare_exchange_strong(expected, kWriting)) {
            std::memcpy(slot.path, text.c_str(), text.size() + 1);
            // The release pairs with the handler's acquire: whoever sees kUsed also sees the whole
            // path.
            slot.state.store(kUsed, std::memory_order_release);
            m_slot = i;
            return;
        }
    }
}

// The slot goes along with the path, so the registry is untouched and the emptied source removes
// nothing.
TemporaryPath::TemporaryPath(TemporaryPath&& other) noexcept
    : m_path(std::exchange(other.m_path, {})), m_slot(std::exchange(other.m_slot, -1)) {}

TemporaryPath& TemporaryPath::operator=(TemporaryPath&& other) noexcept {
    if (this != &other) {
        remove();
        m_path = std::exchange(other.m_path, {});
        m_slot = std::exchange(other.m_slot, -1);
    }
    return *this;
}

TemporaryPath::~TemporaryPath() {
    remove();
}

void TemporaryPath::remove() {
    if (m_path.empty())
        return;
    forget();
    std::error_code ec;
    // A failure goes into `ec` and is dropped, as the destructor also comes through here.
    std::filesystem::remove_all(m_path, ec);
    m_path.clear();
}

void TemporaryPath::keep() {
    forget();
    m_path.clear();
}

void TemporaryPath::forget() {
    if (m_slot < 0)
        return;
    g_slots[size_t(m_slot)].state.store(kFree, std::memory_order_release);
    m_slot = -1;
}

void set_child_to_kill(pid_t child) {
    g_child.store(child);
}

} // namespace qvr::jobwriter
