/*
 * Plays the printer's end of an MLC link over a port that carries one byte at a time, and hands
 * the bytes to the plain byte layer while no link runs. Forward bytes are framed into packets, a
 * whole packet is handled as a command or as socket data, and pump() then moves what can move:
 * print bytes into the sink, and credit, echoes and management messages into the queue the reverse
 * calls empty. Three states nest: the link running, Init taken, and a channel open. Credit is
 * counted in packets, separately for each direction. A protocol error closes the channels and
 * discards input until the next link start.
 */
#include "sim/MlcPrinter.h"

#include <algorithm>
#include <cstdio>

namespace qvr::sim {

using namespace mlc;

namespace {

std::string hex(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v);
    return b;
}

// Payload bytes (command byte included) of each host command.
std::optional<size_t> command_length(uint8_t command) {
    // The lengths are exact, not minimums: handle_transaction() treats any other size as a
    // protocol error, so the cases there can index the payload without checks. Debit has no entry,
    // so a host that sends one gets the unknown-command reply.
    switch (command) {
    case kInit: return 2;
    case kOpen: return 5;
    case kClose: return 3;
    case kCredit: return 5;
    case kCreditRequest: return 5;
    case kConfigSocket: return 7;
    case kExit: return 1;
    case kError: return 2;
    default: return std::nullopt;
    }
}

} // namespace

MlcPrinter::MlcPrinter(MlcConfig config, ByteLink& plain, PmlAgent& pml, PrintStreamSink& sink, EventLog& log,
                       const ModelClock& clock, int port_index)
    : m_config(std::move(config)), m_plain(plain), m_pml(pml), m_sink(&sink), m_log(log), m_clock(clock),
      m_port_index(port_index) {
    // The initializer only stores the pointer; set_sink() also connects the management side to the
    // sink in both directions.
    set_sink(sink);
}

// The sink is not owned. The handler captures this object, so the printer must stay at its address
// for as long as the sink may call it.
void MlcPrinter::set_sink(PrintStreamSink& sink) {
    m_sink = &sink;
    m_pml.set_sink(m_sink);
    m_sink->set_management_handler([this](std::span<const uint8_t> block) { m_pml.take_clock_block(block); });
}

bool MlcPrinter::has_socket(uint8_t s) { return s == kPmlSocket || s == kPrintSocket || s == kEchoSocket; }

void MlcPrinter::note(EventKind kind, int value, std::string what) {
    Event e{m_clock.now_ns(), kind, -1, value, false, std::move(what)};
    e.port = m_port_index;
    m_log.add(std::move(e));
}

const MlcPrinter::Channel* MlcPrinter::channel(uint8_t printer_socket) const {
    // Finds closed channels too, as closing keeps the entry with its sizes; callers that need an
    // open one check the flag or use open_channel().
    auto it = m_channels.find(printer_socket);
    return it == m_channels.end() ? nullptr : &it->second;
}

MlcPrinter::Channel* MlcPrinter::open_channel(uint8_t host_socket, uint8_t printer_socket) {
    auto it = m_channels.find(printer_socket);
    // The host socket must be the one that opened the channel: a packet from another host socket
    // is treated as if the channel were not open.
    if (it == m_channels.end() || !it->second.open || it->second.host_socket != host_socket)
        return nullptr;
    return &it->second;
}

// The index is the reply byte as received, with bit 7 set: answers to the printer's Credit are
// counted at 0x83, not 0x03.
uint32_t MlcPrinter::answers(uint8_t reply_command) const { return m_answers[reply_command]; }

// ---------------------------------------------------------------- bytes in

void MlcPrinter::forward(int channel, uint8_t byte) {
    // A link starts on a 0x00 on channel 0 followed by a byte on the link channel. Any other byte
    // on channel 0 disarms the start again; bytes on other channels leave it armed.
    if (channel == 0) {
        m_start_armed = byte == 0x00;
    } else if (channel == kLinkChannel) {
        if (m_start_armed) {
            m_start_armed = false;
            start_link();
        }
        // The byte that started the link falls through to here: it is already the first byte of
        // the first packet's header.
        if (m_running) {
            take_byte(byte);
            return;
        }
    }
    m_plain.forward(channel, byte);
}

