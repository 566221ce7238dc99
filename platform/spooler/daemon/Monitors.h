#pragma once
// Language monitors loaded in the spooler process: a monitor's library is
// loaded by the module loader the first time a port needs it, its
// InitializeMonitorEx runs once, and its table serves every port after.
// Libraries stay loaded while the spooler runs.

#include "platform/base/Result.h"
#include "platform/spooler/LanguageMonitor.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qvr::spooler::daemon {

struct LoadedMonitor {
    std::string name;
    MONITOR table{};
};

class Monitors {
public:
    // The monitor `name` whose library is `library` (a bare file name).
    Result<std::shared_ptr<const LoadedMonitor>> get(const std::string& name, const std::string& library);

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<const LoadedMonitor>> m_loaded;
};

} // namespace qvr::spooler::daemon
