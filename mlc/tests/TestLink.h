#pragma once
// What the engine's test printers share: each stands where the port link
// library stands (PortLinkOps), one at a time per process. The port's open
// and close, the channel address (escape 17), the device ID (escape 18 and
// the ID read), the capability bits (escape 19) and the ping (escape 23) are
// the same for each; each says how it takes the host's bytes and what it
// sends back.

#include "mlc/Manager.h"

#include <cstdint>
#include <vector>

namespace qvr::mlc::testing {

using Bytes = std::vector<uint8_t>;

// A whole MLC packet: its header, then the payload.
Bytes mlc_packet(const Bytes& payload, uint8_t host_socket = 0, uint8_t printer_socket = 0, uint8_t credit = 0);

class TestLink {
public:
    TestLink(const TestLink&) = delete;
    TestLink& operator=(const TestLink&) = delete;

    static const PortLinkOps& ops();

    // The printer's capability bits (escape 19).
    uint16_t caps = 0x10;

    bool port_open() const { return m_open; }
    int opens() const { return m_opens; }
    int pings() const { return m_pings; }

protected:
    TestLink();
    virtual ~TestLink();

    // The ECP channel address the host set last.
    int channel() const { return m_channel; }
    // The device ID as the printer sends it: length field, then text.
    virtual Bytes id_bytes() const = 0;
    // The host's bytes on the current channel: 1 when taken, 0 when the write fails.
    virtual int32_t take(const uint8_t* data, int32_t length) = 0;
    // What the printer has for the host, at most `length` bytes: 1, or 0 for a read error.
    virtual int32_t give(uint8_t* buffer, int32_t length, int32_t* count) = 0;
    virtual void closed() {}
    virtual bool ping() { return true; }
    virtual int32_t last_error() const { return 0; }

private:
    static TestLink* s_current;
    static int32_t open_op(const char*, int32_t);
    static int32_t close_op(int32_t);
    static int32_t read_op(int32_t, uint8_t*, int32_t, int32_t*);
    static int32_t write_op(int32_t, const uint8_t*, int32_t, int32_t*);
    static int32_t escape_op(int32_t, uint32_t, void*, void*);
    static int32_t device_id_op(const char*, uint8_t*, int32_t, int32_t*);
    static int32_t last_error_op(int32_t);

    bool m_open = false;
    int m_opens = 0;
    int m_pings = 0;
    int m_channel = 0;
};

} // namespace qvr::mlc::testing
