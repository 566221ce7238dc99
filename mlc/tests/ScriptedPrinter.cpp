/*
 * Plays the printer synchronously: the host's writes enter through take, gather in m_in until a
 * packet is whole, and handle queues the replies in m_to_host, which give drains. Echoed data
 * waits in m_echo until m_host_credit allows it, so a packet that brings credit can also release
 * older data.
 */
#include "mlc/tests/ScriptedPrinter.h"

#include "platform/kernel/Clock.h"

#include <algorithm>

namespace qvr::mlc::testing {

// The recorded packets and data survive, so a test can still inspect them after the port closes.
void ScriptedPrinter::closed() {
    m_in.clear();
    m_to_host.clear();
    m_host_credit.clear();
    m_echo.clear();
}

int32_t ScriptedPrinter::give(uint8_t* buffer, int32_t length, int32_t* count) {
    // A failed read leaves count unwritten and the queued bytes in place.
    if (reads_fail)
        return 0;
    // An empty queue is a successful read of 0 bytes.
    const size_t n = std::min<size_t>(static_cast<size_t>(length), m_to_host.size());
    std::copy_n(m_to_host.begin(), n, buffer);
    m_to_host.erase(m_to_host.begin(), m_to_host.begin() + static_cast<std::ptrdiff_t>(n));
    *count = static_cast<int32_t>(n);
    return 1;
}

int32_t ScriptedPrinter::take(const uint8_t* data, int32_t length) {
    write_attempts += 1;
    // With 2 here, two writes fail and the third goes through. The bytes of a failed write are
    // dropped unparsed, so a retry is not seen twice.
    if (write_timeouts > 0) {
        write_timeouts -= 1;
        m_last_error = 0x200;
        if (timeout_write_ms)
            kernel::sleep_ms(timeout_write_ms);
        return 0;
    }
    if (wire && !wire(data, length)) {
        m_last_error = 0x200;
        return 0;
    }
    m_last_error = 0;
    take_packets(data, static_cast<size_t>(length));
    return 1;
}

Bytes ScriptedPrinter::id_bytes() const {
    Bytes id(2);
    id.insert(id.end(), device_id.begin(), device_id.end());
    // The big-endian length counts its own two bytes, so it is filled in last: the default
    // 34-character id gives 36, bytes 0x00 0x24.
    id[0] = static_cast<uint8_t>(id.size() >> 8);
    id[1] = static_cast<uint8_t>(id.size());
    return id;
}

void ScriptedPrinter::send_packet(uint8_t host_socket, uint8_t printer_socket, const Bytes& payload, uint8_t credit) {
    send_raw(mlc_packet(payload, host_socket, printer_socket, credit));
}

void ScriptedPrinter::answer(const Bytes& payload) { send_packet(0, 0, payload); }

void ScriptedPrinter::take_packets(const uint8_t* data, size_t length) {
    if (channel() != 0x4D)
        return;
    m_in.insert(m_in.end(), data, data + length);
    while (m_in.size() >= 6) {
        // The length includes the 6-byte header. A smaller value counts as 6, so the loop always
        // advances and handle can read a full header.
        const size_t packet = std::max<size_t>(6, size_t(m_in[2]) << 8 | m_in[3]);
        // A partial packet stays in m_in for the next write to complete.
        if (m_in.size() < packet)
            return;
        Bytes one(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(packet));
        m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(packet));
        m_packets.push_back(one);
        handle(one);
    }
}

int ScriptedPrinter::host_credit(uint8_t host_socket) const {
    auto found = m_host_credit.find(host_socket);
    return found == m_host_credit.end() ? 0 : found->second;
}

void ScriptedPrinter::flush_echo(uint8_t host_socket) {
    auto& queue = m_echo[host_socket];
    // Each packet costs one credit; what is left waits for the host to give more.
    while (!queue.empty() && m_host_credit[host_socket] > 0) {
        send_packet(host_socket, m_printer_socket[host_socket], queue.front());
        queue.pop_front();
        m_host_credit[host_socket] -= 1;
    }
}

