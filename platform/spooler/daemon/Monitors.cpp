/*
 * Returns a cached monitor by name or, on first use, loads its library, runs its initialization
 * export and caches the table, unloading the library when a later step fails.
 */
#include "platform/spooler/daemon/Monitors.h"

#include "platform/modules/Loader.h"

namespace qvr::spooler::daemon {

Result<std::shared_ptr<const LoadedMonitor>> Monitors::get(const std::string& name, const std::string& library) {
    // Held through loading and initialization, so two ports that ask at once cannot initialize the
    // same monitor twice.
    std::lock_guard lock(m_mutex);
    if (auto it = m_loaded.find(name); it != m_loaded.end())
        return it->second;
    QVR_TRY_ASSIGN(HMODULE module, modules::load_library(library));
    auto entry = modules::find_export(module, "InitializeMonitorEx");
    if (!entry) {
        (void)modules::free_library(module);
        return Error::with(entry.error().code, "monitor " + name + ": no InitializeMonitorEx");
    }
    auto loaded = std::make_shared<LoadedMonitor>();
    loaded->name = name;
    std::string root = "System\\CurrentControlSet\\Control\\Print\\Monitors\\" + name;
    if (!reinterpret_cast<InitializeMonitorExFunction>(*entry)(root.data(), &loaded->table)) {
        (void)modules::free_library(module);
        return Error::with(1114, "monitor " + name + ": InitializeMonitorEx failed");
    }
    // Stored only on success, so a monitor that failed is tried again at the next call.
    m_loaded[name] = loaded;
    return std::shared_ptr<const LoadedMonitor>(loaded);
}

} // namespace qvr::spooler::daemon