void MlcPrinter::start_link() {
    // A host that starts the link again (its port was closed and opened)
    // has ended the old one: what the printer took on it still prints.
    if (m_running)
        end_all(StreamEnd::ChannelClosed);
    // From here on the old link is gone, and the state is brought back to that of a fresh one,
    // with Init still to come. This is also the way out of the discarding that follows a protocol
    // error.
    note(EventKind::MlcCommand, -1, "link start");
    m_running = true;
    m_link_up = false;
    m_leaving = false;
    m_discarding = false;
    m_in.clear();
    m_out.clear();
    m_credit_unanswered = 0;
    m_channels.clear();
    // What the byte layer would have echoed is not MLC's.
    while (m_plain.reverse_ready())
        m_plain.reverse_pop();
}

void MlcPrinter::take_byte(uint8_t byte) {
    if (m_discarding)
        return;
    m_in.push_back(byte);
    // The length is judged as soon as the header is complete, before any payload is stored, so a
    // bad length cannot make the printer collect bytes without end. A socket without an entry gets
    // a limit of 0x1000 bytes for the whole packet; the refusal of its data is left to
    // handle_data().
    if (m_in.size() == kHeaderSize) {
        const Header h = parse_header(m_in);
        const bool transaction = h.host_socket == 0 && h.printer_socket == 0;
        const auto* c = channel(h.printer_socket);
        const size_t most = transaction ? kHeaderSize + kMaxTransactionPayload
                                        : kHeaderSize + (c ? c->host_to_printer_payload : 0x1000 - kHeaderSize);
        if (h.length < kHeaderSize)
            return protocol_error(0, "packet length " + std::to_string(h.length) + " below the header");
        if (h.length > most)
            return protocol_error(5, "packet of " + std::to_string(h.length) + " bytes");
        m_in_length = h.length;
    }
    // The size test comes first because the stored length belongs to the previous packet until six
    // bytes are in. A packet with length 6 ends right here, on its last header byte, with an empty
    // payload.
    if (m_in.size() >= kHeaderSize && m_in.size() == m_in_length) {
        const Header h = parse_header(m_in);
        // The packet is moved out before it is handled: a protocol error during handling clears
        // the input buffer, and the payload span must not point into it.
        std::vector<uint8_t> packet = std::move(m_in);
        m_in.clear();
        // A silent printer still frames what comes in, so it is at a packet boundary when it
        // starts to answer again; the packets themselves are dropped.
        if (!m_silent)
            handle_packet(h, std::span<const uint8_t>(packet).subspan(kHeaderSize));
    }
}

void MlcPrinter::handle_packet(const Header& h, std::span<const uint8_t> payload) {
    if (h.host_socket == 0 && h.printer_socket == 0)
        handle_transaction(payload);
    else
        handle_data(h, payload);
    pump();
}

