#include "platform/vxd/host/PublishedBus.h"

#include "sim/Journal.h"

#include <algorithm>
#include <chrono>
#include <numeric>

namespace qvr::vxd::host {

PublishedBus::PublishedBus(std::unique_ptr<sim::Bus> bus, size_t kept_events)
    : m_bus(std::move(bus)), m_kept_events(std::max<size_t>(kept_events, 1)) {
    m_thread = std::thread([this] { run(); });
    // Without its control socket the printer still prints; qvrsim then finds no printer.
    if (auto control = sim::ControlServer::start(*m_bus))
        m_control = std::move(*control);
}

PublishedBus::~PublishedBus() {
    m_control.reset();
    // What the printer took in is printed, and its record published, before the host goes.
    m_bus->finish_printing();
    {
        std::lock_guard guard(m_stop_mutex);
        m_stop = true;
    }
    m_stop_changed.notify_all();
    m_thread.join();
    publish_if_changed();
}

// Every 20 ms while the printer is busy; an idle one is looked at less and
// less often, down to every 320 ms, so that an idle host costs next to nothing.
void PublishedBus::run() {
    constexpr auto kBusyPeriod = std::chrono::milliseconds(20);
    constexpr auto kIdlePeriod = std::chrono::milliseconds(320);
    auto period = kBusyPeriod;
    std::unique_lock guard(m_stop_mutex);
    while (!m_stop) {
        m_stop_changed.wait_for(guard, period);
        guard.unlock();
        period = publish_if_changed() ? kBusyPeriod : std::min(period * 2, kIdlePeriod);
        guard.lock();
    }
}

bool PublishedBus::publish_if_changed() {
    std::map<int, uint64_t> received;
    uint64_t newest_ns = 0;
    {
        // Under the bus lock only what is new: the driver's register
        // accesses wait meanwhile. The text is made and written after.
        auto bus_guard = m_bus->lock();
        sim::EventLog& log = m_bus->log();
        if (log.events().size() > 2 * m_kept_events) {
            const size_t dropped = log.events().size() - m_kept_events;
            log.keep_newest(m_kept_events);
            m_lines.erase(m_lines.begin(), m_lines.begin() + ptrdiff_t(std::min(dropped, m_lines.size())));
        }
        const auto& events = log.events();
        // Lines that no longer match the log's events (it was emptied) are made anew.
        if (m_lines.size() > events.size() || (!m_lines.empty() && events[m_lines.size() - 1].time_ns != m_lines_newest_ns))
            m_lines.clear();
        for (size_t i = m_lines.size(); i < events.size(); ++i)
            m_lines.push_back(events[i].describe() + "\n");
        newest_ns = events.empty() ? 0 : events.back().time_ns;
        m_lines_newest_ns = newest_ns;
        received = log.received_per_channel();
    }
    const uint64_t bytes = std::accumulate(received.begin(), received.end(), uint64_t{0},
                                           [](uint64_t sum, const auto& kv) { return sum + kv.second; });
    const size_t events = m_lines.size();
    if (m_published_once && events == m_published_events && newest_ns == m_published_newest_ns &&
        bytes == m_published_bytes)
        return false;
    if (sim::write_journal_text(sim::format_journal(received, m_lines)).ok()) {
        m_published_events = events;
        m_published_newest_ns = newest_ns;
        m_published_bytes = bytes;
        m_published_once = true;
    }
    return true;
}

} // namespace qvr::vxd::host
