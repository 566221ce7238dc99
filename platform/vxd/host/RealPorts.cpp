/*
 * Drives the machine's physical port registers with the processor's in and out instructions, and
 * answers BIOS queries from a copy of the data area taken once at opening. Opening first raises
 * the I/O privilege, then reads the copy, and fails if either step does. The backend kind decides
 * between these ports and the simulated ones.
 */
#include "platform/vxd/host/Backend.h"

#include "platform/base/UniqueFd.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/io.h>
#include <unistd.h>

namespace qvr::vxd::host {
namespace {

constexpr off_t kBiosDataArea = 0x400;
constexpr size_t kBiosDataBytes = 0x100;

// The registers themselves. in/out need iopl(3), which covers the ECP
// registers at base + 0x400 as well.
class RealPortIo final : public PortIo {
public:
    explicit RealPortIo(std::array<uint8_t, kBiosDataBytes> bios) : m_bios(bios) {}

    uint8_t in8(uint16_t port) override { return ::inb(port); }
    void out8(uint16_t port, uint8_t value) override { ::outb(value, port); }
    uint16_t bios_word(uint32_t address) override {
        if (address < kBiosDataArea || address + 1 >= kBiosDataArea + kBiosDataBytes)
            return 0;
        const size_t i = address - kBiosDataArea;
        // Low byte first: 0x78 at 0x408 and 0x03 at 0x409 make 0x0378.
        return uint16_t(m_bios[i] | (m_bios[i + 1] << 8));
    }
    uint32_t milliseconds() override {
        using namespace std::chrono;
        // The count wraps after about 49.7 days; unsigned subtraction of two readings still gives
        // the time elapsed across one wrap.
        return uint32_t(duration_cast<std::chrono::milliseconds>(steady_clock::now().time_since_epoch()).count());
    }

private:
    std::array<uint8_t, kBiosDataBytes> m_bios;
};

} // namespace

Result<Backend> open_real_ports() {
    // Linux keeps this level per thread, and new threads inherit it, so threads already running do
    // not gain it.
    if (::iopl(3) != 0)
        return Error::with(errno, "real ports: no I/O privilege (iopl needs CAP_SYS_RAWIO); run the kernel host "
                                  "privileged or set backend=sim");
    std::array<uint8_t, kBiosDataBytes> bios{};
    const UniqueFd fd(::open("/dev/mem", O_RDONLY | O_CLOEXEC));
    const bool read = fd && ::pread(fd.get(), bios.data(), bios.size(), kBiosDataArea) == ssize_t(bios.size());
    const int why = errno;
    if (!read)
        return Error::with(why, "real ports: cannot read the BIOS data area from /dev/mem");
    return Backend(std::make_unique<RealPortIo>(bios));
}

Result<Backend> open_backend(BackendKind kind) {
    return kind == BackendKind::RealPorts ? open_real_ports() : open_simulated_ports();
}

} // namespace qvr::vxd::host
