#pragma once
// The per-process state of the port link library and its attach and detach.
//
// Attach opens the driver (a dynamically loaded driver that stays loaded
// while any process holds it open), then creates or opens the shared area
// "VH1284_SDCB_MEM_AREA" with its two named blocks: "VH1284_SDCB", the four
// SdcbEntry records, and "VH1284_GLOBAL_DATA", the count of attached
// processes. Detach by the last process closes every port left open.

#include "platform/base/Result.h"
#include "platform/vxd/Device.h"
#include "port_link/CallLog.h"
#include "qvr1284/DriverInterface.h"
#include "qvrport.h"

#include <array>
#include <cstdint>
#include <optional>

namespace qvr::port_link {

constexpr const char* kAreaName = "VH1284_SDCB_MEM_AREA";
constexpr uint32_t kAreaSize = 0x10000;
constexpr uint32_t kAreaFlags = 0x310000;
constexpr const char* kSdcbBlock = "VH1284_SDCB";
constexpr const char* kGlobalBlock = "VH1284_GLOBAL_DATA";
// The processes attached, so that the count can be mended when one died
// without detaching (kept beside the count, whose layout is fixed).
constexpr const char* kAttachedBlock = "VH1284_ATTACHED";
constexpr uint32_t kMaxAttached = 64;

// P1284Request slots of the driver's control codes: slot 0 the result.
struct DriverRequest {
    uint32_t slots[5] = {};
};

class PortLinkLibrary {
public:
    static Result<PortLinkLibrary*> attach();
    static void detach();
    // The library of this process; null before attach or after detach.
    static PortLinkLibrary* instance();

    LinkHandle open(const char* name);
    bool close(LinkHandle handle);
    bool read(LinkHandle handle, uint8_t* buffer, int32_t length, int32_t* count);
    bool write(LinkHandle handle, const uint8_t* data, int32_t length, int32_t* count);
    bool escape(LinkHandle handle, uint32_t code, void* in, void* out);
    bool device_id(const char* name, uint8_t* buffer, int32_t size, int32_t* length);
    int32_t last_error(LinkHandle handle) const;

    // One control call: the result in slot 0, or 0x8000 when the system
    // refused the call. `buffers[k]` is the buffer named by slot k.
    int32_t control(int32_t code, DriverRequest& request, std::array<void*, 5> buffers = {});
    int32_t map_result(int32_t result);

    CallLog& log() { return m_log; }

private:
    PortLinkLibrary(vxd::Device driver, uint32_t area);
    PortLinkLibrary(const PortLinkLibrary&) = delete;
    PortLinkLibrary& operator=(const PortLinkLibrary&) = delete;

    Result<void> open_shared_records();
    void release_shared_records();
    void register_attach();
    uint32_t unregister_attach();
    void read_log_settings();
    void read_ecp_delay(uint16_t port_index);
    SdcbEntry* entry(LinkHandle handle) const;
    bool close_entry(LinkHandle handle);
    // The driver call of an escape: its raw result, or nullopt when the code
    // is unknown or lacks a pointer it needs.
    std::optional<int32_t> run_escape(SdcbEntry& entry, uint32_t code, void* in, void* out);

    vxd::Device m_driver;
    uint32_t m_area = 0;
    SdcbEntry* m_sdcb = nullptr;
    uint32_t* m_attach_count = nullptr;
    struct Attached* m_attached = nullptr;
    CallLog m_log;
    uint16_t m_ecp_delay_ms = 0;
    std::array<uint8_t, p1284::kDcbCopySize> m_dcb{};
};

} // namespace qvr::port_link
