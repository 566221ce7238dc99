/*
 * Closes handles and reports their kind, joining the process's own handle table to the references
 * kept in the shared segment.
 */
#include "platform/kernel/Handle.h"

#include "platform/kernel/HandleTable.h"
#include "platform/kernel/Objects.h"

namespace qvr::kernel {

Result<void> close_handle(Handle handle) {
    QVR_TRY_ASSIGN(auto header, segment::attach());
    QVR_TRY_ASSIGN(auto process, segment::self_process());
    // Of several threads closing one handle, just one gets the entry, so its reference is dropped
    // once.
    QVR_TRY_ASSIGN(auto entry, handles::remove(handle));
    segment::Header& h = *header;
    segment::TableLock guard(h);
    segment::drop_ref(h, entry.object, process);
    segment::reap_dead_processes(h);
    return {};
}

Result<ObjectKind> handle_kind(Handle handle) {
    QVR_TRY_ASSIGN(auto entry, handles::lookup(handle));
    return entry.kind;
}

} // namespace qvr::kernel
