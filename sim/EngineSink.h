#pragma once
// The print engine as the MLC side's print-stream sink: socket 2's bytes go
// into the engine, its room becomes the host's credit, its status the busy,
// drying and paper objects, and the printer's controls and the ends of the
// stream become the engine's. The clock block the engine finds goes to the
// management side as the request it carries.
//
// The engine runs inline, inside the calls the MLC side makes on the bus's
// access path (tests that step the model clock and look at the engine between
// steps), or beside the port on a thread of its own, as a printer's processor
// works beside its port: the MLC side offers the front of its socket buffer,
// the engine's thread parses, draws and writes the pages of a copy of it, and
// a later offer learns how much the engine took, so the bytes stay in the
// socket buffer (and out of the host's credit) until the engine is done with
// them. Meanwhile the port goes on taking the packets the host still holds
// credit for: drawing slows the link only when the engine is slower than it.
// Beside the port, the engine keeps a clock of its own, brought up to the
// bus's model clock whenever it starts on bytes or is looked at; the jobs it
// finishes and the clock blocks it finds reach the journal and the
// management side on the bus's side, at the next call.

#include "sim/PrintStreamSink.h"
#include "sim/engine/PrintEngine.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvr::sim {

enum class EngineRuns { Inline, Beside };

class EngineSink final : public PrintStreamSink {
public:
    // The engine reads `clock` (which must outlive it) for its pacing.
    EngineSink(EngineConfig config, ModelClock& clock, EngineRuns runs = EngineRuns::Inline);
    ~EngineSink() override;
    EngineSink(const EngineSink&) = delete;
    EngineSink& operator=(const EngineSink&) = delete;

    size_t accept(std::span<const uint8_t> bytes) override { return take(bytes, Pace::Kept); }
    size_t accept_rest(std::span<const uint8_t> bytes) override { return take(bytes, Pace::Released); }
    size_t room() const override;
    void advance(uint64_t) override;
    PrintStreamStatus status() const override;
    void set_paper_out(bool out) override {
        with_engine([out](PrintEngine& e) { e.set_paper_out(out); });
    }
    void eject() override {
        with_engine([](PrintEngine& e) { (void)e.eject(); });
    }
    void end_drying() override {
        with_engine([](PrintEngine& e) { (void)e.end_drying(); });
    }
    void stop() override {
        with_engine([](PrintEngine& e) { e.stop(); });
    }
    void resume() override {
        with_engine([](PrintEngine& e) { e.resume(); });
    }
    void clean(bool super) override {
        with_engine([super](PrintEngine& e) { e.clean(super ? CleanLevel::SuperClean : CleanLevel::Clean); });
    }
    void end_stream(StreamEnd why) override;

    // Beside the port: called on the engine's thread each time it is done
    // with bytes it was given, without any lock held, so the printer can take
    // the result at once (set before the first bytes come). With
    // BusLock::IfFree it settles the printer only if nobody uses the bus (a
    // user's next access takes the result then) and says whether it did;
    // the engine asks again with BusLock::Wait if the result is still there
    // a little later.
    enum class BusLock { IfFree, Wait };
    void on_bytes_done(std::function<bool(BusLock)> callback) { m_on_bytes_done = std::move(callback); }
    // Ends the engine's thread once it is done with what it has (no callback
    // then); the destructor does it too. The sink takes no bytes after it.
    void finish();
    // Beside the port: waits until the engine is done with the bytes it was given.
    void wait_done() const;
    // Beside the port: whether it is working on bytes it was given.
    bool running() const { return m_work.load(std::memory_order_acquire) == Work::Running; }

    // The engine itself; beside the port, touch it only while it has no bytes to work on.
    PrintEngine& engine() { return m_engine; }
    const JobLog& jobs() const { return m_jobs; }
    // Called with each job the engine finishes.
    void on_job(std::function<void(const JobRecord&)> callback) { m_jobs.on_add(std::move(callback)); }

private:
    enum class Pace { Kept, Released };
    // Bytes handed to the engine's thread: being worked on, or done and not yet taken back.
    enum class Work { None, Running, Done };

    size_t take(std::span<const uint8_t> bytes, Pace pace);
    // Runs `change` on the engine, once it is done with the bytes it has, and
    // then passes on what it finished.
    void with_engine(const std::function<void(PrintEngine&)>& change);
    void sync_clock();
    // Hands the jobs and clock blocks the engine finished beside the port to
    // the journal and the management side (the engine not running).
    void pass_on_finished();
    void run();

    ModelClock& m_bus_clock;
    const EngineRuns m_runs;
    ModelClock m_own_clock; // beside the port
    JobLog m_jobs;
    JobLog m_finished_jobs; // beside the port: recorded by the engine, not passed on yet
    std::vector<std::vector<uint8_t>> m_finished_clock_blocks;
    uint32_t m_drying_ms = 0;
    PrintEngine m_engine;

    // Only the bus's side moves the work to Running, and only the engine's
    // thread from Running to Done; whichever side the state names owns the
    // engine, so the bus's side looks at it without a lock (the state's
    // release and acquire order the two). The mutex is for the waits.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::atomic<Work> m_work{Work::None};
    std::vector<uint8_t> m_work_bytes;
    Pace m_work_pace = Pace::Kept;
    size_t m_work_taken = 0;
    EngineStatus m_status_while_running;
    bool m_quit = false; // under the mutex
    std::function<bool(BusLock)> m_on_bytes_done;
    std::thread m_thread;

    // The last job's text, made once per job: the status is asked at every register access.
    mutable uint64_t m_last_job_total = 0;
    mutable std::string m_last_job;
};

} // namespace qvr::sim
