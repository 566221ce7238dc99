/*
 * Feeds print bytes to an engine, either at once on the caller's thread or on a thread beside the
 * port. In the second case take() copies the bytes, marks the work Running and returns 0; run()
 * lets the engine accept them and marks the work Done, and a later take() collects the count.
 * While work is Running, the engine and its own clock belong to that thread, so the other methods
 * wait, skip or answer from a snapshot.
 */
#include "sim/EngineSink.h"

#include <chrono>
#include <deque>

namespace qvr::sim {

namespace {
// How long a result the bus's user did not take at once may wait for it.
constexpr auto kUntakenResult = std::chrono::milliseconds(2);
} // namespace

// Beside its port the engine gets its own clock and job list, so its thread touches neither the
// bus clock nor the list status() reads.
EngineSink::EngineSink(EngineConfig config, ModelClock& clock, EngineRuns runs)
    : m_bus_clock(clock), m_runs(runs), m_drying_ms(config.drying_ms),
      m_engine(std::move(config), runs == EngineRuns::Beside ? m_own_clock : clock,
               runs == EngineRuns::Beside ? m_finished_jobs : m_jobs) {
    m_engine.on_clock_block([this](std::span<const uint8_t> request) {
        if (m_runs == EngineRuns::Inline)
            management_request(request);
        else
            m_finished_clock_blocks.emplace_back(request.begin(), request.end());
    });
    if (m_runs == EngineRuns::Beside) {
        sync_clock();
        m_thread = std::thread([this] { run(); });
    }
}

EngineSink::~EngineSink() { finish(); }

// Work already handed over is completed before the thread ends. Call it without the bus lock: the
// thread may be waiting for that lock in its callback, and the join would never return.
void EngineSink::finish() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void EngineSink::wait_done() const {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !running(); });
}

// Call only while no work is Running. The clock only moves forward: with the bus at 5000 ns and
// the engine at 3000, it advances by 2000.
void EngineSink::sync_clock() {
    if (m_bus_clock.now_ns() > m_own_clock.now_ns())
        m_own_clock.advance_ns(m_bus_clock.now_ns() - m_own_clock.now_ns());
}

// Beside the port, offering 100 bytes of which the engine takes 60 gives 0 now, 0 while it runs,
// then 60. That last call ignores its own bytes, so the caller must keep offering the same front
// until it gets a count.
size_t EngineSink::take(std::span<const uint8_t> bytes, Pace pace) {
    if (m_runs == EngineRuns::Inline)
        return pace == Pace::Kept ? m_engine.accept(bytes) : m_engine.accept_rest(bytes);
    switch (m_work.load(std::memory_order_acquire)) {
    case Work::Running:
        return 0;
    case Work::Done: {
        // What the engine took of the front it was offered; the caller offers the rest again.
        {
            std::lock_guard lock(m_mutex);
            m_work.store(Work::None, std::memory_order_relaxed);
        }
        m_changed.notify_all();
        pass_on_finished();
        return m_work_taken;
    }
    case Work::None:
        break;
    }
    sync_clock();
    m_engine.advance();
    pass_on_finished();
    if (bytes.empty() || (pace == Pace::Kept ? m_engine.room() : m_engine.room_for_rest()) == 0)
        return 0;
    m_work_bytes.assign(bytes.begin(), bytes.end());
    m_work_pace = pace;
    m_status_while_running = m_engine.status();
    {
        std::lock_guard lock(m_mutex);
        // After finish() no thread would do the work, and wait_done() would wait forever on
        // Running.
        if (m_quit)
            return 0;
        m_work.store(Work::Running, std::memory_order_release);
    }
    m_changed.notify_all();
    return 0;
}

void EngineSink::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || running(); });
        if (!running())
            return;
        // The engine is this thread's until the work is done.
        lock.unlock();
        m_work_taken =
            m_work_pace == Pace::Kept ? m_engine.accept(m_work_bytes) : m_engine.accept_rest(m_work_bytes);
        lock.lock();
        m_work.store(Work::Done, std::memory_order_release);
        m_changed.notify_all();
        if (!m_on_bytes_done || m_quit)
            continue;
        // Unlocked because the callback settles the bus, which can lead back into take() and this
        // same mutex.
        lock.unlock();
        const bool settled = m_on_bytes_done(BusLock::IfFree);
        lock.lock();
        // The bus was in use: its user takes the result at its next access,
        // unless it has gone quiet meanwhile.
        if (!settled && !m_changed.wait_for(lock, kUntakenResult, [this] { return m_quit || m_work != Work::Done; })) {
            lock.unlock();
            (void)m_on_bytes_done(BusLock::Wait);
            lock.lock();
        }
    }
}

void EngineSink::with_engine(const std::function<void(PrintEngine&)>& change) {
    if (m_runs == EngineRuns::Inline)
        return change(m_engine);
    wait_done();
    sync_clock();
    change(m_engine);
    pass_on_finished();
}

// Call only while no work is Running, since the engine's thread fills these lists. Each is emptied
// before its entries go out, so none is passed on twice.
void EngineSink::pass_on_finished() {
    if (!m_finished_clock_blocks.empty()) {
        std::vector<std::vector<uint8_t>> clock_blocks;
        clock_blocks.swap(m_finished_clock_blocks);
        for (const auto& request : clock_blocks)
            management_request(request);
    }
    if (!m_finished_jobs.jobs().empty()) {
        std::deque<JobRecord> jobs = m_finished_jobs.jobs();
        m_finished_jobs.clear();
        for (auto& job : jobs)
            m_jobs.add(std::move(job));
    }
}

size_t EngineSink::room() const { return running() ? 0 : m_engine.room(); }

// A call skipped while Running loses no time: the next sync_clock() makes up the whole difference.
void EngineSink::advance(uint64_t) {
    if (m_runs == EngineRuns::Beside) {
        if (running())
            return;
        sync_clock();
    }
    m_engine.advance();
    pass_on_finished();
}

PrintStreamStatus EngineSink::status() const {
    const EngineStatus& e = running() ? m_status_while_running : m_engine.status();
    PrintStreamStatus s;
    s.busy = e.busy;
    s.drying = e.drying;
    // Rounds up, so 1500 ms shows as 2 seconds.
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

// After a closed channel an uncollected count stays for the next take(); only a printer reset
// drops it.
void EngineSink::end_stream(StreamEnd why) {
    const ResetCause cause = why == StreamEnd::ChannelClosed ? ResetCause::ChannelClosed : ResetCause::PrinterReset;
    with_engine([this, why, cause](PrintEngine& e) {
        // A reset dropped the socket buffer: what the engine took of it is nobody's to take back.
        if (why == StreamEnd::PrinterReset)
            m_work.store(Work::None, std::memory_order_relaxed);
        e.reset(cause);
    });
}

} // namespace qvr::sim
