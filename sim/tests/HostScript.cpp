/*
 * Plays the host's half of an IEEE 1284 parallel port conversation: it writes the control and data
 * registers, then polls status until the printer answers or time runs out. A session goes from
 * negotiate through transfers to terminate; ECP adds ecp_setup first, and ecp_to_reverse and
 * ecp_to_forward around its reads. These methods record no mode of their own, so each relies on
 * the line levels the previous call left.
 */
#include "HostScript.h"

namespace qvr::sim::testing {

Wait HostScript::wait_on(uint16_t port, uint8_t mask, uint8_t value, uint32_t ms) {
    uint32_t start = m_bus.milliseconds();
    // The unsigned difference survives a counter wrap: start 0xFFFFFFFE and now 3 give 5.
    while (uint32_t(m_bus.milliseconds() - start) <= ms)
        if ((m_bus.in8(port) & mask) == value)
            return Wait::Met;
    // One last look after the deadline, so an answer that came since the previous poll still
    // counts.
    return (m_bus.in8(port) & mask) == value ? Wait::Met : Wait::TimedOut;
}

Wait HostScript::wait(uint8_t mask, uint8_t value, uint32_t ms) { return wait_on(uint16_t(m_base + 1), mask, value, ms); }

Wait HostScript::wait_ecr(uint8_t mask, uint8_t value, uint32_t ms) {
    return wait_on(uint16_t(m_base + 0x402), mask, value, ms);
}

int HostScript::negotiate(uint8_t request, const std::vector<uint8_t>& link, uint8_t* status_out) {
    auto fail = [&] {
        control(0x0C);
        return -13;
    };
    data(request);                       // event 0
    control(0x06);                       // event 1
    if (wait(0x78, 0x38) != Wait::Met)   // event 2
        return fail();
    control(0x07);                       // event 3
    control(0x04);                       // event 4
    if (wait(0x40, 0x40) != Wait::Met)   // event 6
        return fail();
    uint8_t s = status();
    if (status_out)
        *status_out = s;
    // Request 0x00 is accepted with Select low, the others with it high. Flipping bit 4 lets one
    // test serve both: status 0x48 becomes 0x58 and passes. The caller's status_out keeps the
    // unflipped value.
    if (request == 0x00)
        s ^= 0x10;
    if (!(s & 0x10))
        return -14;
    if (request == 0x80) {
        for (uint8_t b : link) {
            data(b);
            control(0x05);
            if (wait(0x40, 0x00) != Wait::Met)
                return fail();
            control(0x04);
            if (wait(0x40, 0x40) != Wait::Met)
                return fail();
            s = status();
            if (status_out)
                *status_out = s;
            if (!(s & 0x10))
                return -14;
        }
    }
    if (request == 0x00 && (s & 0x08))
        control(0x06); // reverse idle
    return 0;
}

int HostScript::terminate() {
    uint8_t xflag = status() & 0x10;
    control(0x0C);                                       // event 22
    // The printer answers with nAck low and Select opposite to its level on entry: 0x10 before
    // means 0x00 now.
    if (wait(0x50, uint8_t(xflag ^ 0x10)) != Wait::Met)  // event 24
        return -1113;
    control(0x0E);                                       // event 25
    if (wait(0x40, 0x40) != Wait::Met) {                 // event 27
        control(0x0C);
        return -1213;
    }
    control(0x0C);                                       // event 28
    return 0;
}

int HostScript::nibble_read(std::vector<uint8_t>& out, size_t max) {
    // Bit 1 still set is how negotiate, or an earlier read that emptied the printer, marks reverse
    // idle. A read stopped by max leaves it clear, so the next call goes straight on to the next
    // byte.
    if (control() & 0x02) {
        // Reverse idle.
        if (status() & 0x08)
            return 0;
        control(0x04);                    // event 20
        if (wait(0x20, 0x00) != Wait::Met) // event 21
            return -13;
    }
    size_t n = 0;
    while (n < max) {
        uint8_t byte = 0;
        for (int half = 0; half < 2; ++half) {
            control(0x06);                     // event 7
            if (wait(0x40, 0x00) != Wait::Met) // event 9
                return -13;
            uint8_t s = status();
            // Status bits 3 to 5 carry the low three bits; Busy carries the fourth and reads
            // inverted. Status 0x28 gives 5 | 8 = 13. The low half of the byte comes first.
            uint8_t nib = uint8_t(((s >> 3) & 0x07) | ((s & 0x80) ? 0 : 0x08));
            byte |= uint8_t(nib << (4 * half));
            control(0x04);                     // event 10
            if (wait(0x40, 0x40) != Wait::Met) // event 11
                return -13;
        }
        out.push_back(byte);
        ++n;
        if (status() & 0x08)
            break;
    }
    if (status() & 0x08)
        control(0x06);
    return 0;
}

size_t HostScript::compat_write(const std::vector<uint8_t>& bytes, uint32_t busy_ms) {
    size_t sent = 0;
    for (uint8_t b : bytes) {
        if (wait(0x80, 0x80, busy_ms) != Wait::Met)
            break;
        data(b);
        control(0x0D);
        control(0x0C);
        ++sent;
    }
    return sent;
}

int HostScript::ecp_setup() {
    control(uint8_t((control() & 0x3D) | 0x02)); // event 30
    if (wait(0x20, 0x20, 35) != Wait::Met)       // event 31
        return 31;
    control(0x04);
    return 0;
}

int HostScript::ecp_write(uint8_t byte, bool command) {
    // The port inverts bit 1, so a command goes out with HostAck low. It is repeated in every
    // control write until event 32, keeping the byte's type steady.
    uint8_t hostack = command ? 0x02 : 0x00;
    control(uint8_t(0x04 | hostack));
    data(byte);                               // event 34
    control(uint8_t(0x05 | hostack));         // event 35
    if (wait(0x80, 0x00, 35) != Wait::Met)    // event 36
        return 36;
    control(uint8_t(0x04 | hostack));         // event 37
    if (wait(0x80, 0x80, 35) != Wait::Met)    // event 32
        return 32;
    control(0x04);
    return 0;
}

int HostScript::ecp_to_reverse() {
    // The host stops driving the data lines before asking for reverse, so both sides never drive
    // them together.
    control(0x24);                          // data lines in
    control(0x26);                          // event 38
    control(0x22);                          // event 39
    if (wait(0x30, 0x10, 35) != Wait::Met)  // event 40
        return 40;
    return 0;
}

int HostScript::ecp_read(uint8_t& byte) {
    if (wait(0x70, 0x10, 35) != Wait::Met)  // event 43
        return 43;
    control(0x20);                          // event 44
    if (wait(0x70, 0x50, 35) != Wait::Met)  // event 45
        return 45;
    // Taken before event 46, which lets the printer move on to another byte.
    byte = data();
    control(0x22);                          // event 46
    return 0;
}

int HostScript::ecp_to_forward() {
    control(0x20);                          // HostAck high
    control(0x24);                          // event 47
    if (wait(0xD0, 0xD0, 35) != Wait::Met)  // event 48
        return 48;
    // PError must be high as well before the host may drive the data lines again.
    if (wait(0xF0, 0xF0, 35) != Wait::Met)  // event 49
        return 49;
    control(0x04);                          // data lines out
    return 0;
}

int HostScript::ecp_recover() {
    control(uint8_t(control() & 0x3B));     // event 72
    if (wait(0x20, 0x00, 35) != Wait::Met)  // event 73
        return 73;
    // Mask 0x3A also releases the strobe that a stalled ecp_write leaves set: 0x05 becomes 0x01 at
    // event 72, then 0x04 here.
    control(uint8_t((control() & 0x3A) | 0x04)); // event 74
    if (wait(0x20, 0x20, 35) != Wait::Met)  // event 75
        return 75;
    return 0;
}

} // namespace qvr::sim::testing
