#pragma once
// A hosted driver module: NAME.so (lower case) from the machine's system
// directory or beside the host program, with its descriptor NAME_DDB. Load
// sends the dynamic-init message, unload the dynamic-exit message, and the
// module is then released: the next load starts from fresh module state
// (a module that the system keeps resident is loaded from a private copy).
//
// Not thread-safe: the kernel host calls it under its driver lock.

#include "platform/base/Result.h"
#include "platform/vxd/VxdServices.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qvr::vxd::host {

// "\\.\NAME.VXD" (any case) -> "NAME" in upper case, or empty when the name
// is not a driver path or NAME is not 1 to 8 letters, digits or '_'.
[[nodiscard]] std::string driver_name_of(std::string_view device_path);

class DriverModule {
public:
    DriverModule(std::string name, std::vector<std::filesystem::path> search_dirs,
                 std::filesystem::path private_dir);
    DriverModule(const DriverModule&) = delete;
    DriverModule& operator=(const DriverModule&) = delete;
    ~DriverModule();

    const std::string& name() const { return m_name; }
    bool loaded() const { return m_handle != nullptr; }

    // Loads the module and sends it dynamic init; an init that fails
    // unloads it again.
    [[nodiscard]] Result<void> load(VxdServices& services);
    // Sends dynamic exit, runs `after_exit` (which drops whatever still
    // points into the module) and releases the module.
    void unload(VxdServices& services, const std::function<void()>& after_exit = {});

    uint32_t control(uint32_t message, VxdServices& services, DeviceIoParams* params);

private:
    void unload_without_exit();

    std::string m_name;
    std::vector<std::filesystem::path> m_search_dirs;
    std::filesystem::path m_private_dir;
    void* m_handle = nullptr;
    const VxdDescriptor* m_descriptor = nullptr;
    bool m_resident_before = false;  // the last unload left the module mapped
    uint32_t m_copies = 0;
};

} // namespace qvr::vxd::host
