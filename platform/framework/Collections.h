#pragma once
// The framework's list of pointers: a doubly linked list whose positions
// stay valid while their nodes are in the list. The list never owns what its
// entries point to.

#include <cstddef>

typedef struct PositionNode* POSITION;

class CPtrList {
public:
    CPtrList() = default;
    ~CPtrList() { RemoveAll(); }
    CPtrList(const CPtrList&) = delete;
    CPtrList& operator=(const CPtrList&) = delete;

    int GetCount() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    POSITION AddHead(void* p);
    POSITION AddTail(void* p);
    // A new entry before `position` (at the tail for null).
    POSITION InsertBefore(POSITION position, void* p) { return insert(position, p); }
    // Null when the list is empty.
    void* RemoveHead();
    void RemoveAt(POSITION position);
    void RemoveAll();
    void* GetHead() const;
    void* GetTail() const;
    POSITION GetHeadPosition() const { return m_head; }
    POSITION GetTailPosition() const { return m_tail; }
    // The entry at `position`, which moves on to the next (null after the last).
    void* GetNext(POSITION& position) const;
    void* GetAt(POSITION position) const;
    void SetAt(POSITION position, void* p);
    // The first position at or after `after` holding p; null when none.
    POSITION Find(void* p, POSITION after = nullptr) const;

private:
    POSITION insert(POSITION before, void* p);
    POSITION m_head = nullptr;
    POSITION m_tail = nullptr;
    int m_count = 0;
};
