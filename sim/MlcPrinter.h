#pragma once
// The printer's side of the MLC link, above the IEEE 1284 model. The link
// starts when the host, in ECP, sends one data byte 0x00 on channel 0 and then
// writes on channel 0x4D: from then on every byte on channel 0x4D is MLC
// packets, and what the printer sends (replies, its own commands, data) is
// queued as reverse data, until the host has taken the reply to its Exit.
// Before that and after it, and on every other channel, bytes go to the
// plain byte layer (ByteLink: kept, echoed) as they did.
//
// Sockets: 1 management (message channel, PmlAgent), 2 the print stream
// (stream channel into a PrintStreamSink), 6 echo (stream: sends back what it
// takes). Credit both ways is counted in packets (streams) or messages: the
// printer grants the host send credit on a stream only for the room it has
// (on socket 2, as the sink takes the bytes), and sends to the host only
// within the credit the host granted.
//
// Faults (MlcConfig and the calls below): replies late, never, of the wrong
// length or command, with a garbled header or cut short; the printer's own
// commands at any time; a printer that stops answering; a printer that resets
// its side.
//
// Called from the bus's access path (its lock held); owned by the bus.

#include "sim/ByteLink.h"
#include "sim/ModelClock.h"
#include "sim/EventLog.h"
#include "sim/MlcPacket.h"
#include "sim/PmlAgent.h"
#include "sim/PrintStreamSink.h"
#include "sim/PrinterLayersConfig.h"
#include "sim/PrinterLink.h"

#include <array>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace qvr::sim {

class MlcPrinter final : public PrinterLink {
public:
    MlcPrinter(MlcConfig config, ByteLink& plain, PmlAgent& pml, PrintStreamSink& sink, EventLog& log,
               const ModelClock& clock, int port_index);
    MlcPrinter(const MlcPrinter&) = delete;
    MlcPrinter& operator=(const MlcPrinter&) = delete;

    void forward(int channel, uint8_t byte) override;
    bool reverse_ready() const override;
    uint8_t reverse_front() const override;
    void reverse_pop() override;
    bool reverse_message_ended() const override { return m_packet_ended; }
    void settle() override;

    // Another sink for socket 2 (the print engine); it must outlive this.
    void set_sink(PrintStreamSink& sink);
    PrintStreamSink& sink() { return *m_sink; }

    struct Channel {
        bool open = false;
        uint8_t host_socket = 0;
        uint16_t host_to_printer_payload = 0x1000 - mlc::kHeaderSize;
        uint16_t printer_to_host_payload = 0x0406 - mlc::kHeaderSize;
        uint8_t status_level = 0;
        bool configured = false;
        bool overrun_noted = false;
        uint32_t send_credit = 0; // what the printer may still send the host
        uint32_t granted = 0;     // what the host may still send the printer
        uint64_t bytes_in = 0;
        uint64_t bytes_out = 0;
    };

    // Whether MLC runs on channel 0x4D, and whether Init has brought the link up.
    bool running() const { return m_running; }
    bool link_up() const { return m_link_up; }
    const Channel* channel(uint8_t printer_socket) const;
    // One line per socket, for qvrsim status.
    std::string describe() const;

    // The printer's own commands, sent now on the socket's open channel (host
    // socket 0x80 when none is open).
    void send_credit(uint8_t printer_socket, uint16_t credit);
    void send_credit_request(uint8_t printer_socket);
    void send_debit(uint8_t printer_socket, uint16_t amount);
    // An error packet; the printer's side is reset after it.
    void send_error(uint8_t code);
    // The printer forgets its side of the link without a word: channels gone, link down.
    void reset_side();
    // A printer that takes bytes and answers nothing.
    void set_silent(bool silent);
    bool silent() const { return m_silent; }
    void add_fault(MlcReplyFault fault) { m_config.faults.push_back(fault); }
    // How socket 6 echoes from now on.
    void set_loopback(LoopbackConfig loopback) { m_config.loopback = loopback; }
    void clear_faults() { m_config.faults.clear(); }
    // Answers to the printer's own commands that came back, by reply command.
    uint32_t answers(uint8_t reply_command) const;

private:
    struct Outgoing {
        std::vector<uint8_t> bytes;
        size_t pos = 0;
        uint64_t due_ns = 0;
    };

    void start_link();
    void take_byte(uint8_t byte);
    void handle_packet(const mlc::Header& header, std::span<const uint8_t> payload);
    void handle_transaction(std::span<const uint8_t> payload);
    void handle_answer(std::span<const uint8_t> payload);
    void handle_data(const mlc::Header& header, std::span<const uint8_t> payload);
    void reply(uint8_t command, std::vector<uint8_t> payload);
    void send(std::vector<uint8_t> packet, uint64_t due_ns = 0);
    void protocol_error(uint8_t code, std::string why);
    void close_channel(uint8_t printer_socket, StreamEnd why);
    // Hands the sink what it takes of the buffered print stream, and the ends of closed streams.
    void feed_print_stream();
    void drop_print_stream();
    void end_all(StreamEnd why);
    void pump();
    void grant(uint8_t printer_socket);
    // Sends what the echo buffer holds, as the loopback says, within the host's credit.
    void echo(Channel& c);
    uint32_t free_packets(uint8_t printer_socket) const;
    Channel* open_channel(uint8_t host_socket, uint8_t printer_socket);
    const MlcReplyFault* fault_for(uint8_t command);
    void note(EventKind kind, int value, std::string what);
    static bool has_socket(uint8_t printer_socket);

    MlcConfig m_config;
    ByteLink& m_plain;
    PmlAgent& m_pml;
    PrintStreamSink* m_sink;
    EventLog& m_log;
    const ModelClock& m_clock;
    int m_port_index;

    bool m_start_armed = false;
    bool m_running = false;
    bool m_link_up = false;
    bool m_leaving = false; // Exit answered: back to plain bytes once the reply is taken
    bool m_discarding = false;
    bool m_silent = false;
    std::vector<uint8_t> m_in;
    size_t m_in_length = 0;
    static constexpr size_t kMaxQueuedPackets = 4096;
    std::deque<Outgoing> m_out;
    bool m_out_overflow_noted = false;
    bool m_packet_ended = false; // the last reverse byte taken ended its packet
    std::map<uint8_t, Channel> m_channels; // by printer socket: 1, 2, 6
    // Socket 2's bytes not yet in the sink. They outlive the channel: the
    // rest of a stream whose channel closed still prints, and the sink hears
    // of its end (ChannelClosed) once it has taken it; only a reset drops them.
    std::vector<uint8_t> m_print_buffer;
    uint64_t m_print_taken = 0;             // bytes the sink has taken, in all
    std::deque<uint64_t> m_print_ends;      // where closed streams end (as m_print_taken counts)
    bool m_print_channel_open = false;      // socket 2's channel is open: its stream has not ended
    std::vector<uint8_t> m_echo_buffer;
    // A split echo: the lengths of the pieces the buffer's bytes go back in.
    std::deque<size_t> m_echo_pieces;
    std::array<uint32_t, 256> m_command_counts{};
    std::array<uint32_t, 256> m_answers{};
    // Own Credit commands of the printer the host has not answered yet. The
    // printer grants anew only once the host has answered the last one (as
    // the host keeps one command of its own outstanding), so unanswered
    // commands never pile up in its reverse queue behind each other.
    uint32_t m_credit_unanswered = 0;
};

} // namespace qvr::sim
