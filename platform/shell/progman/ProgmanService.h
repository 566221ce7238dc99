#pragma once
// The machine's Program Manager: a DDE server for the service and topic
// "PROGMAN" over window messages (Dde.h), answering requests for "Groups"
// and for each group's items in CF_TEXT, and executing command strings of
// [DeleteGroup(name)], [ShowGroup(name,show)] and [DeleteItem(name)] on the
// groups of ProgmanStore.h. A command string runs its commands in order and
// is acknowledged positively only when every one of them succeeded.

#include <string>

namespace qvr::shell::progman {

// Runs a command string against the store; true when every command succeeded.
// `current_group` is the group ShowGroup made current, for DeleteItem.
bool execute(const std::string& commands, std::string& current_group);

// Runs the service on the calling thread until it has been idle (no
// conversation) for `idle_exit_ms` machine milliseconds, or another
// instance runs already (it then returns at once). Answers the exit code.
int run_service(unsigned idle_exit_ms);

} // namespace qvr::shell::progman
