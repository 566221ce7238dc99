#include "platform/kernel/Handle.h"

#include "platform/kernel/HandleTable.h"
#include "platform/kernel/Objects.h"

namespace qvr::kernel {

Result<void> close_handle(Handle handle) {
    auto header = segment::attach();
    if (!header)
        return header.error();
    auto process = segment::self_process();
    if (!process)
        return process.error();
    auto entry = handles::remove(handle);
    if (!entry)
        return entry.error();
    segment::Header& h = *header.value();
    segment::TableLock guard(h);
    segment::drop_ref(h, entry->object, process.value());
    segment::reap_dead_processes(h);
    return {};
}

Result<ObjectKind> handle_kind(Handle handle) {
    auto entry = handles::lookup(handle);
    if (!entry)
        return entry.error();
    return entry->kind;
}

} // namespace qvr::kernel
