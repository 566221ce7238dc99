#include "mlc/tests/SimLink.h"

#include "sim/PrinterControl.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qvr::mlc::testing {

SimLink* SimLink::s_current = nullptr;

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
    s_current = this;
}

SimLink::~SimLink() { s_current = nullptr; }

const PortLinkOps& SimLink::ops() {
    static const PortLinkOps ops{open, close, read, write, escape, get_device_id, last_error};
    return ops;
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

std::vector<SimLink::Bytes> SimLink::packets() const {
    std::vector<Bytes> out;
    auto it = m_sent.find(0x4D);
    if (it == m_sent.end())
        return out;
    const Bytes& b = it->second;
    for (size_t at = 0; at + 6 <= b.size();) {
        const size_t length = std::max<size_t>(6, size_t(b[at + 2]) << 8 | b[at + 3]);
        const size_t end = std::min(b.size(), at + length);
        out.emplace_back(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(end));
        at = end;
    }
    return out;
}

std::vector<uint8_t> SimLink::errors() const {
    std::vector<uint8_t> out;
    for (const Bytes& p : packets())
        if (p.size() == 8 && p[0] == 0 && p[1] == 0 && p[6] == 0x7F)
            out.push_back(p[7]);
    return out;
}

void SimLink::forget() {
    m_sent.clear();
    m_received.clear();
}

int32_t SimLink::open(const char*, int32_t) {
    SimLink* s = s_current;
    if (!s)
        return -1;
    if (s->m_open)
        return -2;
    s->m_open = true;
    s->m_opens += 1;
    s->m_channel = 0;
    return 1;
}

int32_t SimLink::close(int32_t) {
    SimLink* s = s_current;
    if (!s || !s->m_open)
        return 0;
    s->m_open = false;
    s->m_injected.clear();
    return 1;
}

int32_t SimLink::read(int32_t, uint8_t* buffer, int32_t length, int32_t* count) {
    SimLink* s = s_current;
    *count = 0;
    if (!s || !s->m_open)
        return 0;
    if (s->before_read && s->before_read(*s))
        s->before_read = nullptr;
    sim::MlcPrinter& mlc = s->m_printer->mlc;
    s->m_clock.tick();
    mlc.settle();
    int32_t n = 0;
    while (n < length && !s->m_injected.empty()) {
        buffer[n++] = s->m_injected.front();
        s->m_injected.pop_front();
    }
    while (n < length && mlc.reverse_ready()) {
        buffer[n++] = mlc.reverse_front();
        mlc.reverse_pop();
    }
    s->m_received.insert(s->m_received.end(), buffer, buffer + n);
    *count = n;
    return 1;
}

int32_t SimLink::write(int32_t, const uint8_t* data, int32_t length, int32_t* count) {
    SimLink* s = s_current;
    *count = 0;
    if (!s || !s->m_open)
        return 0;
    s->m_clock.tick();
    Bytes& kept = s->m_sent[s->m_channel];
    kept.insert(kept.end(), data, data + length);
    for (int32_t i = 0; i < length; ++i)
        s->m_printer->mlc.forward(s->m_channel, data[i]);
    s->m_printer->mlc.settle();
    *count = length;
    return 1;
}

int32_t SimLink::escape(int32_t, uint32_t code, void* in, void* out) {
    SimLink* s = s_current;
    if (!s || !s->m_open)
        return 0;
    switch (code) {
    case 17:
        s->m_channel = *static_cast<uint8_t*>(in);
        return 1;
    case 18: {
        const Bytes id = s->m_config.device_id_bytes();
        auto* size = static_cast<int32_t*>(in);
        const size_t n = std::min<size_t>(id.size(), static_cast<size_t>(*size));
        std::memcpy(out, id.data(), n);
        *size = static_cast<int32_t>(n);
        return 1;
    }
    case 19:
        *static_cast<uint16_t*>(out) = s->caps;
        return 1;
    case 23:
        s->m_pings += 1;
        return s->m_printer->mlc.silent() ? 0 : 1;
    default:
        return 0;
    }
}

int32_t SimLink::get_device_id(const char*, uint8_t* buffer, int32_t size, int32_t* length) {
    SimLink* s = s_current;
    if (!s)
        return 0;
    const Bytes id = s->m_config.device_id_bytes();
    const size_t n = std::min<size_t>(id.size(), static_cast<size_t>(size));
    std::memcpy(buffer, id.data(), n);
    *length = static_cast<int32_t>(n);
    return 1;
}

int32_t SimLink::last_error(int32_t) { return 0x200; }

} // namespace qvr::mlc::testing
