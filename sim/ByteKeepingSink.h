#pragma once
// A print-stream sink that keeps every byte it takes, for tests and for a
// printer without an engine. It takes everything unless held (as a busy
// engine would be), stopped or out of paper; `limit` bounds what it keeps in memory
// (the rest is counted, not kept).

#include "sim/PrintStreamSink.h"

#include <vector>

namespace qvr::sim {

class ByteKeepingSink final : public PrintStreamSink {
public:
    explicit ByteKeepingSink(size_t limit = 16 * 1024 * 1024) : m_limit(limit) {}

    size_t accept(std::span<const uint8_t> bytes) override;
    size_t room() const override;
    void advance(uint64_t) override {}
    PrintStreamStatus status() const override;
    void set_paper_out(bool out) override { m_paper_out = out; }
    void eject() override { ++m_ejects; }
    void stop() override { m_stopped = true; }
    void resume() override { ++m_resumes, m_stopped = false; }
    void clean(bool super) override { ++m_cleans; }
    void end_stream(StreamEnd why) override;

    // Holds it busy: room 0 until released.
    void hold(bool busy) { m_held = busy; }
    // Takes at most this many bytes from now on (room), until given more.
    void set_room(size_t room) { m_room_limit = room; }

    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    uint64_t total() const { return m_total; }
    int ejects() const { return m_ejects; }
    int resumes() const { return m_resumes; }
    int cleans() const { return m_cleans; }
    bool stopped() const { return m_stopped; }
    int ends(StreamEnd why) const { return why == StreamEnd::ChannelClosed ? m_closed : m_reset; }
    void clear() { m_bytes.clear(); }
    // Passes a management request as if the job stream carried it.
    void inject_management(std::span<const uint8_t> request) { management_request(request); }

private:
    size_t m_limit;
    size_t m_room_limit = SIZE_MAX;
    std::vector<uint8_t> m_bytes;
    uint64_t m_total = 0;
    bool m_held = false;
    bool m_paper_out = false;
    int m_ejects = 0;
    int m_resumes = 0;
    int m_cleans = 0;
    bool m_stopped = false;
    int m_closed = 0;
    int m_reset = 0;
};

} // namespace qvr::sim
