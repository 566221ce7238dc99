/*
 * Keeps three things in step for a mapping: its arena range, a POSIX shared-memory object with the
 * bytes, and the references held in the shared segment. create_file_mapping makes the range and
 * the object, map_view maps the object over the reserved range, and commit and decommit add or
 * remove its pages through the descriptor saved in the View. Views are counted per process under
 * views().lock; map_view and unmap_view take the table lock second, inside it.
 */
#include "platform/kernel/FileMapping.h"

#include "platform/base/UniqueFd.h"
#include "platform/kernel/HandleTable.h"
#include "platform/kernel/Objects.h"
#include "platform/machine/Machine.h"

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace qvr::kernel {
namespace {

// The shared-memory object behind a mapping; the generation keeps a new
// mapping in a reused slot apart from the old one.
std::string storage_name(uint32_t index, uint32_t generation) {
    return machine::shm_name("map", std::to_string(index) + "." + std::to_string(generation));
}

// The views of this process, by base. All views of one mapping in a process
// share one reference to it.
struct View {
    uint32_t object = 0;
    uint32_t size = 0;
    // Owned by the view and open until the last unmap_view, since commit and decommit call
    // fallocate on it.
    int fd = -1;
    uint32_t count = 0;
};

struct Views {
    std::mutex lock;
    std::map<uint32_t, View> by_base;
};

Views& views() {
    static Views* v = new Views;
    return *v;
}

// The view holding [address, address + size); views().lock held.
Result<std::pair<uint32_t, View*>> view_of(void* address, uint32_t size) {
    const uint32_t a = address32(address);
    if (a == 0 || a % kCommitGranularity != 0 || size == 0 || size % kCommitGranularity != 0)
        return Error::with(EINVAL, "commit range must be whole 64 KB steps in the arena");
    auto& by_base = views().by_base;
    auto it = by_base.upper_bound(a);
    if (it == by_base.begin())
        return Error::with(EINVAL, "address outside every view");
    // upper_bound gave the first base above a, so only the view before it can hold a: with bases
    // 0x20100000 and 0x20300000, a = 0x20210000 steps back to the first, at offset 0x110000.
    --it;
    // 64 bits wide so that a huge size can't wrap the sum below: 0x10000 + 0xFFFF0000 would be 0
    // in 32 bits and pass.
    const uint64_t offset = a - it->first;
    if (offset + size > it->second.size)
        return Error::with(EINVAL, "range outside the view");
    return std::pair{static_cast<uint32_t>(offset), &it->second};
}

// QVR_FAIL_COMMIT=k: the k-th commit of this process fails.
bool commit_should_fail() {
    static const long fail_at = [] {
        const char* v = std::getenv("QVR_FAIL_COMMIT");
        return v ? std::strtol(v, nullptr, 10) : 0L;
    }();
    static std::atomic<long> commits{0};
    return fail_at > 0 && ++commits == fail_at;
}

// MAP_FIXED swaps the view for reserved pages in one call, leaving no gap in which another mmap
// could take the range.
void unmap_range(uint32_t base, uint32_t size) {
    ::mmap(from_address32(base), size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
}

} // namespace

void segment::release_mapping_storage(Header& h, Object& o, uint32_t index) {
    // Base 0 means there is no storage to release, which also makes a second call a no-op.
    if (o.base == 0)
        return;
    free_range(h, o.base, o.size);
    ::shm_unlink(storage_name(index, o.generation).c_str());
    o.base = 0;
}

Result<Created> create_file_mapping(std::string_view name, uint32_t reserve_size) {
    if (reserve_size == 0)
        return Error::with(EINVAL, "file mapping of size 0");
    // Must come before the rounding: near 2^32 the addition there would wrap and turn a huge size
    // into a tiny one.
    if (reserve_size > kArenaEnd - kArenaBase - segment::kSegmentSize)
        return Error::with(ENOMEM, "file mapping larger than the arena");
    const uint32_t size = (reserve_size + kCommitGranularity - 1) & ~(kCommitGranularity - 1);
    auto opened = objects::create_or_open(
        ObjectKind::FileMapping, name, [&](segment::Header& h, segment::Object& o, uint32_t index) -> Result<void> {
            QVR_TRY_ASSIGN(auto base, segment::allocate_range(h, size));
            const std::string storage = storage_name(index, o.generation);
            const UniqueFd fd(::shm_open(storage.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            // ftruncate sets the length without allocating pages; commit does that. A failure here
            // gives back the range and the name, and o.base and o.size have not been set yet.
            if (!fd || ::ftruncate(fd.get(), size) != 0) {
                Error e = Error::from_errno("create mapping storage");
                if (fd)
                    ::shm_unlink(storage.c_str());
                segment::free_range(h, base, size);
                return e;
            }
            o.base = base;
            o.size = size;
            return {};
        });
    if (!opened)
        return opened.error();
    return Created{opened->handle, opened->already_existed};
}

Result<Handle> open_file_mapping(std::string_view name) {
    QVR_TRY_ASSIGN(auto opened, objects::open_existing(ObjectKind::FileMapping, name));
    return opened.handle;
}

Result<void*> map_view(Handle mapping) {
    QVR_TRY_ASSIGN(auto object, handles::lookup(mapping, ObjectKind::FileMapping));
    auto header = segment::attach();
    auto self = segment::self_process();
    if (!header || !self)
        return !header ? header.error() : self.error();
    segment::Header& h = *header.value();
    segment::Object& o = h.objects[object];
    std::lock_guard g(views().lock);
    // A repeated view only raises the local count: the process holds one reference for the
    // mapping's views, however many it takes.
    if (auto it = views().by_base.find(o.base); it != views().by_base.end()) {
        ++it->second.count;
        return from_address32(o.base);
    }
    UniqueFd fd(::shm_open(storage_name(object, o.generation).c_str(), O_RDWR | O_CLOEXEC, 0));
    if (!fd)
        return Error::from_errno("open mapping storage");
    void* p = ::mmap(from_address32(o.base), o.size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd.get(), 0);
    if (p == MAP_FAILED)
        return Error::from_errno("map view");
    {
        segment::TableLock guard(h);
        // Without a reference the view can't stay: the range goes back to reserved, and fd closes
        // itself on return.
        if (auto r = segment::add_ref(h, object, self.value()); !r) {
            unmap_range(o.base, o.size);
            return r.error();
        }
    }
    views().by_base[o.base] = View{object, o.size, fd.release(), 1};
    return p;
}

Result<void> unmap_view(void* base) {
    auto header = segment::attach();
    auto self = segment::self_process();
    if (!header || !self)
        return !header ? header.error() : self.error();
    std::lock_guard g(views().lock);
    auto it = views().by_base.find(address32(base));
    if (it == views().by_base.end())
        return Error::with(EINVAL, "no view at that address");
    if (--it->second.count > 0)
        return {};
    const View v = it->second;
    views().by_base.erase(it);
    // Unmapped before the reference is dropped, because the last drop can free the range for
    // another mapping.
    unmap_range(address32(base), v.size);
    ::close(v.fd);
    segment::Header& h = *header.value();
    segment::TableLock guard(h);
    segment::drop_ref(h, v.object, self.value());
    segment::reap_dead_processes(h);
    return {};
}

Result<void> commit(void* address, uint32_t size) {
    std::lock_guard g(views().lock);
    QVR_TRY_ASSIGN(auto place, view_of(address, size));
    if (commit_should_fail())
        return Error::with(ENOSPC, "commit (failure injected by QVR_FAIL_COMMIT)");
    // Mode 0 allocates the missing pages now and leaves present ones alone, so committing twice
    // keeps the contents.
    if (::fallocate(place.second->fd, 0, place.first, size) != 0)
        return Error::from_errno("commit");
    return {};
}

Result<void> decommit(void* address, uint32_t size) {
    std::lock_guard g(views().lock);
    QVR_TRY_ASSIGN(auto place, view_of(address, size));
    // The hole is made in the shared object itself, so every process's view loses these pages.
    // PUNCH_HOLE is accepted only together with KEEP_SIZE.
    if (::fallocate(place.second->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, place.first, size) != 0)
        return Error::from_errno("decommit");
    return {};
}

Result<uint32_t> mapping_size(Handle mapping) {
    QVR_TRY_ASSIGN(auto object, objects::resolve(mapping, ObjectKind::FileMapping));
    return object->size;
}

} // namespace qvr::kernel