void MlcPrinter::handle_transaction(std::span<const uint8_t> p) {
    if (p.empty())
        return protocol_error(0, "transaction without a command");
    const uint8_t command = p[0];
    // Bit 7 marks an answer to something the printer sent. It must not reach the command checks
    // below, which would reply to it.
    if (command & kReplyBit)
        return handle_answer(p);
    const auto length = command_length(command);
    // An unknown command is refused with a reply and the link goes on, whereas a known command of
    // the wrong length ends it.
    if (!length) {
        note(EventKind::MlcCommand, command, "unknown command " + hex(command));
        return reply(command, {uint8_t(command | kReplyBit), kBadRequest});
    }
    if (p.size() != *length)
        return protocol_error(0, "command " + hex(command) + " of " + std::to_string(p.size()) + " bytes");
    // Exit and Error are taken without Init, so a host can leave, or report an error, whatever
    // state the link is in.
    if (!m_link_up && command != kInit && command != kExit && command != kError)
        return protocol_error(4, "command " + hex(command) + " before Init");
    // Counted before the reply is made, because fault_for() compares an occurrence with a count
    // that includes the current command.
    ++m_command_counts[command];
    switch (command) {
    case kInit:
        // A second Init restarts the link: open channels are closed as the host would close them,
        // so print bytes already taken are still printed.
        if (m_link_up)
            end_all(StreamEnd::ChannelClosed);
        m_link_up = true;
        m_channels.clear();
        m_credit_unanswered = 0;
        note(EventKind::MlcCommand, command, "Init revision " + std::to_string(p[1]));
        return reply(command, {0x80, kOk, m_config.revision});
    case kConfigSocket: {
        const uint8_t s = p[1];
        if (!has_socket(s)) {
            note(EventKind::MlcCommand, command, "ConfigSocket " + std::to_string(s) + " refused");
            return reply(command, {0x87, kUnknownSocket, 0, 0, 0, 0, 0});
        }
        MlcSocketSizes most;
        if (auto it = m_config.sockets.find(s); it != m_config.sockets.end())
            most = it->second;
        // Each size is the smaller of what the host asks and what this socket allows. These are
        // whole packet sizes, header included, and the reply gives them as such.
        const uint16_t h2p = std::min(get16(p, 2), most.host_to_printer);
        const uint16_t p2h = std::min(get16(p, 4), most.printer_to_host);
        Channel& c = m_channels[s];
        // Checked before anything is stored: the sizes of an open channel must not change, since
        // the credit already given was counted with them.
        if (c.open)
            return reply(command, {0x87, kSocketBusy, 0, 0, 0, 0, 0});
        c.configured = true;
        // The channel keeps payload sizes: a packet size of 1024 becomes 1018. At least 1 is kept
        // even for sizes up to the header's, because free_packets() divides by this value.
        c.host_to_printer_payload = uint16_t(std::max<int>(h2p - int(kHeaderSize), 1));
        c.printer_to_host_payload = uint16_t(std::max<int>(p2h - int(kHeaderSize), 1));
        c.status_level = most.status_level.value_or(p[6]);
        note(EventKind::MlcCommand, command, "ConfigSocket " + std::to_string(s));
        std::vector<uint8_t> r{0x87, kOk};
        put16(r, h2p);
        put16(r, p2h);
        r.push_back(c.status_level);
        return reply(command, std::move(r));
    }
    case kOpen: {
        const uint8_t hs = p[1], s = p[2];
        if (!has_socket(s)) {
            note(EventKind::MlcCommand, command, "Open of socket " + std::to_string(s) + " refused");
            return reply(command, {0x81, kUnknownSocket, 0, 0});
        }
        Channel& c = m_channels[s];
        if (c.open) {
            note(EventKind::MlcCommand, command, "Open of socket " + std::to_string(s) + ": open already");
            return reply(command, {0x81, kSocketBusy, 0, 0});
        }
        c.open = true;
        c.host_socket = hs;
        // The credit in the Open request is what the printer may send; the credit in the reply is
        // what the host may send.
        c.send_credit = get16(p, 3);
        // Must be zero before free_packets() is asked below, which subtracts the credit the host
        // holds; a count left from an earlier opening would shrink the new grant.
        c.granted = 0;
        c.overrun_noted = false;
        c.bytes_in = c.bytes_out = 0;
        if (s == kPrintSocket)
            m_print_channel_open = true;
        if (s == kEchoSocket) {
            m_echo_buffer.clear();
            m_echo_pieces.clear();
        }
        // The management socket works with one message at a time. On the print socket the room may
        // be less than the whole buffer, as the rest of an earlier stream can still be waiting in
        // it.
        const uint32_t credit = s == kPmlSocket ? 1 : free_packets(s);
        c.granted = credit;
        note(EventKind::MlcCommand, command,
             "Open socket " + std::to_string(s) + " for " + hex(hs) + ", credit " + std::to_string(credit));
        std::vector<uint8_t> r{0x81, kOk};
        put16(r, uint16_t(credit));
        return reply(command, std::move(r));
    }
    case kClose: {
        const uint8_t hs = p[1], s = p[2];
        if (!open_channel(hs, s)) {
            note(EventKind::MlcCommand, command, "Close of socket " + std::to_string(s) + ": not open");
            return reply(command, {0x82, kNotOpen});
        }
        close_channel(s, StreamEnd::ChannelClosed);
        note(EventKind::MlcCommand, command, "Close socket " + std::to_string(s));
        return reply(command, {0x82, kOk});
    }
    case kCredit: {
        Channel* c = open_channel(p[1], p[2]);
        if (!c)
            return reply(command, {0x83, kNotOpen});
        // Credit adds up and stops at 0xFFFF instead of wrapping: 0xFFF0 plus 0x20 gives 0xFFFF.
        c->send_credit = std::min<uint32_t>(c->send_credit + get16(p, 3), 0xFFFF);
        note(EventKind::MlcCommand, command,
             "Credit " + std::to_string(get16(p, 3)) + " on socket " + std::to_string(p[2]));
        return reply(command, {0x83, kOk});
    }
    case kCreditRequest: {
        Channel* c = open_channel(p[1], p[2]);
        if (!c)
            return reply(command, {0x84, kNotOpen, 0, 0});
        // The management socket gets a credit only when the host holds none, which keeps it at one
        // message. The other sockets give all the room there is, possibly 0, which is still a
        // successful reply.
        uint32_t credit = p[2] == kPmlSocket ? (c->granted == 0 ? 1 : 0) : free_packets(p[2]);
        c->granted += credit;
        note(EventKind::MlcCommand, command,
             "CreditRequest on socket " + std::to_string(p[2]) + ": " + std::to_string(credit));
        std::vector<uint8_t> r{0x84, kOk};
        put16(r, uint16_t(credit));
        return reply(command, std::move(r));
    }
    case kExit:
        end_all(StreamEnd::ChannelClosed);
        m_link_up = false;
        // The link keeps running until the reply has been read: reverse_pop() returns the port to
        // plain bytes once the queue is empty.
        m_leaving = true;
        note(EventKind::MlcCommand, command, "Exit");
        return reply(command, {0x88, kOk});
    case kError:
        note(EventKind::MlcError, p[1], "error packet from the host: the printer's side is reset");
        // An error packet gets no reply, and packets still queued for the host are dropped. Input
        // is not discarded afterwards, so the host can send Init without starting the link again.
        end_all(StreamEnd::ChannelClosed);
        m_link_up = false;
        m_out.clear();
        return;
    }
}

