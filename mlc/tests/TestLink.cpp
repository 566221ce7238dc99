/*
 * Routes a table of static port functions to the one current test link. Constructing a link makes
 * it current; each function looks it up, and reads, writes, escapes and closing also need the port
 * open. Bytes, pings and device ID requests then go to the link's virtual methods. The handle
 * arguments are ignored. A packet builder for tests stands beside this.
 */
#include "mlc/tests/TestLink.h"

#include <algorithm>
#include <cstring>

namespace qvr::mlc::testing {

Bytes mlc_packet(const Bytes& payload, uint8_t host_socket, uint8_t printer_socket, uint8_t credit) {
    // The length counts the header too: a 3-byte payload gives 9, stored as 00 09. The 16-bit
    // field has room for payloads up to 65529 bytes.
    const size_t length = payload.size() + 6;
    Bytes packet{host_socket, printer_socket, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), credit,
                 0};
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

TestLink* TestLink::s_current = nullptr;

TestLink::TestLink() { s_current = this; }
TestLink::~TestLink() {
    // A newer link may have taken over; destroying the older one must not unhook it.
    if (s_current == this)
        s_current = nullptr;
}

const PortLinkOps& TestLink::ops() {
    static const PortLinkOps ops{open_op, close_op, read_op, write_op, escape_op, device_id_op, last_error_op};
    return ops;
}

int32_t TestLink::open_op(const char*, int32_t) {
    TestLink* p = s_current;
    if (!p)
        return -1;
    if (p->m_open)
        return -2;
    p->m_open = true;
    p->m_opens += 1;
    p->m_channel = 0;
    return 1;
}

int32_t TestLink::close_op(int32_t) {
    TestLink* p = s_current;
    if (!p || !p->m_open)
        return 0;
    // Cleared before the hook runs, so closed() already sees port_open() as false.
    p->m_open = false;
    p->closed();
    return 1;
}

int32_t TestLink::read_op(int32_t, uint8_t* buffer, int32_t length, int32_t* count) {
    TestLink* p = s_current;
    *count = 0;
    if (!p || !p->m_open)
        return 0;
    return p->give(buffer, length, count);
}

int32_t TestLink::write_op(int32_t, const uint8_t* data, int32_t length, int32_t* count) {
    TestLink* p = s_current;
    *count = 0;
    if (!p || !p->m_open)
        return 0;
    // A write is all or nothing: the count is either the full length or 0.
    if (!p->take(data, length))
        return 0;
    *count = length;
    return 1;
}

int32_t TestLink::escape_op(int32_t, uint32_t code, void* in, void* out) {
    TestLink* p = s_current;
    if (!p || !p->m_open)
        return 0;
    switch (code) {
    case 17:
        p->m_channel = *static_cast<uint8_t*>(in);
        return 1;
    case 18: {
        const Bytes id = p->id_bytes();
        auto* size = static_cast<int32_t*>(in);
        // On entry the size is the buffer's capacity, on return the bytes copied; a longer ID is
        // cut without an error.
        const size_t n = std::min<size_t>(id.size(), static_cast<size_t>(*size));
        std::memcpy(out, id.data(), n);
        *size = static_cast<int32_t>(n);
        return 1;
    }
    case 19:
        *static_cast<uint16_t*>(out) = p->caps;
        return 1;
    case 23:
        // Failed pings are counted as well.
        p->m_pings += 1;
        return p->ping() ? 1 : 0;
    default:
        return 0;
    }
}

int32_t TestLink::device_id_op(const char*, uint8_t* buffer, int32_t size, int32_t* length) {
    TestLink* p = s_current;
    if (!p)
        return 0;
    // Unlike escape 18, this works while the port is closed.
    const Bytes id = p->id_bytes();
    const size_t n = std::min<size_t>(id.size(), static_cast<size_t>(size));
    std::memcpy(buffer, id.data(), n);
    *length = static_cast<int32_t>(n);
    return 1;
}

int32_t TestLink::last_error_op(int32_t) { return s_current ? s_current->last_error() : 0; }

} // namespace qvr::mlc::testing
