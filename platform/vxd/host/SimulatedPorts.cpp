// The simulated chips and printers of the machine's port files, on a model
// clock that follows real time (the host's clients wait in real time). What
// the printers see is published as the printer's journal, for the processes
// that test or show the system, and the printers take qvrsim's commands on
// their control socket.

#include "platform/vxd/host/Backend.h"
#include "sim/Bus.h"
#include "sim/ControlServer.h"
#include "sim/Journal.h"

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>

namespace qvr::vxd::host {
namespace {

// The bus, and a thread that rewrites the journal when the event log changed
// (looked at every 20 ms, and once more at the end).
class PublishedBus final : public PortIo {
public:
    explicit PublishedBus(std::unique_ptr<sim::Bus> bus) : m_bus(std::move(bus)) {
        m_thread = std::thread([this] { run(); });
        // Without its control socket the printer still prints; qvrsim then finds no printer.
        if (auto control = sim::ControlServer::start(*m_bus))
            m_control = std::move(*control);
    }
    ~PublishedBus() override {
        m_control.reset();
        {
            std::lock_guard guard(m_stop_mutex);
            m_stop = true;
        }
        m_stop_changed.notify_all();
        m_thread.join();
        publish_if_changed();
    }

    uint8_t in8(uint16_t port) override { return m_bus->in8(port); }
    void out8(uint16_t port, uint8_t value) override { m_bus->out8(port, value); }
    void in_block(uint16_t port, uint8_t* buffer, size_t count) override { m_bus->in_block(port, buffer, count); }
    void out_block(uint16_t port, const uint8_t* data, size_t count) override {
        m_bus->out_block(port, data, count);
    }
    uint16_t bios_word(uint32_t address) override { return m_bus->bios_word(address); }
    uint32_t milliseconds() override { return m_bus->milliseconds(); }

private:
    void run() {
        std::unique_lock guard(m_stop_mutex);
        while (!m_stop) {
            m_stop_changed.wait_for(guard, std::chrono::milliseconds(20));
            guard.unlock();
            publish_if_changed();
            guard.lock();
        }
    }

    void publish_if_changed() {
        auto bus_guard = m_bus->lock();
        const sim::EventLog& log = m_bus->log();
        const auto& received = log.received_per_channel();
        const uint64_t bytes = std::accumulate(received.begin(), received.end(), uint64_t{0},
                                               [](uint64_t sum, const auto& kv) { return sum + kv.second; });
        const size_t events = log.events().size();
        if (events == m_published_events && bytes == m_published_bytes && m_published_once)
            return;
        if (sim::write_journal(log).ok()) {
            m_published_events = events;
            m_published_bytes = bytes;
            m_published_once = true;
        }
    }

    std::unique_ptr<sim::Bus> m_bus;
    std::unique_ptr<sim::ControlServer> m_control;
    std::thread m_thread;
    std::mutex m_stop_mutex;
    std::condition_variable m_stop_changed;
    bool m_stop = false;
    size_t m_published_events = 0;
    uint64_t m_published_bytes = 0;
    bool m_published_once = false;
};

constexpr uint32_t kBiosPortTable = 0x408;
constexpr uint16_t kEcpRegisters = 0x400;

// A port's chip answers at base..base+2 and, for its ECP registers, at
// base+0x400..base+0x402.
bool decodes(uint16_t base, uint16_t port) {
    return (port >= base && port <= base + 2) || (port >= base + kEcpRegisters && port <= base + kEcpRegisters + 2);
}

bool share_registers(uint16_t a, uint16_t b) {
    for (uint16_t first : {a, uint16_t(a + kEcpRegisters)})
        for (uint16_t port = first; port <= first + 2; ++port)
            if (decodes(b, port))
                return true;
    return false;
}

// Two ports whose registers meet would let a client of one drive the
// other's chip, past that port's claim.
Result<void> check_bases(sim::Bus& bus) {
    uint16_t bases[3];
    for (uint32_t i = 0; i < 3; ++i)
        bases[i] = bus.bios_word(kBiosPortTable + 2 * i);
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t k = i + 1; k < 3; ++k) {
            if (bases[i] == 0 || bases[k] == 0 || !share_registers(bases[i], bases[k]))
                continue;
            char text[200];
            std::snprintf(text, sizeof text,
                          "simulated ports: LPT%u (base 0x%X) and LPT%u (base 0x%X) share registers; "
                          "give each port its own base in its printer file",
                          i + 1, bases[i], k + 1, bases[k]);
            return Error::with(EINVAL, text);
        }
    return {};
}

} // namespace

Result<Backend> open_simulated_ports() {
    auto bus = sim::Bus::from_machine();
    if (!bus)
        return Error::with(bus.error().code, "simulated ports: " + bus.error().describe());
    QVR_TRY(check_bases(**bus));
    {
        auto guard = (*bus)->lock();
        (*bus)->clock().set_real_time(sim::RealTime::Follow);
    }
    return Backend(std::make_unique<PublishedBus>(std::move(*bus)));
}

} // namespace qvr::vxd::host