void MlcPrinter::handle_answer(std::span<const uint8_t> p) {
    const uint8_t command = p[0];
    // An answer to the printer's Credit frees grant() to send the next one; the pump() that
    // follows in handle_packet() does so at once if there is room.
    ++m_answers[command];
    if (command == (kCredit | kReplyBit) && m_credit_unanswered > 0)
        --m_credit_unanswered;
    std::string what = "answer " + hex(command);
    if (p.size() >= 2)
        what += " result " + std::to_string(p[1]);
    // The host's answer to a debit says how much of its send credit it gave up.
    if (command == 0x86 && p.size() == 4 && p[1] == kOk) {
        const uint16_t withdrawn = get16(p, 2);
        for (auto& [s, c] : m_channels)
            if (c.open)
                c.granted -= std::min<uint32_t>(c.granted, s == kPrintSocket ? withdrawn : 0);
        what += " withdrawn " + std::to_string(withdrawn);
    }
    // The host's answers to the printer's own credit are routine; only the others are logged.
    if (command != (kCredit | kReplyBit) || p.size() != 2 || p[1] != kOk)
        note(EventKind::MlcCommand, command, what);
}

void MlcPrinter::handle_data(const Header& h, std::span<const uint8_t> payload) {
    // A packet without payload costs no credit and is ignored, even for a socket that is not open.
    if (payload.empty())
        return;
    if (!m_link_up)
        return protocol_error(4, "data before Init");
    Channel* c = open_channel(h.host_socket, h.printer_socket);
    if (!c)
        return protocol_error(7, "data for socket " + std::to_string(h.printer_socket) + " from " +
                                     hex(h.host_socket) + ", not an open channel");
    if (payload.size() > c->host_to_printer_payload)
        return protocol_error(5, "data payload of " + std::to_string(payload.size()) + " bytes");
    // One packet uses one credit, however short it is.
    if (c->granted > 0)
        --c->granted;
    else if (!c->overrun_noted) {
        // Taken while there is room; noted once per channel, so a host that ignores credit does not flood the log.
        c->overrun_noted = true;
        note(EventKind::MlcError, 0, "host sent on socket " + std::to_string(h.printer_socket) + " without credit");
    }
    c->bytes_in += payload.size();
    switch (h.printer_socket) {
    case kPmlSocket:
        c->send_credit = std::min<uint32_t>(c->send_credit + h.credit, 0xFFFF);
        m_pml.receive(payload);
        break;
    case kPrintSocket:
    case kEchoSocket: {
        const bool print = h.printer_socket == kPrintSocket;
        std::vector<uint8_t>& buffer = print ? m_print_buffer : m_echo_buffer;
        // The capacity is in bytes but follows the negotiated payload: 4 packets of 1018 bytes
        // hold 4072 bytes, reached by short packets as well as by full ones.
        const size_t capacity =
            size_t(print ? m_config.print_buffer_packets : m_config.echo_buffer_packets) * c->host_to_printer_payload;
        if (buffer.size() + payload.size() > capacity)
            return protocol_error(1, print ? "print buffer full" : "echo buffer full");
        buffer.insert(buffer.end(), payload.begin(), payload.end());
        // Split mode remembers where to cut: 5 bytes give pieces of 2 and 3, and 1 byte gives 0
        // and 1, where echo() skips the empty piece. The pieces add up to the bytes in the echo
        // buffer.
        if (!print && m_config.loopback.kind == LoopbackKind::Split) {
            m_echo_pieces.push_back(payload.size() / 2);
            m_echo_pieces.push_back(payload.size() - payload.size() / 2);
        }
        break;
    }
    }
}

