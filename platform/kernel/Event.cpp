/*
 * An event is one futex word, o.state, holding 1 while set and 0 while clear, in a shared object
 * that its handles resolve to. Creation fills in that word and the reset mode; set_event raises
 * the word and wakes sleepers, reset_event lowers it. The manual flag is only stored here and
 * makes no difference to set_event or reset_event.
 */
#include "platform/kernel/Event.h"

#include "platform/kernel/Futex.h"
#include "platform/kernel/Objects.h"

namespace qvr::kernel {

Result<Created> create_event(std::string_view name, Reset reset, InitialState initial_state) {
    auto opened = objects::create_or_open(ObjectKind::Event, name,
                                          [&](segment::Header&, segment::Object& o, uint32_t) -> Result<void> {
                                              o.manual = reset == Reset::Manual;
                                              o.state.store(initial_state == InitialState::Set);
                                              return {};
                                          });
    if (!opened)
        return opened.error();
    return Created{opened->handle, opened->already_existed};
}

Result<Handle> open_event(std::string_view name) {
    QVR_TRY_ASSIGN(auto opened, objects::open_existing(ObjectKind::Event, name));
    return opened.handle;
}

Result<void> set_event(Handle event) {
    QVR_TRY_ASSIGN(auto object, objects::resolve(event, ObjectKind::Event));
    segment::Object& o = *object;
    // Every sleeper wakes and re-checks: one of several waiting for any of
    // a list may take another object instead, so waking one could be lost.
    if (o.state.exchange(1) == 0 && o.waiters.load() != 0)
        futex::wake_all(&o.state);
    return {};
}

Result<void> reset_event(Handle event) {
    QVR_TRY_ASSIGN(auto object, objects::resolve(event, ObjectKind::Event));
    object->state.store(0);
    return {};
}

} // namespace qvr::kernel
