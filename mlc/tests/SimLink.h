#pragma once
// The simulated printer's MLC side (sim::PrinterStack, as a printer file
// describes it) standing where the port link library stands, in the test's
// process: the engine's writes go to the printer as ECP forward bytes on the
// channel address last set, its reads take the printer's reverse data. The
// printer's model clock follows real time, so its late replies are late.
// Every byte both ways is kept, so a test can check them exactly, and a test
// can change the printer as qvrsim would ("mlc fault 0x07 never"), put raw
// bytes on the wire ahead of the printer's, or act just before a read.

#include "mlc/tests/TestLink.h"
#include "sim/EventLog.h"
#include "sim/ModelClock.h"
#include "sim/PrinterStack.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvr::mlc::testing {

class SimLink final : public TestLink {
public:
    // `printer_file`: a port file's sections ([printer], [mlc], [conditions]);
    // empty: the default printer.
    explicit SimLink(std::string_view printer_file = "");

    sim::PrinterStack& printer() { return *m_printer; }
    sim::EventLog& log() { return m_log; }
    // A qvrsim command; its text, or "error: ..." when it does not parse.
    std::string command(std::string_view line);
    // Raw bytes to the host, ahead of whatever the printer sends.
    void inject(const Bytes& bytes) { m_injected.insert(m_injected.end(), bytes.begin(), bytes.end()); }
    // Runs at the start of each of the host's reads until it returns true.
    std::function<bool(SimLink&)> before_read;

    // What the host wrote, per ECP channel address, since the last forget().
    const Bytes& sent(int channel) { return m_sent[channel]; }
    // The host's packets on the link channel, and its Error codes among them.
    std::vector<Bytes> packets() const;
    std::vector<uint8_t> errors() const;
    // What the host read, since the last forget().
    const Bytes& received() const { return m_received; }
    void forget();

private:
    Bytes id_bytes() const override { return m_config.device_id_bytes(); }
    int32_t take(const uint8_t* data, int32_t length) override;
    int32_t give(uint8_t* buffer, int32_t length, int32_t* count) override;
    void closed() override { m_injected.clear(); }
    // A printer that does not answer fails the ping.
    bool ping() override { return !m_printer->mlc.silent(); }
    int32_t last_error() const override { return 0x200; }

    sim::PrinterConfig m_config;
    sim::EventLog m_log;
    sim::ModelClock m_clock;
    std::unique_ptr<sim::PrinterStack> m_printer;
    std::deque<uint8_t> m_injected;
    std::map<int, Bytes> m_sent;
    Bytes m_received;
};

} // namespace qvr::mlc::testing