// ---------------------------------------------------------------- bytes out

const MlcReplyFault* MlcPrinter::fault_for(uint8_t command) {
    // Occurrence 0 matches each time, otherwise only the command's nth arrival. Neither Init nor a
    // link start resets the count, and the first matching fault in the list wins.
    const uint32_t n = m_command_counts[command];
    for (const auto& f : m_config.faults)
        if (f.command == command && (f.occurrence == 0 || f.occurrence == n))
            return &f;
    return nullptr;
}

void MlcPrinter::reply(uint8_t command, std::vector<uint8_t> payload) {
    std::vector<uint8_t> p = packet(0, 0, 0, payload);
    uint64_t due = 0;
    if (const MlcReplyFault* f = fault_for(command)) {
        std::string what = "reply " + hex(payload[0]) + ": ";
        switch (f->kind) {
        case ReplyFaultKind::Late:
            // Only the front of the queue is looked at when the host reads, so a late reply also
            // holds back the packets queued behind it.
            due = m_clock.now_ns() + uint64_t(f->delay_ms) * 1'000'000;
            what += "late by " + std::to_string(f->delay_ms) + " ms";
            break;
        case ReplyFaultKind::Never:
            note(EventKind::FaultInjected, command, what + "never sent");
            return;
        case ReplyFaultKind::WrongLength:
            payload.push_back(0);
            // The packet is built again, so its header length includes the extra byte: the framing
            // stays right and only the reply itself is too long.
            p = packet(0, 0, 0, payload);
            what += "one byte too long";
            break;
        case ReplyFaultKind::WrongCommand:
            // The reply of the command before it in the table (Init's: Exit's).
            p[kHeaderSize] = uint8_t((command == kInit ? kExit : command - 1) | kReplyBit);
            what += "sent as " + hex(p[kHeaderSize]);
            break;
        case ReplyFaultKind::GarbledHeader:
            p[0] = 0xA5;
            p[1] = 0x5A;
            what += "garbled header";
            break;
        case ReplyFaultKind::CutShort:
            // The header still gives the full length, so the host is left waiting for two bytes,
            // or takes them from the next packet.
            p.resize(p.size() - 2);
            what += "cut short by 2 bytes";
            break;
        }
        note(EventKind::FaultInjected, command, what);
    }
    send(std::move(p), due);
}

void MlcPrinter::send(std::vector<uint8_t> packet, uint64_t due_ns) {
    // Packets made while silent are lost, not kept for later.
    if (m_silent)
        return;
    // A host that sends and never reads: the printer's queue stays bounded.
    if (m_out.size() >= kMaxQueuedPackets) {
        // One note per run of drops: the flag is cleared when a packet is queued again.
        if (!m_out_overflow_noted)
            note(EventKind::MlcError, 1, "reverse queue full: the host does not read; packets dropped");
        m_out_overflow_noted = true;
        return;
    }
    m_out_overflow_noted = false;
    m_out.push_back(Outgoing{std::move(packet), 0, due_ns});
}

void MlcPrinter::protocol_error(uint8_t code, std::string why) {
    note(EventKind::MlcError, code, why + ": error packet sent, the printer's side is reset");
    // The error packet goes behind what is already queued, which the host can still read. The
    // channels close as on a normal close, so print bytes taken before the error are still
    // printed.
    send(transaction({kError, code}));
    end_all(StreamEnd::ChannelClosed);
    m_link_up = false;
    // The rest of the packet, and whatever follows, waits for the next link start.
    m_discarding = true;
    m_in.clear();
}

bool MlcPrinter::reverse_ready() const {
    if (!m_running)
        return m_plain.reverse_ready();
    return !m_out.empty() && m_out.front().due_ns <= m_clock.now_ns();
}

uint8_t MlcPrinter::reverse_front() const {
    if (!m_running)
        return m_plain.reverse_front();
    // Only valid after reverse_ready() has answered true: the queue is not checked here.
    const Outgoing& o = m_out.front();
    return o.bytes[o.pos];
}

void MlcPrinter::reverse_pop() {
    m_packet_ended = false;
    if (!m_running)
        return m_plain.reverse_pop();
    Outgoing& o = m_out.front();
    // The result is stored before the packet is removed, as the reference to it is dead after
    // pop_front().
    m_packet_ended = ++o.pos == o.bytes.size();
    if (m_packet_ended) {
        m_out.pop_front();
        // A finished packet makes room in the queue, so waiting data or credit can follow without
        // a new packet from the host.
        pump();
    }
    if (m_leaving && m_out.empty()) {
        // The link has ended: the next host may use the port without MLC.
        m_running = false;
        m_leaving = false;
        note(EventKind::MlcCommand, -1, "link end: plain bytes again");
    }
}

