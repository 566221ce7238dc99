#pragma once
// A handle on a device held by the machine's kernel host: the hosted driver
// "\\.\QVRPORTK.VXD" (any "\\.\NAME.VXD" whose module NAME.so is found in
// the system directory or beside the host program), or one of the system's
// own port devices "LPT1" to "LPT3" (a trailing ":" allowed).
//
// open() connects to the kernel host, starting it when none is running (two
// racing openers get one host). A driver handle's open sends the driver code
// 0 (loading the driver first when it is not loaded), its close sends -1,
// and the last close unloads the driver. A port device handle claims its
// port exclusively, against the driver's claims and every other process.
// Closing a Device closes its handle before it returns (the port is free,
// the driver has seen -1); when the process ends, the host closes every
// handle it left open.
//
// A Device is move-only and not thread-safe: calls on one handle arrive one
// at a time (a second thread must open its own handle).

#include "platform/base/Result.h"
#include "platform/base/UniqueFd.h"
#include "platform/vxd/VxdServices.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvr::vxd {

// Open errors, as the system reports them (Error::code).
constexpr int kErrorFileNotFound = 2;  // no such device, or its driver would not load
constexpr int kErrorTooManyOpenFiles = 4;  // the host serves as many connections as it may (or has no room)
constexpr int kErrorAccessDenied = 5;  // the port is claimed by someone else
constexpr int kErrorHostUnavailable = 1067; // the kernel host could not be reached or started

class Device {
public:
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    Device(Device&& other) noexcept;
    Device& operator=(Device&& other) noexcept;
    ~Device();

    [[nodiscard]] static Result<Device> open(std::string_view name);

    // Device I/O control. The parameter block `in` travels to the driver with
    // the buffers its slots point at (as the code's layout names them) and
    // comes back with the driver's results written into it and into those
    // buffers; the slots keep the caller's addresses. The value is the call's
    // own answer: kErrorSuccess, kErrorNotSupported for a code the driver
    // does not know, kErrorInvalidHandle for a port handle the driver has not
    // open (nothing then reaches the driver and nothing is written),
    // kErrorInvalidParameter for sizes beyond the bounds, kErrorAccessDenied
    // for codes 0 and -1 (the host sends those as a handle opens and
    // closes; nothing reaches the driver). The Error is the
    // host's failure (the call never ran).
    // The slots hold 32-bit addresses in this process, so the buffers they
    // name must lie below 4 GiB (the shared arena does).
    Result<uint32_t> io_control(int32_t code, void* in, uint32_t in_size, void* out, uint32_t out_size,
                                uint32_t* returned);
    // The same, with the buffers named by full addresses: addresses[k] is the
    // buffer of slot k, for the slots the code's layout names; the slots'
    // own values are kept as they are and ignored.
    Result<uint32_t> io_control_wide(int32_t code, void* in, uint32_t in_size, void* out, uint32_t out_size,
                                     uint32_t* returned, std::span<void* const> addresses);

    // Port devices only. A compatibility-mode write under the write time-out:
    // `ok` false when the printer did not take everything (the error flags
    // then tell why, through clear_error).
    struct WriteResult {
        bool ok = false;
        uint32_t written = 0;
    };
    Result<WriteResult> write(const void* data, uint32_t length);
    // Error when the host refuses the time-outs (or cannot be reached).
    Result<CommTimeouts> get_timeouts();
    Result<void> set_timeouts(const CommTimeouts& timeouts);
    // The error flags gathered since the last call (CommError bits); clears them.
    Result<uint32_t> clear_error();

private:
    explicit Device(UniqueFd fd) : m_fd(std::move(fd)) {}
    template <typename AddressOf>
    Result<uint32_t> marshal_io_control(int32_t code, void* in, uint32_t in_size, void* out, uint32_t out_size,
                                        uint32_t* returned, AddressOf address_of);
    UniqueFd m_fd;
};

// A statistic that a hosted driver registered, as the host reads it now.
struct PerfStatistic {
    std::string server;
    std::string name;
    std::string node_name;
    std::string description;
    uint32_t value = 0;
};
// The statistics registered in the running kernel host (none when no host runs).
Result<std::vector<PerfStatistic>> read_perf_statistics();

// Files of the machine's kernel host.
std::filesystem::path host_settings_path();  // machine-level host settings (key=value lines)
std::filesystem::path debug_log_path();      // the drivers' debug output
std::filesystem::path host_log_path();       // the host's own messages

} // namespace qvr::vxd
