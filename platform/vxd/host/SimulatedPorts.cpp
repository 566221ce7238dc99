// The simulated ports of the machine, until the full chip and printer model
// of sim/ is on the bus: standard ports at the bases of the machine's port
// files (<root>/printer/lpt1.ini to lpt3.ini, "[chip] base" and
// "[printer] present" and "condition"), each with a compatibility-mode
// printer that takes a byte on every strobe while it is ready. Its clock
// follows real time.

#include "platform/machine/Machine.h"
#include "platform/vxd/host/Backend.h"

#include <array>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>

namespace qvr::vxd::host {
namespace {

enum class Condition { Ready, Offline, PaperOut, Fault, StuckBusy };

struct SimPort {
    uint16_t base = 0;
    bool present = true;
    Condition condition = Condition::Ready;
    uint8_t data = 0;
    uint8_t control = 0x0C;
    bool busy = false;  // busy for the status read after a byte was taken
};

std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    const auto e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::optional<SimPort> read_port_file(const std::filesystem::path& file, uint16_t default_base) {
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    SimPort p;
    p.base = default_base;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = trimmed(line.substr(0, eq));
        const std::string value = trimmed(line.substr(eq + 1));
        if (key == "base")
            p.base = uint16_t(std::stoul(value, nullptr, 0));
        else if (key == "present")
            p.present = value != "no";
        else if (key == "condition")
            p.condition = value == "offline"      ? Condition::Offline
                          : value == "paper-out"  ? Condition::PaperOut
                          : value == "fault"      ? Condition::Fault
                          : value == "stuck-busy" ? Condition::StuckBusy
                                                  : Condition::Ready;
    }
    return p;
}

class SimulatedPortIo final : public PortIo {
public:
    SimulatedPortIo() : m_start(std::chrono::steady_clock::now()) {
        constexpr std::array<uint16_t, 3> defaults{0x378, 0x278, 0x3BC};
        for (size_t i = 0; i < 3; ++i)
            m_ports[i] = read_port_file(machine::root() / "printer" / ("lpt" + std::to_string(i + 1) + ".ini"), defaults[i]);
        // A machine without port files has the default printer on LPT1.
        if (!m_ports[0] && !m_ports[1] && !m_ports[2])
            m_ports[0] = SimPort{0x378};
    }

    uint8_t in8(uint16_t port) override {
        SimPort* p = find(port);
        if (!p)
            return 0xFF;
        switch (port - p->base) {
        case 0:
            return p->data;
        case 1:
            return status(*p);
        case 2:
            return uint8_t(p->control | 0xC0);
        default:
            return 0xFF;
        }
    }

    void out8(uint16_t port, uint8_t value) override {
        SimPort* p = find(port);
        if (!p)
            return;
        if (port == p->base) {
            p->data = value;
        } else if (port == p->base + 2) {
            // The printer latches the data on nStrobe going low, if it can take it.
            const bool strobe = (value & 0x01) && !(p->control & 0x01);
            p->control = value & 0x3F;
            if (strobe && p->present && p->condition == Condition::Ready && !p->busy)
                p->busy = true;
        }
    }

    uint16_t bios_word(uint32_t address) override {
        if (address < 0x408 || address > 0x40C || (address & 1))
            return 0;
        const auto& p = m_ports[(address - 0x408) / 2];
        return p ? p->base : 0;
    }

    uint32_t milliseconds() override {
        using namespace std::chrono;
        return uint32_t(duration_cast<std::chrono::milliseconds>(steady_clock::now() - m_start).count());
    }

private:
    SimPort* find(uint16_t port) {
        for (auto& p : m_ports)
            if (p && port >= p->base && port < p->base + 3)
                return &*p;
        return nullptr;
    }

    // nBusy (bit 7, 1 = not busy), PError (5), Select (4), nFault (3).
    static uint8_t status(SimPort& p) {
        if (!p.present)
            return 0x7F;
        if (p.busy) {
            p.busy = false;
            return 0x18;
        }
        switch (p.condition) {
        case Condition::Ready:
            return 0xD8;
        case Condition::Offline:
            return 0x00;
        case Condition::PaperOut:
            return 0x30;
        case Condition::Fault:
            return 0x10;
        case Condition::StuckBusy:
            return 0x18;
        }
        return 0;
    }

    std::array<std::optional<SimPort>, 3> m_ports;
    std::chrono::steady_clock::time_point m_start;
};

} // namespace

Result<Backend> open_simulated_ports() { return Backend{std::make_unique<SimulatedPortIo>(), TimerPorts::Emulated}; }

} // namespace qvr::vxd::host
