#pragma once
// The calling thread's message queue and the queue operations that the
// window and message calls share (window lookup and freeing are in
// WindowSlots.h). Functions taking `Tables&` expect the caller to hold the
// table lock.

#include "platform/user/SharedTables.h"
#include "platform/user/Types.h"

#include <optional>

namespace qvr::user {

// A queue slot together with the generation of its owner, so that a slot
// taken over by a later thread is not mistaken for the old one.
struct QueueRef {
    uint32_t index = kNoQueue;
    uint32_t generation = 0;
    bool operator==(const QueueRef&) const = default;
};

enum class Make { IfMissing, No };

// The calling thread's queue. With Make::IfMissing it is made on first use
// (and lives until the thread ends); nullopt when the tables cannot be mapped
// or every queue slot is taken, or with Make::No when it has none.
std::optional<QueueRef> my_queue(Make make = Make::IfMissing);

// Whether the queue still has its owner. A queue whose owner is found dead is
// reaped on the spot: its windows die, sends to it answer 0, its own sends are
// dropped.
bool queue_alive(Tables& t, QueueRef q);

// Wakes the owner of the queue when it waits, and marks a change for it.
void notify(QueueSlot& q);

// Appends to the queue; false when it is full.
bool enqueue(Tables& t, uint32_t queue, const PostedMessage& m);

// Removes the posted message at ring position `pos` (0 = oldest), keeping
// the order of the others.
void remove_posted(QueueSlot& q, uint32_t pos);

} // namespace qvr::user
