#pragma once
// Finding and freeing the window slots of the shared tables. The caller
// holds the table lock.

#include "platform/user/SharedTables.h"
#include "platform/user/Types.h"

namespace qvr::user {

// The live window named by hwnd, or null (also when its owner has died).
WindowSlot* find_window(Tables& t, HWND hwnd);

// Frees a window slot: its timers stop, its posted messages are dropped.
void free_window(Tables& t, WindowSlot& w);

} // namespace qvr::user
