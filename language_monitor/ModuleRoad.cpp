/*
 * Reaches the printer by two ways, both through functions bound by name at load time. The mlc_
 * methods pass their arguments on to the channel manager and return its results, while the direct_
 * methods open, write and close an LPT port through the port link library. load() must succeed
 * before any of these calls, since they use the bound pointers without a check. Only direct_write
 * does more than forward: it repeats partial writes until the data, the time or the link gives
 * out.
 */
#include "language_monitor/ModuleRoad.h"

#include "platform/kernel/Clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace qvr::monitor {
namespace {

// The port link library's "the printer did not take it in time".
constexpr int32_t kParallelTimeout = 0x200;

// The cast goes through a plain function pointer type, as a direct cast between unrelated
// signatures can raise a compiler warning. A missing export leaves the target null and gives
// false.
template <typename F> bool bind(HMODULE module, const char* name, F& to) {
    to = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    return to != nullptr;
}

} // namespace

// Each early return destroys the half-built object, and its destructor frees whichever library had
// loaded.
Result<std::unique_ptr<ModuleRoad>> ModuleRoad::load() {
    std::unique_ptr<ModuleRoad> road(new ModuleRoad);
    road->m_chan = LoadLibraryA("QVRCHAN.DLL");
    if (!road->m_chan)
        return Error::with(ENOENT, "QVRCHAN.DLL does not load");
    road->m_port = LoadLibraryA("QVRPORT.DLL");
    if (!road->m_port)
        return Error::with(ENOENT, "QVRPORT.DLL does not load");
    // The chain stops at the first missing export, so a road is handed out only with all ten
    // pointers set.
    const bool bound = bind(road->m_chan, "MLCOpenChannel", road->m_open) &&
                       bind(road->m_chan, "MLCWrite", road->m_write) && bind(road->m_chan, "MLCRead", road->m_read) &&
                       bind(road->m_chan, "MLCCloseChannel", road->m_close) &&
                       bind(road->m_chan, "MLCEscapeCommFunction", road->m_escape) &&
                       bind(road->m_port, "VCOMM_OpenComm", road->m_open_comm) &&
                       bind(road->m_port, "VCOMM_WriteComm", road->m_write_comm) &&
                       bind(road->m_port, "VCOMM_CloseComm", road->m_close_comm) &&
                       bind(road->m_port, "VCOMM_EscapeCommFunction", road->m_escape_comm) &&
                       bind(road->m_port, "VCOMM_GetLastError", road->m_last_error);
    if (!bound)
        return Error::with(ENOENT, "an export of QVRCHAN.DLL or QVRPORT.DLL is missing");
    return road;
}

ModuleRoad::~ModuleRoad() {
    if (m_port)
        FreeLibrary(m_port);
    if (m_chan)
        FreeLibrary(m_chan);
}

int32_t ModuleRoad::mlc_open(uint8_t port, uint8_t socket, uint8_t type, uint16_t* size, uint16_t* handle,
                             uint32_t user_value, uint8_t* status_level) {
    // No window, message 0, no callback.
    return m_open(port, socket, type, size, handle, 0, 0, user_value, nullptr, status_level);
}

int32_t ModuleRoad::mlc_write(uint16_t handle, const uint8_t* data, int32_t length, uint32_t timeout_ms) {
    return m_write(handle, data, length, 0, timeout_ms);
}

int32_t ModuleRoad::mlc_read(uint16_t handle, uint8_t* buffer, int32_t length, uint32_t timeout_ms) {
    return m_read(handle, buffer, length, 0, timeout_ms);
}

int32_t ModuleRoad::mlc_close(uint16_t handle) { return m_close(handle); }

int32_t ModuleRoad::mlc_control(uint16_t handle, uint32_t code, void* in, uint32_t in_size, void* out,
                                uint32_t out_size, uint32_t* returned) {
    return m_escape(handle, code, in, in_size, out, out_size, returned);
}

// The port number counts from zero: 0 opens LPT1 and 8 opens LPT9. Zero is the failure result,
// also for a link the library reports as zero or negative.
uint32_t ModuleRoad::direct_open(uint8_t port) {
    if (port > 8)
        return 0;
    char name[8];
    std::snprintf(name, sizeof name, "LPT%u", unsigned(port) + 1);
    const LinkHandle link = m_open_comm(name, 0);
    return link > 0 ? static_cast<uint32_t>(link) : 0;
}

int32_t ModuleRoad::direct_write(uint32_t device, const uint8_t* data, int32_t length) {
    // A write gives up after 2,000 ms without the printer taking everything;
    // a time-out is no error, the bytes that went count.
    const auto link = static_cast<LinkHandle>(device);
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is
    // 0x200, or 512 ms.
    const uint32_t start = kernel::get_tick_count();
    int32_t done = 0;
    while (done < length) {
        int32_t put = 0;
        const bool ok = m_write_comm(link, data + done, length - done, &put) != 0;
        // Counted before the result is looked at, because a call that timed out may still have
        // taken bytes. With 100 bytes and 40 taken, the next call starts at byte 40 and asks for
        // 60.
        done += std::max(put, 0);
        // Success without progress ends the loop at once instead of repeating the call until the
        // time is up.
        if (ok && put <= 0)
            break;
        if (!ok) {
            const int32_t error = m_last_error(link);
            // A real link error drops the count and returns -1; a time-out, or no error code, goes
            // on to the clock check and tries the rest.
            if (error != 0 && error != kParallelTimeout)
                return -1;
        }
        // Checked after the call, so at least one write is tried, and a slow last call can run
        // past the limit.
        if (kernel::get_tick_count() - start >= kDirectWriteTimeoutMs)
            break;
    }
    return done;
}

void ModuleRoad::direct_close(uint32_t device) { (void)m_close_comm(static_cast<LinkHandle>(device)); }

int32_t ModuleRoad::direct_control(uint32_t device, uint32_t code, void* in, uint32_t in_size, void* out, uint32_t,
                                   uint32_t* returned) {
    // The device ID request takes its size in and gives the bytes returned back in it.
    const int32_t ok = m_escape_comm(static_cast<LinkHandle>(device), code, in, out);
    if (returned && in && in_size >= sizeof(int32_t) && code == ESC1284_DEVICE_ID)
        *returned = static_cast<uint32_t>(*static_cast<int32_t*>(in));
    return ok;
}

} // namespace qvr::monitor
