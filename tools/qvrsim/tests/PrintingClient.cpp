// qvrsim_printing_client: a scripted MLC host in a process of its own. It
// opens LPT1 through the port link library, starts the MLC link as the host
// does (ECP channel address 0, one byte 0x00, channel address 0x4D, then
// Init), configures and opens the print socket (2), sends the job stream
// given on its standard input within the printer's credit, closes the socket
// and ends the link. Test equipment: every wait is bounded, and the first
// thing that goes wrong ends it with one line on standard error and exit code 1.

#include "qvr1284/P1284Types.h"
#include "qvrport.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr auto kReplyLimit = std::chrono::seconds(10);
constexpr uint8_t kHostSocket = 0x80;
constexpr uint8_t kPrintSocket = 2;
constexpr size_t kHeader = 6;
constexpr size_t kMaxJob = 1 << 20;

[[noreturn]] void fail(const std::string& what, LinkHandle port = 0) {
    std::fprintf(stderr, "qvrsim_printing_client: %s", what.c_str());
    if (port > 0)
        std::fprintf(stderr, " (error 0x%X)", unsigned(VCOMM_GetLastError(port)));
    std::fprintf(stderr, "\n");
    std::exit(1);
}

Bytes packet(uint8_t host_socket, uint8_t printer_socket, const Bytes& payload) {
    const size_t length = kHeader + payload.size();
    Bytes p{host_socket, printer_socket, uint8_t(length >> 8), uint8_t(length), 0, 0};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

class MlcLink {
public:
    explicit MlcLink(LinkHandle port) : m_port(port) {}

    void write(const Bytes& bytes) {
        const auto deadline = Clock::now() + kReplyLimit;
        size_t done = 0;
        while (done < bytes.size()) {
            int32_t written = 0;
            const bool ok = VCOMM_WriteComm(m_port, bytes.data() + done, int32_t(bytes.size() - done), &written);
            done += size_t(written);
            if (!ok && VCOMM_GetLastError(m_port) != qvr::p1284::kP1284Timeout)
                fail("write", m_port);
            if (done < bytes.size() && Clock::now() > deadline)
                fail("write: the printer takes no more", m_port);
        }
    }

    // Reads up to 16 bytes at a time until a read brings fewer.
    void drain() {
        uint8_t chunk[16];
        int32_t got = 16;
        while (got == 16)
            if (!VCOMM_ReadComm(m_port, chunk, sizeof chunk, &got))
                fail("drain", m_port);
    }

    // The next whole packet the printer sends.
    Bytes read_packet() {
        const auto deadline = Clock::now() + kReplyLimit;
        while (m_in.size() < kHeader || m_in.size() < size_t(m_in[2] << 8 | m_in[3])) {
            if (m_in.size() >= 4 && size_t(m_in[2] << 8 | m_in[3]) < kHeader)
                fail("a packet shorter than its header");
            uint8_t chunk[256];
            int32_t got = 0;
            if (!VCOMM_ReadComm(m_port, chunk, sizeof chunk, &got) &&
                VCOMM_GetLastError(m_port) != qvr::p1284::kP1284Timeout)
                fail("read", m_port);
            m_in.insert(m_in.end(), chunk, chunk + got);
            if (got == 0 && Clock::now() > deadline)
                fail("no packet from the printer");
        }
        const size_t length = size_t(m_in[2] << 8 | m_in[3]);
        Bytes p(m_in.begin(), m_in.begin() + std::ptrdiff_t(length));
        m_in.erase(m_in.begin(), m_in.begin() + std::ptrdiff_t(length));
        return p;
    }

    // Sends a transaction command and returns the reply's bytes from offset 6
    // (a reply of `reply_length` bytes; 0: any), taking the printer's credit
    // that comes meanwhile.
    Bytes transact(const Bytes& command, size_t reply_length) {
        write(packet(0, 0, command));
        for (;;) {
            Bytes p = read_packet();
            if (p[0] != 0 || p[1] != 0 || p.size() <= kHeader)
                fail("a data packet while a reply was awaited");
            if (take_printer_command(p))
                continue;
            if (p[6] != (command[0] | 0x80) || (reply_length != 0 && p.size() != reply_length))
                fail("reply " + std::to_string(p[6]) + " of " + std::to_string(p.size()) + " bytes to command " +
                     std::to_string(command[0]));
            if (p.size() > 7 && p[7] != 0)
                fail("command " + std::to_string(command[0]) + " refused with " + std::to_string(p[7]));
            return Bytes(p.begin() + kHeader, p.end());
        }
    }

    // Waits for the printer's credit on the print socket.
    void await_credit() {
        while (m_credit == 0)
            if (Bytes p = read_packet(); !(p[0] == 0 && p[1] == 0 && p.size() > kHeader && take_printer_command(p)))
                fail("a packet that is not the printer's credit while credit was awaited");
    }

    uint32_t m_credit = 0;

private:
    // The printer's own credit command: counted and answered.
    bool take_printer_command(const Bytes& p) {
        if (p[6] != 0x03)
            return false;
        if (p.size() != 11 || p[7] != kHostSocket || p[8] != kPrintSocket)
            fail("the printer's credit for another socket");
        m_credit += uint32_t(p[9] << 8 | p[10]);
        write(packet(0, 0, {0x83, 0x00}));
        return true;
    }

    LinkHandle m_port;
    Bytes m_in;
};

} // namespace

