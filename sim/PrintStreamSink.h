#pragma once
// Where the printer's print-stream socket puts the job stream: the print
// engine, or, in tests, a sink that only keeps the bytes. The MLC side feeds
// it as the host sends and grants the host send credit only for the room it
// reports, so a busy or stopped sink holds the host back.
//
// Called from the bus's access path (its lock is held): an implementation
// must not call back into the bus.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace qvr::sim {

struct PrintStreamStatus {
    bool busy = false;      // printing: taking no more until the page is out
    bool drying = false;    // a printed page is drying
    uint32_t drying_seconds = 0; // how long a page dries (whole seconds, rounded up)
    bool paper_out = false; // stopped for paper
    uint32_t pages_printed = 0;
    uint32_t job = 0;       // number of the current (or last) job, 0 before the first
    std::string last_job;   // the last finished job's number and end ("3 complete"); empty before the first
};

// Why the stream ends before its job did.
enum class StreamEnd { ChannelClosed, PrinterReset };

class PrintStreamSink {
public:
    virtual ~PrintStreamSink() = default;

    // Takes what it can of `bytes` now; the count taken.
    virtual size_t accept(std::span<const uint8_t> bytes) = 0;
    // Takes what it can of the rest of a stream whose channel has closed:
    // nobody is held back by the sink's pace any more, so only what stops it
    // (a condition, a page waiting for paper) holds these bytes.
    virtual size_t accept_rest(std::span<const uint8_t> bytes) { return accept(bytes); }
    // How many bytes accept would take now.
    virtual size_t room() const = 0;
    // Catches up with the model clock (printing speed, drying).
    virtual void advance(uint64_t now_ns) = 0;
    virtual PrintStreamStatus status() const = 0;

    // Controls a person or the host's management requests use.
    virtual void set_paper_out(bool out) = 0;
    virtual void eject() = 0;
    // Continue: a page that dries is done drying.
    virtual void end_drying() {}
    // A condition (door open, a jam, a cartridge fault ...) stops it: it takes
    // nothing until resumed (continue, restart, or the condition cleared).
    virtual void stop() = 0;
    virtual void resume() = 0;
    // A clean keeps it busy (a super clean longer).
    virtual void clean(bool super) = 0;
    virtual void end_stream(StreamEnd why) = 0;

    // The clock block the job stream carries: the sink hands the bytes after
    // its blank here, as they stand in the stream.
    using ManagementHandler = std::function<void(std::span<const uint8_t>)>;
    void set_management_handler(ManagementHandler handler) { m_management = std::move(handler); }

protected:
    void management_request(std::span<const uint8_t> request) {
        if (m_management)
            m_management(request);
    }

private:
    ManagementHandler m_management;
};

} // namespace qvr::sim