void ScriptedPrinter::handle(const Bytes& packet) {
    const uint8_t host_socket = packet[0];
    const uint8_t printer_socket = packet[1];
    const Bytes payload(packet.begin() + 6, packet.end());
    if (host_socket != 0) {
        Bytes& kept = m_data[printer_socket];
        kept.insert(kept.end(), payload.begin(), payload.end());
        m_printer_socket[host_socket] = printer_socket;
        m_host_credit[host_socket] += packet[4]; // a message carries one credit back
        if (echo && !payload.empty()) {
            // The default 0x0406 leaves 1024 payload bytes, so 2000 bytes come back as 1024 and
            // 976. The minimum of 1 keeps the loop moving.
            const size_t piece = std::max<size_t>(1, to_host_packet > 6 ? to_host_packet - 6 : 1);
            for (size_t at = 0; at < payload.size(); at += piece)
                m_echo[host_socket].emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(at),
                                                 payload.begin() + static_cast<std::ptrdiff_t>(std::min(payload.size(), at + piece)));
            flush_echo(host_socket);
        }
        if (credit_back && printer_socket != 1)
            answer({0x03, host_socket, printer_socket, 0, 1});
        return;
    }
    if (payload.empty())
        return;
    const uint8_t command = payload[0];
    if (command & 0x80)
        return; // the host's answer to one of our commands
    // Checked before replies, so a command in both gets no answer.
    if (silent.count(command))
        return;
    if (auto r = replies.find(command); r != replies.end()) {
        // Sent as it stands, so the entry needs its own header. The switch is skipped: a scripted
        // Open reply records no credit or socket.
        send_raw(r->second);
        return;
    }
    switch (command) {
    case 0x00:
        answer({0x80, 0, 3});
        break;
    case 0x01: {
        const uint8_t hs = payload[1];
        m_printer_socket[hs] = payload[2];
        // Open replaces the credit, while command 0x03 adds to it.
        m_host_credit[hs] = payload[3] << 8 | payload[4];
        answer({0x81, 0, static_cast<uint8_t>(open_credit >> 8), static_cast<uint8_t>(open_credit)});
        break;
    }
    case 0x02:
        answer({0x82, 0});
        break;
    case 0x03: {
        const uint8_t hs = payload[1];
        m_host_credit[hs] += payload[3] << 8 | payload[4];
        answer({0x83, 0});
        // Flushed after the answer, so the reply precedes any data released.
        flush_echo(hs);
        break;
    }
    case 0x04:
        answer({0x84, 0, static_cast<uint8_t>(credit_request_credit >> 8),
                static_cast<uint8_t>(credit_request_credit)});
        break;
    case 0x07:
        // The sizes are the printer's own, whatever the host asked for; only the last byte is
        // copied from the request.
        answer({0x87, 0, static_cast<uint8_t>(to_printer_packet >> 8), static_cast<uint8_t>(to_printer_packet),
                static_cast<uint8_t>(to_host_packet >> 8), static_cast<uint8_t>(to_host_packet), payload[6]});
        break;
    case 0x08:
        answer({0x88});
        break;
    default:
        break;
    }
}

std::vector<Bytes> ScriptedPrinter::commands() const {
    std::vector<Bytes> out;
    for (const Bytes& p : m_packets) {
        // Skipping empty payloads lets errors read the first byte unchecked.
        if (p[0] == 0 && p.size() > 6)
            out.emplace_back(p.begin() + 6, p.end());
    }
    return out;
}

std::vector<uint8_t> ScriptedPrinter::errors() const {
    std::vector<uint8_t> out;
    for (const Bytes& c : commands()) {
        if (c[0] == 0x7F && c.size() >= 2)
            out.push_back(c[1]);
    }
    return out;
}

} // namespace qvr::mlc::testing