// ---------------------------------------------------------------- channels and credit

void MlcPrinter::close_channel(uint8_t s, StreamEnd why) {
    auto it = m_channels.find(s);
    if (it == m_channels.end() || !it->second.open)
        return;
    // Only the flag changes and the entry stays, so end_all() can close channels while it walks
    // the map, and a later Open finds the configured sizes.
    it->second.open = false;
    if (s == kPmlSocket)
        m_pml.channel_closed();
    if (s == kEchoSocket) {
        m_echo_buffer.clear();
        m_echo_pieces.clear();
    }
    if (s == kPrintSocket) {
        if (why == StreamEnd::PrinterReset) {
            drop_print_stream();
        } else {
            // What the printer took it still prints, now that nobody waits on its pace.
            m_print_channel_open = false;
            // An end is a position in the count of all print bytes. With 1000 bytes taken and 200
            // in the buffer it is 1200, and bytes of a stream opened later lie behind it.
            m_print_ends.push_back(m_print_taken + m_print_buffer.size());
            feed_print_stream();
        }
    }
}

void MlcPrinter::feed_print_stream() {
    for (;;) {
        // An end is passed on once the sink has taken the bytes before it and before it sees any
        // that follow, so two streams never mix. A stream closed without bytes is ended here too.
        if (!m_print_ends.empty() && m_print_ends.front() == m_print_taken) {
            m_print_ends.pop_front();
            m_sink->end_stream(StreamEnd::ChannelClosed);
            continue;
        }
        const bool closed = !m_print_ends.empty();
        // With an end pending only the bytes up to it are offered: taken 1000 and end 1200 give
        // 200, even if the next stream has already put 500 more in the buffer.
        const size_t offered = closed ? size_t(m_print_ends.front() - m_print_taken) : m_print_buffer.size();
        if (offered == 0)
            return;
        const std::span<const uint8_t> bytes(m_print_buffer.data(), offered);
        const size_t taken = closed ? m_sink->accept_rest(bytes) : m_sink->accept(bytes);
        // Bytes leave the buffer only when the sink reports them taken. Until then the next offer
        // begins with the same bytes, which a sink that works on a copy relies on.
        m_print_buffer.erase(m_print_buffer.begin(), m_print_buffer.begin() + ptrdiff_t(taken));
        m_print_taken += taken;
        // Less than offered: the engine has no room, or it was done with an
        // earlier piece and only now took it back. The rest goes to it at
        // once then: nothing else may come to offer it again.
        if (taken == 0)
            return;
    }
}

// A reset: the bytes not printed yet are gone, and the stream with them.
void MlcPrinter::drop_print_stream() {
    // Looked at before the clearing, so that a second call finds nothing and does not end the
    // stream twice; end_all() does call it again after the print channel was closed by a reset.
    const bool had_stream = m_print_channel_open || !m_print_buffer.empty() || !m_print_ends.empty();
    m_print_taken += m_print_buffer.size();
    m_print_buffer.clear();
    m_print_ends.clear();
    m_print_channel_open = false;
    if (had_stream)
        m_sink->end_stream(StreamEnd::PrinterReset);
}

void MlcPrinter::end_all(StreamEnd why) {
    for (auto& [s, c] : m_channels)
        close_channel(s, why);
    if (why == StreamEnd::PrinterReset)
        drop_print_stream(); // the rest of a stream closed before, too
    // The link is over: no answer is coming to what the printer sent on it.
    m_credit_unanswered = 0;
}

uint32_t MlcPrinter::free_packets(uint8_t s) const {
    const Channel* c = channel(s);
    if (!c)
        return 0;
    const size_t payload = c->host_to_printer_payload;
    const size_t capacity = s == kPrintSocket ? m_config.print_buffer_packets : m_config.echo_buffer_packets;
    // Buffered bytes are rounded up to whole packets, so full packets still fit for the credit
    // given. With a payload of 1018, 1500 buffered bytes use 2 packets; of a capacity of 8 with 3
    // credits out, 3 are free.
    const size_t used = ((s == kPrintSocket ? m_print_buffer.size() : m_echo_buffer.size()) + payload - 1) / payload;
    const size_t taken = used + c->granted;
    return taken >= capacity ? 0 : uint32_t(capacity - taken);
}

