// The exchange lives in one mapping; its robust mutex survives a holder that
// dies, and every length read from it is bounded by its slot before use.

#include "platform/shell/DdeExchange.h"

#include "platform/kernel/FileMapping.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <strings.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace qvr::shell::dde {
namespace {

constexpr uint32_t kMagic = 0x44444531; // "DDE1"

struct AtomSlot {
    uint32_t refs;
    char name[256];
};

struct BlockSlot {
    uint32_t used;
    uint32_t owner; // process id of the one that is to free it
    uint16_t flags;
    uint16_t format;
    uint32_t size;
    char data[kBlockData];
};

struct Exchange {
    std::atomic<uint32_t> ready;
    uint32_t magic;
    pthread_mutex_t lock;
    AtomSlot atoms[kMaxAtoms];
    BlockSlot blocks[kMaxBlocks];
};

constexpr uint32_t kMappingSize =
    (sizeof(Exchange) + kernel::kCommitGranularity - 1) / kernel::kCommitGranularity * kernel::kCommitGranularity;

Exchange* exchange() {
    static Exchange* e = []() -> Exchange* {
        auto made = kernel::create_file_mapping("QvrDdeExchange", kMappingSize);
        if (!made)
            return nullptr;
        auto view = kernel::map_view(made->handle);
        if (!view || !kernel::commit(*view, kMappingSize))
            return nullptr;
        auto* x = static_cast<Exchange*>(*view);
        if (made->created()) {
            pthread_mutexattr_t attr;
            pthread_mutexattr_init(&attr);
            pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
            pthread_mutex_init(&x->lock, &attr);
            pthread_mutexattr_destroy(&attr);
            x->magic = kMagic;
            x->ready.store(1, std::memory_order_release);
        }
        // The mapping and its view stay for the life of the process.
        for (int i = 0; i < 10000 && x->ready.load(std::memory_order_acquire) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        return x->ready.load() ? x : nullptr;
    }();
    return e;
}

class Locked {
public:
    explicit Locked(Exchange* x) : m_x(x) {
        if (m_x && pthread_mutex_lock(&m_x->lock) == EOWNERDEAD)
            pthread_mutex_consistent(&m_x->lock);
    }
    ~Locked() {
        if (m_x)
            pthread_mutex_unlock(&m_x->lock);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    Exchange* m_x;
};

bool process_gone(uint32_t pid) { return pid == 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH); }

uint32_t find_atom_slot(Exchange& x, std::string_view name) {
    for (uint32_t i = 0; i < kMaxAtoms; ++i)
        if (x.atoms[i].refs && std::strlen(x.atoms[i].name) == name.size() &&
            strncasecmp(x.atoms[i].name, name.data(), name.size()) == 0)
            return i;
    return kMaxAtoms;
}

} // namespace

uint16_t add_atom(std::string_view name) {
    Exchange* x = exchange();
    if (!x || name.empty() || name.size() > 255)
        return 0;
    Locked lock(x);
    uint32_t slot = find_atom_slot(*x, name);
    if (slot == kMaxAtoms) {
        for (slot = 0; slot < kMaxAtoms && x->atoms[slot].refs; ++slot) {
        }
        if (slot == kMaxAtoms)
            return 0;
        std::memcpy(x->atoms[slot].name, name.data(), name.size());
        x->atoms[slot].name[name.size()] = 0;
    }
    ++x->atoms[slot].refs;
    return static_cast<uint16_t>(0xC000 + slot);
}

uint16_t find_atom(std::string_view name) {
    Exchange* x = exchange();
    if (!x || name.empty() || name.size() > 255)
        return 0;
    Locked lock(x);
    const uint32_t slot = find_atom_slot(*x, name);
    return slot == kMaxAtoms ? 0 : static_cast<uint16_t>(0xC000 + slot);
}

std::string atom_name(uint16_t atom) {
    Exchange* x = exchange();
    if (!x || atom < 0xC000 || atom - 0xC000u >= kMaxAtoms)
        return {};
    Locked lock(x);
    const AtomSlot& a = x->atoms[atom - 0xC000];
    return a.refs ? std::string(a.name, strnlen(a.name, sizeof a.name)) : std::string();
}

void delete_atom(uint16_t atom) {
    Exchange* x = exchange();
    if (!x || atom < 0xC000 || atom - 0xC000u >= kMaxAtoms)
        return;
    Locked lock(x);
    AtomSlot& a = x->atoms[atom - 0xC000];
    if (a.refs)
        --a.refs;
}

uint16_t store_block(const Block& block, uint32_t holder) {
    Exchange* x = exchange();
    if (!x || block.data.size() > kBlockData)
        return 0;
    Locked lock(x);
    uint32_t slot = 0;
    while (slot < kMaxBlocks && x->blocks[slot].used)
        ++slot;
    if (slot == kMaxBlocks) {
        for (slot = 0; slot < kMaxBlocks && !process_gone(x->blocks[slot].owner); ++slot) {
        }
        if (slot == kMaxBlocks)
            return 0;
    }
    BlockSlot& b = x->blocks[slot];
    b.used = 1;
    b.owner = holder ? holder : static_cast<uint32_t>(::getpid());
    b.flags = block.flags;
    b.format = block.format;
    b.size = static_cast<uint32_t>(block.data.size());
    std::memcpy(b.data, block.data.data(), block.data.size());
    return static_cast<uint16_t>(slot + 1);
}

std::optional<Block> read_block(uint16_t handle) {
    Exchange* x = exchange();
    if (!x || handle == 0 || handle > kMaxBlocks)
        return std::nullopt;
    Locked lock(x);
    const BlockSlot& b = x->blocks[handle - 1];
    if (!b.used)
        return std::nullopt;
    return Block{b.flags, b.format, std::string(b.data, std::min<uint32_t>(b.size, kBlockData))};
}

void free_block(uint16_t handle) {
    Exchange* x = exchange();
    if (!x || handle == 0 || handle > kMaxBlocks)
        return;
    Locked lock(x);
    x->blocks[handle - 1].used = 0;
}

} // namespace qvr::shell::dde
