#pragma once
// Events, named (machine-wide) and unnamed.
//
// A manual-reset event stays set until reset and releases every waiter. An
// auto-reset event releases one waiter and is cleared by that wait; setting an
// auto-reset event that is already set counts once.

#include "platform/kernel/Handle.h"

namespace qvr::kernel {

enum class Reset { Auto, Manual };
enum class InitialState { Clear, Set };

// Creates the event, or opens it when one of that name exists (the reset mode
// and initial state are then those of the existing event).
Result<Created> create_event(std::string_view name, Reset reset, InitialState initial_state);

// Opens an existing named event; ENOENT when no handle to it is open anywhere.
Result<Handle> open_event(std::string_view name);

Result<void> set_event(Handle event);
Result<void> reset_event(Handle event);

} // namespace qvr::kernel