// Gives the host credit for the room there is: in batches of half the buffer,
// or whatever there is when the host holds none; never while the host has
// not answered the printer's last Credit. In the extensibility-link ECP mode
// the host's driver turns the link for the answer only once the printer has
// stopped requesting the reverse channel, which it does not while commands
// pile up unanswered behind the one the host is reading: the answer would
// never go out.
void MlcPrinter::grant(uint8_t s) {
    Channel& c = m_channels[s];
    if (!c.open || !m_link_up || m_credit_unanswered > 0)
        return;
    const uint32_t capacity = s == kPrintSocket ? m_config.print_buffer_packets : m_config.echo_buffer_packets;
    const uint32_t free = free_packets(s);
    // With a capacity of 8, 3 free packets wait while the host still holds credit but go out when
    // it holds none; 4 go out either way. Small grants would cost a command and an answer for each
    // packet.
    if (free == 0 || (free < std::max<uint32_t>(1, capacity / 2) && c.granted > 0))
        return;
    // Counted when sent, not when answered, as the host may use the credit before its answer
    // arrives.
    c.granted += free;
    std::vector<uint8_t> p{kCredit, c.host_socket, s};
    put16(p, uint16_t(free));
    send(packet(0, 0, 0, p));
    ++m_credit_unanswered;
}

void MlcPrinter::echo(Channel& c) {
    const LoopbackConfig& loopback = m_config.loopback;
    if (loopback.kind == LoopbackKind::Silent) {
        // Taken and never answered: the room comes back as if it had been sent.
        m_echo_buffer.clear();
        m_echo_pieces.clear();
        return;
    }
    while (!m_echo_buffer.empty() && c.send_credit > 0) {
        size_t n = std::min<size_t>(m_echo_buffer.size(), c.printer_to_host_payload);
        if (loopback.kind == LoopbackKind::Split) {
            while (!m_echo_pieces.empty() && m_echo_pieces.front() == 0)
                m_echo_pieces.pop_front();
            // A piece larger than a packet is sent in parts: 600 bytes with a payload of 400 go as
            // 400 and 200. What is left of it stays at the front for the next round.
            if (!m_echo_pieces.empty()) {
                n = std::min(n, m_echo_pieces.front());
                m_echo_pieces.front() -= n;
            }
        }
        std::vector<uint8_t> data(m_echo_buffer.begin(), m_echo_buffer.begin() + ptrdiff_t(n));
        m_echo_buffer.erase(m_echo_buffer.begin(), m_echo_buffer.begin() + ptrdiff_t(n));
        if (loopback.kind == LoopbackKind::Altered && !data.empty()) {
            // One byte up and the next down: a sum of the bytes does not see it.
            ++data[0];
            if (data.size() > 1)
                --data[1];
        }
        const uint64_t due = loopback.kind == LoopbackKind::Slow
                                 ? m_clock.now_ns() + uint64_t(loopback.delay_ms) * 1'000'000
                                 : 0;
        send(packet(c.host_socket, kEchoSocket, 0, data), due);
        --c.send_credit;
        c.bytes_out += n;
    }
}

void MlcPrinter::pump() {
    // Nothing is fed to the sink or granted while the printer is silent; set_silent() catches up
    // afterwards.
    if (!m_running || m_silent)
        return;
    // The sink is fed first, so the room it frees is already in the credit granted next.
    feed_print_stream();
    if (auto it = m_channels.find(kPrintSocket); it != m_channels.end())
        grant(kPrintSocket);
    if (auto it = m_channels.find(kEchoSocket); it != m_channels.end() && it->second.open) {
        echo(it->second);
        grant(kEchoSocket);
    }
    if (auto it = m_channels.find(kPmlSocket); it != m_channels.end() && it->second.open) {
        Channel& c = it->second;
        while (c.send_credit > 0 && m_pml.message_ready()) {
            auto message = m_pml.take_message();
            // A message that is too long is dropped without using send credit, so the next one can
            // still go out in this round.
            if (message.size() > c.printer_to_host_payload) {
                note(EventKind::MlcError, 5, "management message of " + std::to_string(message.size()) +
                                                 " bytes is longer than the socket's packets: dropped");
                continue;
            }
            // Each message gives the host one more message to send.
            send(packet(c.host_socket, kPmlSocket, 1, message));
            --c.send_credit;
            // This matches the credit of 1 in the header just sent, which the host may use for its
            // next message.
            ++c.granted;
            c.bytes_out += message.size();
        }
    }
}

