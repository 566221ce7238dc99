#pragma once
// The print engine as the MLC side's print-stream sink: socket 2's bytes go
// into the engine, its room becomes the host's credit, its status the busy,
// drying and paper objects, and the printer's controls and the ends of the
// stream become the engine's. The clock block the engine finds goes to the
// management side as the request it carries.

#include "sim/PrintStreamSink.h"
#include "sim/engine/PrintEngine.h"

#include <string>

namespace qvr::sim {

class EngineSink final : public PrintStreamSink {
public:
    // The engine reads `clock` (which must outlive it) for its pacing.
    EngineSink(EngineConfig config, ModelClock& clock);

    size_t accept(std::span<const uint8_t> bytes) override { return m_engine.accept(bytes); }
    size_t accept_rest(std::span<const uint8_t> bytes) override { return m_engine.accept_rest(bytes); }
    size_t room() const override { return m_engine.room(); }
    void advance(uint64_t) override { m_engine.advance(); }
    PrintStreamStatus status() const override;
    void set_paper_out(bool out) override { m_engine.set_paper_out(out); }
    void eject() override { (void)m_engine.eject(); }
    void stop() override { m_engine.stop(); }
    void resume() override { m_engine.resume(); }
    void clean(bool super) override { m_engine.clean(super ? CleanLevel::SuperClean : CleanLevel::Clean); }
    void end_stream(StreamEnd why) override;

    PrintEngine& engine() { return m_engine; }
    const JobLog& jobs() const { return m_jobs; }
    // Called with each job the engine finishes.
    void on_job(std::function<void(const JobRecord&)> callback) { m_jobs.on_add(std::move(callback)); }

private:
    JobLog m_jobs;
    uint32_t m_drying_ms = 0;
    PrintEngine m_engine;
    // The last job's text, made once per job: the status is asked at every register access.
    mutable uint64_t m_last_job_total = 0;
    mutable std::string m_last_job;
};

} // namespace qvr::sim
