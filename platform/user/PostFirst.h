#pragma once
// Posting a message that the window's thread takes next, before what is
// already queued: the character a key translates to follows its key at
// once, as it does on the original platform.

#include "platform/user/Types.h"

namespace qvr::user {

// As PostMessage, at the front of the queue. False when hwnd is no window
// or its queue is full.
bool post_message_first(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

} // namespace qvr::user
