#pragma once
// The printer conditions in force, kept in the order of their alerts: the
// head is the condition the toolbox shows. Smaller priorities stand first;
// of two entries with the same priority the one added first stays in front.
// A condition number is in the list at most once, and its value is never 0
// there. The list owns its entries: removing one frees it, and the list
// empties itself when it goes. For the user-interface thread only.

#include "platform/framework/Collections.h"

#include <cstdint>

struct ConditionEntry {
    uint32_t condition;  // a status condition number, 0-20
    uint32_t priority;   // smaller is more urgent
    int32_t value;       // as reported; never 0
};

class CConditionList : public CPtrList {
public:
    CConditionList() = default;
    ~CConditionList();
    CConditionList(const CConditionList&) = delete;
    CConditionList& operator=(const CConditionList&) = delete;

    // 1 when the list holds the condition with that value afterwards (a new
    // entry, a new value, or the entry moved to its new priority); 0 for a
    // value of 0, which changes nothing.
    int Add(uint32_t condition, uint32_t priority, int32_t value);
    // 1 with the head entry's condition and value; 0 on an empty list (the
    // outputs untouched).
    int GetTop(uint32_t& condition, int32_t& value) const;
    // 1 when the condition's entry was removed and freed, else 0.
    int Remove(uint32_t condition);
    // Frees every entry; 1.
    int RemoveAll();
    // The condition's value; 0 when it is not in the list.
    int32_t GetValue(uint32_t condition) const;
    int HasEntries() const { return IsEmpty() ? 0 : 1; }

private:
    // The position of the condition's entry; null when absent.
    POSITION find_condition(uint32_t condition) const;
    static ConditionEntry* entry_at(POSITION position, const CPtrList& list);
    // Where the walks of Add stand.
    POSITION m_cursor = nullptr;
};
