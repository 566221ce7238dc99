#pragma once
// A printer's MLC side for the engine's tests, in the test's own process: it
// stands where the port link library stands (PortLinkOps), takes the host's
// packets on ECP channel 0x4D, answers the transaction commands, echoes data
// back under the credit the host gave, and lets a test change any answer,
// withhold it, or put raw bytes on the wire.

#include "mlc/tests/TestLink.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qvr::mlc::testing {

class ScriptedPrinter final : public TestLink {
public:
    ScriptedPrinter() = default;

    // What the printer is.
    std::string device_id = "MFG:VH;CMD:PCL,MLC,PML;MDL:Lumora;";
    uint16_t to_printer_packet = 0x1000; // ConfigSocket answers
    uint16_t to_host_packet = 0x0406;
    uint16_t open_credit = 4;            // credit the Open reply gives
    uint16_t credit_request_credit = 0;  // credit a CreditRequest reply gives
    bool echo = true;                    // data packets come back on their channel
    bool credit_back = true;             // each data packet taken gives one credit back
    std::set<uint8_t> silent;            // commands left unanswered
    std::map<uint8_t, Bytes> replies;    // a reply packet in place of the usual one
    int write_timeouts = 0;              // writes that fail with 0x200 before any succeeds
    uint32_t timeout_write_ms = 0;       // how long each of those takes, as a port's time-out would
    int write_attempts = 0;              // writes the host made
    bool reads_fail = false;
    // Every byte the host writes is also put on this wire first (a benchmark
    // sends it over a real link); a wire that fails fails the write.
    std::function<bool(const uint8_t*, int32_t)> wire;

    // Bytes put on the wire to the host as they stand.
    void send_raw(const Bytes& bytes) { m_to_host.insert(m_to_host.end(), bytes.begin(), bytes.end()); }
    // A whole packet to the host.
    void send_packet(uint8_t host_socket, uint8_t printer_socket, const Bytes& payload, uint8_t credit = 0);

    // What the host sent: every packet after the link's channel address, in order.
    const std::vector<Bytes>& packets() const { return m_packets; }
    // Transaction packets only, their payloads (command first).
    std::vector<Bytes> commands() const;
    // Data the host sent per printer socket.
    const Bytes& data(uint8_t printer_socket) { return m_data[printer_socket]; }
    // The host's Error packet codes.
    std::vector<uint8_t> errors() const;
    size_t waiting_for_host() const { return m_to_host.size(); }
    // The credit the host has given for printer-to-host packets on a host socket.
    int host_credit(uint8_t host_socket) const;
    void forget() { m_packets.clear(); }

private:
    Bytes id_bytes() const override;
    int32_t take(const uint8_t* data, int32_t length) override;
    int32_t give(uint8_t* buffer, int32_t length, int32_t* count) override;
    void closed() override;
    int32_t last_error() const override { return m_last_error; }

    void take_packets(const uint8_t* data, size_t length);
    void handle(const Bytes& packet);
    void answer(const Bytes& payload);
    void flush_echo(uint8_t host_socket);

    int32_t m_last_error = 0;
    Bytes m_in;
    std::deque<uint8_t> m_to_host;
    std::vector<Bytes> m_packets;
    std::map<uint8_t, Bytes> m_data;
    std::map<uint8_t, int> m_host_credit;
    std::map<uint8_t, std::deque<Bytes>> m_echo;
    std::map<uint8_t, uint8_t> m_printer_socket; // host socket -> printer socket
};

} // namespace qvr::mlc::testing
