// The condition list: insertion by priority, the head, removal.

#include "toolbox/ConditionList.h"

#include <new>

CConditionList::~CConditionList() { RemoveAll(); }

ConditionEntry* CConditionList::entry_at(POSITION position, const CPtrList& list) {
    return static_cast<ConditionEntry*>(list.GetAt(position));
}

POSITION CConditionList::find_condition(uint32_t condition) const {
    for (POSITION at = GetHeadPosition(); at; GetNext(at))
        if (entry_at(at, *this)->condition == condition)
            return at;
    return nullptr;
}

// An entry of the condition at another priority is taken out wherever it
// stands, also behind the new one's place, so a condition is never in the
// list twice.
int CConditionList::Add(uint32_t condition, uint32_t priority, int32_t value) {
    if (value == 0)
        return 0;
    const POSITION old = find_condition(condition);
    if (old && entry_at(old, *this)->priority == priority) {
        entry_at(old, *this)->value = value;
        return 1;
    }
    auto* entry = new (std::nothrow) ConditionEntry{condition, priority, value};
    if (!entry)
        return 0;
    if (old) {
        delete entry_at(old, *this);
        RemoveAt(old);
    }
    // Before the first entry of a strictly greater priority (the comparison
    // is unsigned), else last: behind every entry of the same priority.
    m_cursor = GetHeadPosition();
    while (m_cursor && entry_at(m_cursor, *this)->priority <= priority)
        GetNext(m_cursor);
    InsertBefore(m_cursor, entry);
    m_cursor = nullptr;
    return 1;
}

int CConditionList::GetTop(uint32_t& condition, int32_t& value) const {
    if (IsEmpty())
        return 0;
    const auto* e = static_cast<const ConditionEntry*>(GetHead());
    condition = e->condition;
    value = e->value;
    return 1;
}

int CConditionList::Remove(uint32_t condition) {
    const POSITION at = find_condition(condition);
    if (!at)
        return 0;
    delete entry_at(at, *this);
    RemoveAt(at);
    return 1;
}

int CConditionList::RemoveAll() {
    while (!IsEmpty())
        delete static_cast<ConditionEntry*>(RemoveHead());
    return 1;
}

int32_t CConditionList::GetValue(uint32_t condition) const {
    const POSITION at = find_condition(condition);
    return at ? entry_at(at, *this)->value : 0;
}