void MlcPrinter::settle() {
    // The sink and the management side are brought up to the present time first, so that the
    // checks below see the room and the messages that time has produced.
    m_sink->advance(m_clock.now_ns());
    m_pml.settle();
    // Called at every register access: credit and data move only when
    // something waits that time can move (the sink taking bytes, a
    // management message falling due). What the echo holds moves only with
    // the host's credit, and every packet from the host pumps.
    const bool print_stream = !m_print_buffer.empty() || !m_print_ends.empty();
    if (m_running && (print_stream || m_pml.message_ready()))
        pump();
    else if (!m_running && print_stream)
        feed_print_stream(); // the rest of a stream whose link has ended (an engine beside the port works on)
}

// ---------------------------------------------------------------- injected events

void MlcPrinter::set_silent(bool silent) {
    m_silent = silent;
    // What waited while it was silent goes out now, as at the host's next packet.
    if (!silent && m_running)
        pump();
}

void MlcPrinter::send_credit(uint8_t s, uint16_t credit) {
    const Channel* c = channel(s);
    const uint8_t hs = c && c->open ? c->host_socket : 0x80;
    // Injected credit is counted as given even if there is no room for it, so a host that uses it
    // is not noted as sending without credit. It can then overfill the buffer, which is a protocol
    // error.
    if (c && c->open)
        m_channels[s].granted += credit;
    std::vector<uint8_t> p{kCredit, hs, s};
    put16(p, credit);
    note(EventKind::MlcCommand, kCredit, "printer's Credit " + std::to_string(credit) + " on socket " +
                                             std::to_string(s) + " (injected)");
    send(packet(0, 0, 0, p));
}

void MlcPrinter::send_credit_request(uint8_t s) {
    const Channel* c = channel(s);
    std::vector<uint8_t> p{kCreditRequest, c && c->open ? c->host_socket : uint8_t(0x80), s, 0xFF, 0xFF};
    note(EventKind::MlcCommand, kCreditRequest, "printer's CreditRequest on socket " + std::to_string(s) +
                                                    " (injected)");
    send(packet(0, 0, 0, p));
}

void MlcPrinter::send_debit(uint8_t s, uint16_t amount) {
    const Channel* c = channel(s);
    std::vector<uint8_t> p{kDebit, c && c->open ? c->host_socket : uint8_t(0x80), s};
    put16(p, amount);
    note(EventKind::MlcCommand, kDebit, "printer's Debit " + std::to_string(amount) + " on socket " +
                                            std::to_string(s) + " (injected)");
    send(packet(0, 0, 0, p));
}

void MlcPrinter::send_error(uint8_t code) {
    note(EventKind::MlcError, code, "printer's error packet (injected)");
    send(transaction({kError, code}));
    // Unlike protocol_error(), this drops the print bytes not taken yet and ends the stream as a
    // reset. Input is not discarded, so the host may go on with Init.
    end_all(StreamEnd::PrinterReset);
    m_link_up = false;
}

void MlcPrinter::reset_side() {
    // The host is told nothing: it finds out when its next command other than Init, Exit or Error
    // is answered with error 4. The link stays running, so Init is enough to bring it back up.
    note(EventKind::MlcError, -1, "the printer reset its side of the link (injected)");
    end_all(StreamEnd::PrinterReset);
    m_channels.clear();
    m_link_up = false;
    m_in.clear();
    m_out.clear();
}

std::string MlcPrinter::describe() const {
    std::string s = std::string("mlc: ") + (!m_running ? "not started" : m_link_up ? "link up" : "link down") +
                    (m_silent ? ", not answering" : "") +
                    (m_config.loopback.kind != LoopbackKind::Echo ? ", loopback " + format_loopback(m_config.loopback)
                                                                 : std::string()) +
                    "\n";
    // Closed channels are listed too, with the counts they had, until an Init, a link start or a
    // reset of the printer's side clears the map.
    for (const auto& [socket, c] : m_channels) {
        char b[200];
        std::snprintf(b, sizeof b,
                      "socket %u: %s host socket 0x%02X, send credit %u, host credit %u, in %llu bytes, out %llu "
                      "bytes\n",
                      unsigned(socket), c.open ? "open," : "closed,", unsigned(c.host_socket),
                      unsigned(c.send_credit), unsigned(c.granted), (unsigned long long)c.bytes_in,
                      (unsigned long long)c.bytes_out);
        s += b;
    }
    return s;
}

} // namespace qvr::sim
