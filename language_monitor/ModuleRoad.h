#pragma once
// The printer road the monitor runs on: the channel manager's exports
// (QVRCHAN.DLL) for the MLC stream, and the port link library's
// (QVRPORT.DLL) for the direct port of a firmware download, both loaded by
// name.

#include "language_monitor/PortChannel.h"
#include "platform/base/Result.h"
#include "platform/modules/Modules.h"
#include "qvrchan.h"
#include "qvrport.h"

#include <memory>

namespace qvr::monitor {

class ModuleRoad final : public PrinterRoad {
public:
    static constexpr uint32_t kDirectWriteTimeoutMs = 2000;

    // Both libraries with every export the channel calls, or why not.
    static Result<std::unique_ptr<ModuleRoad>> load();
    ~ModuleRoad() override;
    ModuleRoad(const ModuleRoad&) = delete;
    ModuleRoad& operator=(const ModuleRoad&) = delete;

    int32_t mlc_open(uint8_t port, uint8_t socket, uint8_t type, uint16_t* size, uint16_t* handle,
                     uint32_t user_value, uint8_t* status_level) override;
    int32_t mlc_write(uint16_t handle, const uint8_t* data, int32_t length, uint32_t timeout_ms) override;
    int32_t mlc_read(uint16_t handle, uint8_t* buffer, int32_t length, uint32_t timeout_ms) override;
    int32_t mlc_close(uint16_t handle) override;
    int32_t mlc_control(uint16_t handle, uint32_t code, void* in, uint32_t in_size, void* out, uint32_t out_size,
                        uint32_t* returned) override;
    uint32_t direct_open(uint8_t port) override;
    int32_t direct_write(uint32_t device, const uint8_t* data, int32_t length) override;
    void direct_close(uint32_t device) override;
    int32_t direct_control(uint32_t device, uint32_t code, void* in, uint32_t in_size, void* out,
                           uint32_t out_size, uint32_t* returned) override;

private:
    ModuleRoad() = default;

    HMODULE m_chan = nullptr;
    HMODULE m_port = nullptr;
    decltype(&MLCOpenChannel) m_open = nullptr;
    decltype(&MLCWrite) m_write = nullptr;
    decltype(&MLCRead) m_read = nullptr;
    decltype(&MLCCloseChannel) m_close = nullptr;
    decltype(&MLCEscapeCommFunction) m_escape = nullptr;
    decltype(&VCOMM_OpenComm) m_open_comm = nullptr;
    decltype(&VCOMM_WriteComm) m_write_comm = nullptr;
    decltype(&VCOMM_CloseComm) m_close_comm = nullptr;
    decltype(&VCOMM_EscapeCommFunction) m_escape_comm = nullptr;
    decltype(&VCOMM_GetLastError) m_last_error = nullptr;
};

} // namespace qvr::monitor
