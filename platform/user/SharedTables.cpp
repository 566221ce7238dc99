/*
 * Maps one shared-memory object as the tables and supplies the lock and futex calls through which
 * processes work together on it. The process that creates the object sizes it, writes the version
 * and the lock, and stores the magic number last; any other process opens it and waits for that
 * number before it uses the rest. tables() does this once per process and keeps the outcome, and
 * TableLock then holds the lock inside the mapping for a scope.
 */
#include "platform/user/SharedTables.h"

#include "platform/machine/Machine.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qvr::user {
namespace {

// Waits (bounded) until the creator of the object has sized it and set up
// the lock; a creator that died half-way leaves it unusable, which we report.
Tables* wait_until_ready(int fd) {
    // Both loops count with the same i, so the waits share one budget of 5000 sleeps of 1 ms: if
    // sizing took 2000 rounds, 3000 remain for the lock.
    for (int i = 0; i < 5000; ++i) {
        struct stat st{};
        // Touching a mapped page beyond the object's end raises SIGBUS, so the size must be right
        // before the mapping is used.
        if (::fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= sizeof(Tables)) {
            void* p = ::mmap(nullptr, sizeof(Tables), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED)
                return nullptr;
            auto* t = static_cast<Tables*>(p);
            for (; i < 5000; ++i) {
                // This acquire load pairs with the creator's release store: whoever sees the magic
                // number also sees the finished version and lock.
                if (t->ready.load(std::memory_order_acquire) == kTablesMagic)
                    return t->version == kTablesVersion ? t : nullptr;
                ::usleep(1000);
            }
            return nullptr;
        }
        ::usleep(1000);
    }
    return nullptr;
}

Tables* map_tables() {
    const std::string name = machine::shm_name("user", "tables");
    // O_EXCL lets only one process become the creator; the others get EEXIST and open the existing
    // object below.
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        if (::ftruncate(fd, sizeof(Tables)) != 0) {
            std::fprintf(stderr, "qvr user: cannot size %s: %s\n", name.c_str(), std::strerror(errno));
            ::close(fd);
            ::shm_unlink(name.c_str());
            return nullptr;
        }
        void* p = ::mmap(nullptr, sizeof(Tables), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (p == MAP_FAILED)
            return nullptr;
        // The object is zero-filled, which is every slot's free state.
        auto* t = static_cast<Tables*>(p);
        t->version = kTablesVersion;
        init_robust_mutex(&t->lock);
        t->ready.store(kTablesMagic, std::memory_order_release);
        return t;
    }
    if (errno != EEXIST)
        return nullptr;
    fd = ::shm_open(name.c_str(), O_RDWR, 0600);
    if (fd < 0)
        return nullptr;
    Tables* t = wait_until_ready(fd);
    ::close(fd);
    return t;
}

} // namespace

void init_robust_mutex(pthread_mutex_t* m) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
}

Tables* tables() {
    // The initialiser runs once even when threads race here. A null outcome is kept too, so a
    // failed mapping is not tried again.
    static Tables* const mapped = [] {
        Tables* t = map_tables();
        if (!t)
            std::fprintf(stderr, "qvr user: the machine's window tables cannot be mapped\n");
        return t;
    }();
    return mapped;
}

TableLock::TableLock() : m_tables(tables()) {
    assert(m_tables);
    int rc = pthread_mutex_lock(&m_tables->lock);
    // A process died holding the lock: its half-done change is left as it
    // stands (every step leaves the tables usable) and the lock goes on.
    if (rc == EOWNERDEAD)
        pthread_mutex_consistent(&m_tables->lock);
}

TableLock::~TableLock() { pthread_mutex_unlock(&m_tables->lock); }

void wait_on(std::atomic<uint32_t>& word, uint32_t expected, std::optional<std::chrono::nanoseconds> timeout) {
    timespec ts{};
    timespec* tsp = nullptr;
    if (timeout) {
        // The kernel rejects a negative time, so it becomes 0. 1500000000 ns splits into 1 s and
        // 500000000 ns.
        const int64_t ns = std::max<int64_t>(timeout->count(), 0);
        ts.tv_sec = ns / 1000000000;
        ts.tv_nsec = ns % 1000000000;
        tsp = &ts;
    }
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT, expected, tsp, nullptr, 0);
}

void wake_all(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace qvr::user
