#pragma once
// A scripted MLC host at the printer's link layer: it writes packets as ECP
// forward bytes on channel 0x4D (after the link start's 0x00 on channel 0)
// and reads what the printer queues as reverse data, packet by packet. The
// printer's layers run on their own clock and log, so every exchange is
// byte-exact and quick; the IEEE 1284 path under them has its own tests.

#include "sim/MlcPacket.h"
#include "sim/PrinterStack.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace qvr::sim::testing {

using Bytes = std::vector<uint8_t>;

class MlcHost {
public:
    // With `pages`, socket 2 feeds a print engine that puts its pages there.
    explicit MlcHost(PrinterConfig config = {}, std::optional<std::filesystem::path> pages = std::nullopt)
        : config(std::move(config)), pages(std::move(pages)) {
        rebuild();
    }

    void rebuild() {
        printer.reset();
        printer = std::make_unique<PrinterStack>(config, log, clock, 0, pages);
        printer->apply_start_conditions(config.layers);
    }

    void start() {
        printer->mlc.forward(0, 0x00);
    }
    void write(const Bytes& bytes) {
        for (uint8_t b : bytes)
            printer->mlc.forward(mlc::kLinkChannel, b);
    }
    // The next whole packet the printer offers now, or nothing.
    std::optional<Bytes> read() {
        printer->mlc.settle();
        Bytes p;
        while (printer->mlc.reverse_ready()) {
            p.push_back(printer->mlc.reverse_front());
            printer->mlc.reverse_pop();
            if (p.size() >= mlc::kHeaderSize && p.size() == size_t(p[2] << 8 | p[3]))
                return p;
        }
        if (p.empty())
            return std::nullopt;
        return p; // cut short: what there was
    }
    Bytes expect_packet() {
        auto p = read();
        EXPECT_TRUE(p.has_value()) << "no packet from the printer\n" << log.dump();
        return p.value_or(Bytes{});
    }
    // Writes a packet and reads the one packet that answers it.
    Bytes exchange(const Bytes& packet) {
        write(packet);
        return expect_packet();
    }
    void advance_ms(uint64_t ms) {
        clock.advance_ms(ms);
        printer->mlc.settle();
    }

    // Link start and Init; then ConfigSocket and Open of a socket with the host's usual sizes.
    void bring_up() {
        start();
        ASSERT_EQ(exchange(mlc::transaction({0x00, 0x03})), (Bytes{0, 0, 0, 9, 0, 0, 0x80, 0, 3}));
    }
    // The printer's Open credit.
    uint16_t open(uint8_t socket, uint16_t credit, uint8_t host_socket = 0x80) {
        auto c = exchange(mlc::transaction({0x07, socket, 0x10, 0x00, 0x04, 0x06, 0x00}));
        EXPECT_EQ(c.size(), 13u);
        auto o = exchange(mlc::transaction({0x01, host_socket, socket, uint8_t(credit >> 8), uint8_t(credit)}));
        EXPECT_EQ(o.size(), 10u);
        EXPECT_EQ(o[6], 0x81);
        EXPECT_EQ(o[7], 0x00);
        return o.size() == 10 ? uint16_t(o[8] << 8 | o[9]) : 0;
    }
    Bytes data(uint8_t host_socket, uint8_t socket, const Bytes& payload, uint8_t credit = 0) {
        return mlc::packet(host_socket, socket, credit, payload);
    }

    PrinterConfig config;
    std::optional<std::filesystem::path> pages;
    ModelClock clock;
    EventLog log;
    std::unique_ptr<PrinterStack> printer;
};

} // namespace qvr::sim::testing
