#pragma once
// The spooler's log: one line per event in <machine>/spooler/spooler.log,
// bounded (see platform/base/BoundedLog.h).

#include <string>

namespace qvr::spooler::daemon {

void open_log();
void log_line(const std::string& line);

} // namespace qvr::spooler::daemon
