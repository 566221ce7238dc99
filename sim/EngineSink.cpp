#include "sim/EngineSink.h"

namespace qvr::sim {

EngineSink::EngineSink(EngineConfig config, ModelClock& clock)
    : m_drying_ms(config.drying_ms), m_engine(std::move(config), clock, m_jobs) {
    m_engine.on_clock_block([this](std::span<const uint8_t> request) { management_request(request); });
}

PrintStreamStatus EngineSink::status() const {
    const EngineStatus& e = m_engine.status();
    PrintStreamStatus s;
    s.busy = e.busy;
    s.drying = e.drying;
    s.drying_seconds = (m_drying_ms + 999) / 1000;
    s.paper_out = e.paper_out;
    s.pages_printed = e.pages_printed;
    s.job = e.job;
    if (!m_jobs.jobs().empty()) {
        if (m_jobs.total() != m_last_job_total) {
            m_last_job_total = m_jobs.total();
            const JobRecord& last = m_jobs.jobs().back();
            m_last_job = std::to_string(last.number) + " " + to_string(last.end);
        }
        s.last_job = m_last_job;
    }
    return s;
}

void EngineSink::end_stream(StreamEnd why) {
    m_engine.reset(why == StreamEnd::ChannelClosed ? ResetCause::ChannelClosed : ResetCause::PrinterReset);
}

} // namespace qvr::sim
