#pragma once
// Between the loader and the module registrations: the registrations that
// one LoadLibraryA brings in are collected, not attached at once, so the
// loader can attach them after the whole load and undo it when one fails.

#include <vector>

namespace qvr::modules {

class ModuleRegistration;

// Start collecting on this thread (nests).
void begin_load_batch();
// Stop collecting; the registrations in dependency order.
std::vector<ModuleRegistration*> end_load_batch();

} // namespace qvr::modules
