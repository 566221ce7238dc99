/*
 * Joins the engine's port calls to a simulated printer. Host writes are recorded per channel, then
 * fed to the printer byte by byte; host reads drain injected bytes first, then the printer's
 * reverse data. Both directions tick the clock and settle the printer. The recorded bytes can
 * later be cut back into packets and searched for error codes.
 */
#include "mlc/tests/SimLink.h"

#include "sim/PrinterControl.h"

#include <algorithm>
#include <stdexcept>

namespace qvr::mlc::testing {

SimLink::SimLink(std::string_view printer_file) {
    if (!printer_file.empty()) {
        auto parsed = sim::parse_port_config(printer_file);
        if (!parsed.ok() || !parsed->printer)
            throw std::invalid_argument("printer file: " + (parsed.ok() ? "no printer" : parsed.error().describe()));
        m_config = *parsed->printer;
    }
    m_clock.set_real_time(sim::RealTime::Follow);
    m_printer = std::make_unique<sim::PrinterStack>(m_config, m_log, m_clock, 0);
    m_printer->apply_start_conditions(m_config.layers);
}

std::string SimLink::command(std::string_view line) {
    auto words = sim::split_command(line);
    if (!words.ok())
        return "error: " + words.error().describe();
    auto command = sim::parse_printer_command(*words);
    if (!command.ok())
        return "error: " + command.error().describe();
    return (*command)(*m_printer);
}

std::vector<Bytes> SimLink::packets() const {
    std::vector<Bytes> out;
    auto it = m_sent.find(0x4D);
    if (it == m_sent.end())
        return out;
    const Bytes& b = it->second;
    for (size_t at = 0; at + 6 <= b.size();) {
        // The big-endian length includes the 6-byte header, so 00 08 takes 8 bytes. Smaller values
        // are raised to 6 to keep the loop moving; an overlong packet is cut at the data's end,
        // and a tail under 6 bytes is dropped.
        const size_t length = std::max<size_t>(6, size_t(b[at + 2]) << 8 | b[at + 3]);
        const size_t end = std::min(b.size(), at + length);
        out.emplace_back(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(end));
        at = end;
    }
    return out;
}

std::vector<uint8_t> SimLink::errors() const {
    std::vector<uint8_t> out;
    // A match is the header plus two payload bytes: 7F 03 on sockets 0 and 0 yields 3.
    for (const Bytes& p : packets())
        if (p.size() == 8 && p[0] == 0 && p[1] == 0 && p[6] == 0x7F)
            out.push_back(p[7]);
    return out;
}

void SimLink::forget() {
    m_sent.clear();
    m_received.clear();
}

int32_t SimLink::give(uint8_t* buffer, int32_t length, int32_t* count) {
    // Runs before the tick and settle, so what the hook changes already counts for this read.
    if (before_read && before_read(*this))
        before_read = nullptr;
    sim::MlcPrinter& mlc = m_printer->mlc;
    m_clock.tick();
    mlc.settle();
    int32_t n = 0;
    while (n < length && !m_injected.empty()) {
        buffer[n++] = m_injected.front();
        m_injected.pop_front();
    }
    while (n < length && mlc.reverse_ready()) {
        buffer[n++] = mlc.reverse_front();
        mlc.reverse_pop();
    }
    m_received.insert(m_received.end(), buffer, buffer + n);
    *count = n;
    // Finding no data is still a successful read, with a count of 0.
    return 1;
}

int32_t SimLink::take(const uint8_t* data, int32_t length) {
    m_clock.tick();
    Bytes& kept = m_sent[channel()];
    kept.insert(kept.end(), data, data + length);
    for (int32_t i = 0; i < length; ++i)
        m_printer->mlc.forward(channel(), data[i]);
    m_printer->mlc.settle();
    return 1;
}

} // namespace qvr::mlc::testing
