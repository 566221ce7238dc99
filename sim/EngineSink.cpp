#include "sim/EngineSink.h"

#include <deque>

namespace qvr::sim {

EngineSink::EngineSink(EngineConfig config, ModelClock& clock, EngineRuns runs)
    : m_bus_clock(clock), m_runs(runs),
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
    m_changed.wait(lock, [this] { return m_work != Work::Running; });
}

bool EngineSink::working() const {
    std::lock_guard lock(m_mutex);
    return m_work != Work::None;
}

void EngineSink::sync_clock() {
    if (m_bus_clock.now_ns() > m_own_clock.now_ns())
        m_own_clock.advance_ns(m_bus_clock.now_ns() - m_own_clock.now_ns());
}

size_t EngineSink::take(std::span<const uint8_t> bytes, Pace pace) {
    if (m_runs == EngineRuns::Inline)
        return pace == Pace::Kept ? m_engine.accept(bytes) : m_engine.accept_rest(bytes);
    size_t taken = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_work == Work::Running || m_quit)
            return 0;
        if (m_work == Work::Done) {
            // What the engine took of the front it was offered; the caller offers the rest again.
            m_work = Work::None;
            taken = m_work_taken;
        } else {
            sync_clock();
            m_engine.advance();
            if (bytes.empty() || (pace == Pace::Kept ? m_engine.room() : m_engine.room_for_rest()) == 0)
                return 0;
            m_work_bytes.assign(bytes.begin(), bytes.end());
            m_work_pace = pace;
            m_status_while_running = m_engine.status();
            m_work = Work::Running;
        }
    }
    m_changed.notify_all();
    pass_on_finished();
    return taken;
}

void EngineSink::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || m_work == Work::Running; });
        if (m_work != Work::Running)
            return;
        // The engine is this thread's until the work is done: the bus's side does not touch it meanwhile.
        lock.unlock();
        const size_t taken =
            m_work_pace == Pace::Kept ? m_engine.accept(m_work_bytes) : m_engine.accept_rest(m_work_bytes);
        lock.lock();
        m_work_taken = taken;
        m_work = Work::Done;
        m_changed.notify_all();
        if (m_on_bytes_done && !m_quit) {
            lock.unlock();
            m_on_bytes_done();
            lock.lock();
        }
    }
}

void EngineSink::with_engine(const std::function<void(PrintEngine&)>& change) {
    if (m_runs == EngineRuns::Inline)
        return change(m_engine);
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_work != Work::Running; });
        sync_clock();
        change(m_engine);
    }
    pass_on_finished();
}

void EngineSink::pass_on_finished() {
    std::deque<JobRecord> jobs;
    std::vector<std::vector<uint8_t>> clock_blocks;
    {
        std::lock_guard lock(m_mutex);
        if (m_work == Work::Running)
            return;
        jobs = m_finished_jobs.jobs();
        m_finished_jobs.clear();
        clock_blocks.swap(m_finished_clock_blocks);
    }
    for (const auto& request : clock_blocks)
        management_request(request);
    for (auto& job : jobs)
        m_jobs.add(std::move(job));
}

size_t EngineSink::room() const {
    if (m_runs == EngineRuns::Inline)
        return m_engine.room();
    std::lock_guard lock(m_mutex);
    return m_work == Work::Running ? 0 : m_engine.room();
}

void EngineSink::advance(uint64_t) {
    if (m_runs == EngineRuns::Inline)
        return m_engine.advance();
    {
        std::lock_guard lock(m_mutex);
        if (m_work == Work::Running)
            return;
        sync_clock();
        m_engine.advance();
    }
    pass_on_finished();
}

PrintStreamStatus EngineSink::status() const {
    EngineStatus e;
    if (m_runs == EngineRuns::Inline) {
        e = m_engine.status();
    } else {
        std::lock_guard lock(m_mutex);
        e = m_work == Work::Running ? m_status_while_running : m_engine.status();
    }
    PrintStreamStatus s;
    s.busy = e.busy;
    s.drying = e.drying;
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
    const ResetCause cause = why == StreamEnd::ChannelClosed ? ResetCause::ChannelClosed : ResetCause::PrinterReset;
    with_engine([this, why, cause](PrintEngine& e) {
        // A reset dropped the socket buffer: what the engine took of it is nobody's to take back.
        if (why == StreamEnd::PrinterReset)
            m_work = Work::None;
        e.reset(cause);
    });
}

} // namespace qvr::sim
