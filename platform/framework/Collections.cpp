// The framework's list of pointers.

#include "platform/framework/Collections.h"

// A doubly linked list in which a position is the node's own address, so inserting or removing
// other nodes leaves it valid. Both adds go through insert and both kinds of removal through
// RemoveAt, which keep the head, the tail and the count in step.
struct PositionNode {
    PositionNode* prev;
    PositionNode* next;
    void* data;
};

POSITION CPtrList::insert(POSITION before, void* p) {
    // A null `before` means the end: the old tail becomes the new node's predecessor. In an empty
    // list both neighbours are null, so head and tail both become this node.
    auto* node = new PositionNode{before ? before->prev : m_tail, before, p};
    (node->prev ? node->prev->next : m_head) = node;
    (before ? before->prev : m_tail) = node;
    ++m_count;
    return node;
}

POSITION CPtrList::AddHead(void* p) { return insert(m_head, p); }
POSITION CPtrList::AddTail(void* p) { return insert(nullptr, p); }

void* CPtrList::RemoveHead() {
    if (!m_head)
        return nullptr;
    void* p = m_head->data;
    RemoveAt(m_head);
    return p;
}

void CPtrList::RemoveAt(POSITION position) {
    if (!position)
        return;
    (position->prev ? position->prev->next : m_head) = position->next;
    (position->next ? position->next->prev : m_tail) = position->prev;
    delete position;
    --m_count;
}

void CPtrList::RemoveAll() {
    while (m_head)
        RemoveAt(m_head);
}

void* CPtrList::GetHead() const { return m_head ? m_head->data : nullptr; }
void* CPtrList::GetTail() const { return m_tail ? m_tail->data : nullptr; }

void* CPtrList::GetNext(POSITION& position) const {
    if (!position)
        return nullptr;
    void* p = position->data;
    position = position->next;
    return p;
}

void* CPtrList::GetAt(POSITION position) const { return position ? position->data : nullptr; }

void CPtrList::SetAt(POSITION position, void* p) {
    if (position)
        position->data = p;
}

POSITION CPtrList::Find(void* p, POSITION after) const {
    // The search starts behind `after`, so passing the last hit back in finds the next duplicate.
    for (POSITION at = after ? after->next : m_head; at; at = at->next)
        if (at->data == p)
            return at;
    return nullptr;
}
