/*
 * Turns device paths into driver names and runs a driver module's life as a shared object. load
 * finds the file, checks it for a descriptor, opens it and sends the init message through control;
 * unload sends the exit message before closing it. The handle and the descriptor are set and
 * cleared together, and a module that stays in memory after closing makes later loads use a
 * private copy.
 */
#include "platform/vxd/host/DriverModule.h"

#include "platform/vxd/host/HostLog.h"
#include "platform/vxd/host/ModuleSymbols.h"

#include <cctype>
#include <dlfcn.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qvr::vxd::host {

// Takes the name between the prefix and the suffix, in upper case: "\\.\abc_1.vxd" gives "ABC_1".
// An empty result means that the path names no driver, and Connection::open then tries it as a
// port.
std::string driver_name_of(std::string_view path) {
    constexpr std::string_view prefix = "\\\\.\\";
    constexpr std::string_view suffix = ".VXD";
    if (path.size() <= prefix.size() + suffix.size() || path.substr(0, prefix.size()) != prefix)
        return {};
    std::string_view tail = path.substr(path.size() - suffix.size());
    for (size_t i = 0; i < suffix.size(); ++i)
        if (std::toupper(uint8_t(tail[i])) != suffix[i])
            return {};
    const std::string_view name = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    if (name.size() > 8)
        return {};
    std::string out;
    for (char c : name) {
        // With only letters, digits and underscores let through, no dot or slash can get into a
        // file name built from the result.
        if (!std::isalnum(uint8_t(c)) && c != '_')
            return {};
        out.push_back(char(std::toupper(uint8_t(c))));
    }
    return out;
}

DriverModule::DriverModule(std::string name, std::vector<fs::path> search_dirs, fs::path private_dir)
    : m_name(std::move(name)), m_search_dirs(std::move(search_dirs)), m_private_dir(std::move(private_dir)) {}

// Closes the module without the exit message; a driver that needs it must go through unload first.
DriverModule::~DriverModule() {
    if (m_handle)
        ::dlclose(m_handle);
}

Result<void> DriverModule::load(VxdServices& services) {
    if (m_handle)
        return {};
    std::string file;
    for (char c : m_name)
        file.push_back(char(std::tolower(uint8_t(c))));
    file += ".so";
    fs::path found;
    for (const auto& dir : m_search_dirs) {
        // The first directory with a readable file wins, so the order of the search directories
        // sets precedence.
        if (::access((dir / file).c_str(), R_OK) == 0) {
            found = dir / file;
            break;
        }
    }
    if (found.empty())
        return Error::with(ENOENT, "driver " + m_name + ": module " + file + " not found");
    // Loading runs the module's constructors: only a module that carries a
    // driver descriptor is loaded (a library that opens a device as it
    // loads would otherwise open one inside the host).
    const std::string symbol = m_name + "_DDB";
    QVR_TRY_ASSIGN(const bool is_driver, defines_data_symbol(found, symbol));
    if (!is_driver)
        return Error::with(ENOEXEC, "driver " + m_name + ": module " + file + " is not a driver (no descriptor " +
                                        symbol + ")");
    // A module the system kept resident would bring back its old state:
    // load a private copy of it instead.
    if (m_resident_before) {
        // The loader returns the object it already holds when asked for the same file again, so
        // the counter gives each copy a name of its own.
        const fs::path copy = m_private_dir / (file + "." + std::to_string(++m_copies));
        std::error_code ec;
        fs::copy_file(found, copy, fs::copy_options::overwrite_existing, ec);
        if (ec)
            return Error::with(ec.value(), "driver " + m_name + ": cannot copy the module");
        found = copy;
    }
    // RTLD_NOW makes an unresolved symbol fail here, not in a later driver call; RTLD_LOCAL keeps
    // one module's symbols from satisfying another's.
    void* handle = ::dlopen(found.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return Error::with(ENOEXEC, "driver " + m_name + ": " + (why ? why : "cannot load"));
    }
    auto* ddb = static_cast<const VxdDescriptor*>(::dlsym(handle, symbol.c_str()));
    if (!ddb || !ddb->control) {
        ::dlclose(handle);
        return Error::with(ENOEXEC, "driver " + m_name + ": no descriptor " + symbol);
    }
    // Both are set before the init message because control goes through m_descriptor. If init
    // fails they are cleared again, and the driver gets no exit message.
    m_handle = handle;
    m_descriptor = ddb;
    if (const uint32_t r = control(kSysDynamicDeviceInit, services, nullptr); r != 0) {
        unload_without_exit();
        return Error::with(EIO, "driver " + m_name + ": dynamic init failed (" + std::to_string(r) + ")");
    }
    host_log("driver " + m_name + " loaded from " + found.string());
    return {};
}

void DriverModule::unload(VxdServices& services, const std::function<void()>& after_exit) {
    if (!m_handle)
        return;
    control(kSysDynamicDeviceExit, services, nullptr);
    // Runs after the driver's exit but while its code is still mapped, so the callback can still
    // deal with things that point into the module.
    if (after_exit)
        after_exit();
    unload_without_exit();
    host_log("driver " + m_name + " unloaded");
}

void DriverModule::unload_without_exit() {
    // The path has to be looked up and copied before dlclose, which may unmap the descriptor and
    // free the loader's string.
    const std::string path = [&] {
        Dl_info info{};
        return ::dladdr(m_descriptor, &info) && info.dli_fname ? std::string(info.dli_fname) : std::string();
    }();
    ::dlclose(m_handle);
    m_handle = nullptr;
    m_descriptor = nullptr;
    if (path.empty())
        return;
    // RTLD_NOLOAD loads nothing and succeeds only if the module is still in memory. It adds a
    // reference, which the dlclose gives back.
    if (void* still = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        ::dlclose(still);
        m_resident_before = true;
    }
    if (path.starts_with(m_private_dir.string())) {
        std::error_code ec;
        fs::remove(path, ec);
    }
}

uint32_t DriverModule::control(uint32_t message, VxdServices& services, DeviceIoParams* params) {
    // With no module loaded the answer is an error code, not a call through a null descriptor.
    return m_descriptor ? m_descriptor->control(message, services, params) : kErrorNotSupported;
}

} // namespace qvr::vxd::host
