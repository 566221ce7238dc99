#include "shared_memory/SharedAreas.h"

#include "platform/kernel/FileMapping.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Wait.h"

#include <cstring>
#include <string>

namespace qvr::share {

namespace {

SharedAreas* g_process_areas = nullptr;

// The instance goes with this library's own finalisers, not with the exit
// handlers of C++ statics: libraries that stand on this one detach from those
// handlers, which can run after a static made here on first use is gone, and
// still unlock and free their blocks. Finalisers run after every exit handler,
// and a library's after those of the libraries that need it.
[[gnu::destructor]] void free_process_areas() {
    delete g_process_areas;
    g_process_areas = nullptr;
}

} // namespace

SharedAreas& SharedAreas::process() {
    static SharedAreas* const areas = g_process_areas = new SharedAreas;
    return *areas;
}

// Opened once per process, on first use, and kept for the process's life.
kernel::Handle SharedAreas::system_mutex() {
    static const kernel::Handle mutex = [] {
        auto m = kernel::create_mutex(kSystemMutexName, kernel::InitialOwner::No);
        return m ? m->handle : kernel::kNullHandle;
    }();
    return mutex;
}

SharedAreas::Opened SharedAreas::create(uint32_t reserved_size, const char* name, uint32_t flags) {
    if (!name || name[0] == '\0' || strnlen(name, kMaxAreaNameLength + 1) > kMaxAreaNameLength)
        return {};
    const std::string area_name(name);
    MutexHold system(system_mutex());
    if (!system.held())
        return {};

    auto mapping = kernel::create_file_mapping(area_name, reserved_size);
    if (!mapping)
        return {};
    auto view = kernel::map_view(mapping->handle);
    if (!view) {
        (void)kernel::close_handle(mapping->handle);
        return {};
    }
    auto mutex = kernel::create_mutex(std::string(kAreaMutexPrefix) + area_name, kernel::InitialOwner::No);
    const auto undo = [&] {
        if (mutex)
            (void)kernel::close_handle(mutex->handle);
        (void)kernel::unmap_view(*view);
        (void)kernel::close_handle(mapping->handle);
    };
    if (!mutex) {
        undo();
        return {};
    }

    const uint32_t base = address_of(*view);
    if (mapping->created()) {
        // Only the creator writes the header, under both mutexes; a creator
        // that fails lets go of everything, so the mapping ends with it and
        // no opener ever finds a half-made area.
        MutexHold area(mutex->handle);
        const bool made = area.held() && kernel::commit(*view, kPageSize).ok() &&
                          AreaHeap::format(*at<SharedAreaHeader>(base), reserved_size, flags);
        if (!made) {
            undo();
            return {};
        }
    }
    m_table.add({base, mapping->handle, mutex->handle});
    return {base, mapping->created()};
}

void SharedAreas::release(uint32_t base) {
    MutexHold system(system_mutex());
    const auto entry = m_table.remove(base);
    if (!entry)
        return;
    {
        MutexHold area(entry->mutex);
        (void)kernel::unmap_view(at(base));
        (void)kernel::close_handle(entry->mapping);
    }
    (void)kernel::close_handle(entry->mutex);
}

MutexHold::MutexHold(kernel::Handle mutex) : m_mutex(mutex) {
    if (mutex == kernel::kNullHandle)
        return;
    auto w = kernel::wait_for_single(mutex, kernel::kInfinite);
    m_held = w.ok() && w->status != kernel::WaitStatus::TimedOut;
}

MutexHold::~MutexHold() {
    if (m_held)
        (void)kernel::release_mutex(m_mutex);
}

bool KernelPages::commit(uint32_t page) {
    return kernel::commit(at(page), kPageSize).ok();
}
void KernelPages::decommit(uint32_t page) {
    (void)kernel::decommit(at(page), kPageSize);
}

} // namespace qvr::share
