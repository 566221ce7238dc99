#pragma once
// The simulated bus as the kernel host runs it: every access goes to the
// bus, a thread publishes what the printers saw as the printer's journal
// when it changed (looked at every 20 ms, and once more at the end), and the
// printers take qvrsim's commands on their control socket.
//
// The host runs for as long as it has clients, so what it keeps is bounded:
// the bus's event log keeps its newest events (at most twice `kept_events`,
// at least `kept_events`), the byte counts whole, and the journal shows what
// the log keeps.

#include "platform/vxd/PortIo.h"
#include "sim/Bus.h"
#include "sim/ControlServer.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvr::vxd::host {

constexpr size_t kJournalEvents = 10000;

class PublishedBus final : public PortIo {
public:
    explicit PublishedBus(std::unique_ptr<sim::Bus> bus, size_t kept_events = kJournalEvents);
    PublishedBus(const PublishedBus&) = delete;
    PublishedBus& operator=(const PublishedBus&) = delete;
    ~PublishedBus() override;

    uint8_t in8(uint16_t port) override { return m_bus->in8(port); }
    void out8(uint16_t port, uint8_t value) override { m_bus->out8(port, value); }
    void in_block(uint16_t port, uint8_t* buffer, size_t count) override { m_bus->in_block(port, buffer, count); }
    void out_block(uint16_t port, const uint8_t* data, size_t count) override {
        m_bus->out_block(port, data, count);
    }
    uint16_t bios_word(uint32_t address) override { return m_bus->bios_word(address); }
    uint32_t milliseconds() override { return m_bus->milliseconds(); }

private:
    void run();
    // Writes the journal when the log changed since it last did; whether it had.
    bool publish_if_changed();

    std::unique_ptr<sim::Bus> m_bus;
    std::unique_ptr<sim::ControlServer> m_control;
    const size_t m_kept_events;
    std::thread m_thread;
    std::mutex m_stop_mutex;
    std::condition_variable m_stop_changed;
    bool m_stop = false;
    // What the journal last showed: the log's size, its newest event's time
    // and the bytes received.
    size_t m_published_events = 0;
    uint64_t m_published_newest_ns = 0;
    uint64_t m_published_bytes = 0;
    bool m_published_once = false;
    // The log's events described, one line each (only the publishing thread
    // touches them), and the time of the last one.
    std::vector<std::string> m_lines;
    uint64_t m_lines_newest_ns = 0;
};

} // namespace qvr::vxd::host
