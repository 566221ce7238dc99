#pragma once
// The monitor's entry (InitializeMonitorEx and the spooler's port
// functions) keeps the list of open ports under one lock; the port records
// take it for the replacement of a port's printer name.

#include <mutex>

namespace qvr::monitor {

std::mutex& MonitorLock();

} // namespace qvr::monitor