int main() {
    Bytes job;
    int c;
    while ((c = std::getchar()) != EOF && job.size() <= kMaxJob)
        job.push_back(uint8_t(c));
    if (job.empty() || job.size() > kMaxJob)
        fail("expected a job stream of at most 1 MiB on standard input");

    const LinkHandle port = VCOMM_OpenComm("LPT1", -1);
    if (port <= 0)
        fail("cannot open LPT1: " + std::to_string(port));
    uint16_t caps = 0;
    if (!VCOMM_EscapeCommFunction(port, ESC1284_DEVICE_CAPS, nullptr, &caps) || (caps & 0x1F) == 0)
        fail("the printer has no IEEE 1284 mode", port);

    // The link start: channel address 0, one 0x00, channel address 0x4D.
    MlcLink link(port);
    uint8_t address = 0;
    if (!VCOMM_EscapeCommFunction(port, ESC1284_ECP_ADDR, &address, nullptr))
        fail("channel address 0", port);
    link.write({0x00});
    link.drain();
    address = 0x4D;
    if (!VCOMM_EscapeCommFunction(port, ESC1284_ECP_ADDR, &address, nullptr))
        fail("channel address 0x4D", port);
    link.drain();

    link.transact({0x00, 0x03}, 9);                                              // Init, revision 3
    const Bytes sizes = link.transact({0x07, kPrintSocket, 0x10, 0x00, 0x04, 0x06, 0x00}, 13); // ConfigSocket
    const size_t payload = std::min<size_t>(size_t(sizes[2] << 8 | sizes[3]), 0x1000) - kHeader;
    const Bytes open = link.transact({0x01, kHostSocket, kPrintSocket, 0x00, 0x00}, 10);      // Open
    link.m_credit = uint32_t(open[2] << 8 | open[3]);

    for (size_t at = 0; at < job.size();) {
        link.await_credit();
        const size_t n = std::min(payload, job.size() - at);
        link.write(packet(kHostSocket, kPrintSocket, Bytes(job.begin() + std::ptrdiff_t(at),
                                                           job.begin() + std::ptrdiff_t(at + n))));
        --link.m_credit;
        at += n;
    }
    link.transact({0x02, kHostSocket, kPrintSocket}, 8); // Close
    link.transact({0x08}, 0);                            // Exit: its length is not checked
    if (!VCOMM_CloseComm(port))
        fail("close", port);
    std::printf("sent %zu bytes on socket 2\n", job.size());
    return 0;
}
