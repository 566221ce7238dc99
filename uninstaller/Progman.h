#pragma once
// Program Manager over DDE: the script's groups deleted, and the items of
// the maker's earlier software swept out of every group.
//
// Names go into command strings only when they cannot change the command:
// a group or item name whose text (inside its quotes) holds '"', '(', ')',
// '[', ']' or ',' is refused and logged (72).

#include "platform/shell/Dde.h"
#include "uninstaller/Script.h"

#include <string>

namespace qvr::uninstaller {

struct UninstallRun;

// One transaction with Program Manager in a conversation of its own: a
// request of `item` (its reply copied into `reply`, at most reply_size - 1
// bytes and a terminator) or an execute of `command`. True when it answered.
bool ProgmanTransaction(DWORD instance, const char* command, UINT type, const char* item, char* reply,
                        size_t reply_size);

// Deletes the listed groups (found without regard to case, deleted by the
// name Program Manager lists); a group it does not have starts the sweep of
// the earlier software's items. Pumps the program's messages 100 ms after
// each group and brings the main window to the top at the end.
void RemoveProgmanGroups(const ScriptLineTable& groups, UninstallRun& run);

// The sweep over every group of the "Groups" reply.
void RemoveEarlierItems(DWORD instance, const std::string& groups_reply);

// Whether a name may stand in a command string.
bool IsSafeProgmanName(const std::string& name);

} // namespace qvr::uninstaller
