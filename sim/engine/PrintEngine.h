#pragma once
// The simulated printer's print engine: it takes the job stream that arrives
// on the print channel (MLC socket 2), parses it as the printer's raster
// language with its PJL lines, draws every page that the stream describes and
// writes each one as a PNG file into the machine's pages folder
// (<machine>/printer/pages/jobNNNN-pageNNN.png), and records every job.
//
// The stream is outside input. Every length in it is bounded: a count beyond
// its limit, garbage, or a stream cut off in the middle ends in an error
// recorded with the job (the rest of a broken job is discarded up to the next
// universal exit) and an engine that still takes bytes. No count from the
// stream sizes an allocation; a page's pixels are held in at most
// kMaxPageWidth x kMaxPageLength RGB pixels.
//
// Pacing: with a printing speed set, each raster row takes 1 / speed seconds
// of the simulator's model clock; while the rows already taken have not yet
// "printed" the engine takes no more bytes (accept() takes fewer, room() is
// 0), which is the back-pressure the MLC side turns into withheld credit.
// After each page the engine dries it for the configured time (no bytes are
// taken meanwhile). Paper runs out after the configured number of sheets; a
// page header that finds no sheet holds the stream until paper is loaded.
//
// Threading: single-threaded, on the bus's access path (the bus lock held,
// see sim/PrinterLink.h) or on a thread of its own (sim/EngineSink.h), so no
// call here sleeps or calls back into the bus. The status callback runs inside
// the engine's calls; it may read the engine's status but must not call
// accept(), the controls or advance().

#include "sim/ModelClock.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qvr::sim {

// The largest page the engine draws, in 300-dpi pixels; rows and pixels
// beyond it are clipped.
constexpr uint32_t kMaxPageWidth = 2560;
constexpr uint32_t kMaxPageLength = 3600;

struct EngineConfig {
    // Where the pages go (<machine>/printer/pages/); made (0700) when missing.
    std::filesystem::path pages_dir;
    // Raster rows per second of model time; 0 prints as fast as the bytes come.
    uint32_t rows_per_second = 0;
    // Drying time after each page, in model milliseconds; 0 for none.
    uint32_t drying_ms = 0;
    // Sheets in the tray; paper runs out when they are used up. 0 = never.
    uint32_t sheets = 0;
    // How long a clean keeps the printer busy (a super clean takes twice as long).
    uint32_t clean_ms = 10'000;
};

// The printer's clock as a job's clock block sets it: year within the
// century, month, day, day of the week (Sunday = 1), hour, minute, second.
using ClockValue = std::array<uint8_t, 7>;

enum class JobEnd {
    Open,     // still running
    Complete, // closed by its universal exit, or a stream that ended between constructs
    Cut,      // the channel closed in the middle of the job
    Reset,    // the printer was reset during the job
    Failed,   // the stream broke (see errors); the rest up to the universal exit was discarded
    Cancelled, // the host ended it inside a page: a reset (ESC E) before the page's end, then its close
};
const char* to_string(JobEnd end);

// One job as the printer saw it.
struct JobRecord {
    uint32_t number = 0;             // from 1, continuing after the pages already in the folder
    uint64_t bytes = 0;              // stream bytes of the job
    uint32_t pages = 0;              // pages put on paper
    std::vector<std::string> pjl;    // the PJL lines, as received without their line end (at most kMaxRecordedLines)
    std::optional<ClockValue> clock; // the clock value its clock block set
    std::vector<std::filesystem::path> page_files; // where its pages went, in order
    std::vector<std::string> errors; // what was wrong with the stream (at most kMaxRecordedErrors)
    bool firmware = false;           // the job switched to the firmware download language
    JobEnd end = JobEnd::Open;
    uint64_t started_ns = 0, ended_ns = 0; // model time

    static constexpr size_t kMaxRecordedLines = 64;
    static constexpr size_t kMaxRecordedErrors = 16;
    static constexpr size_t kMaxDescribedPages = 16; // page files the line names; the rest are counted

    // One line for the printer's journal: "job 3 complete: 1234 bytes, 1 page, ...";
    // bytes of the stream that are not printable ASCII show as \xNN.
    std::string describe() const;
};

// Where the engine records the jobs it finished: the caller owns it (the
// printer puts it into its journal). The oldest records go beyond kMaxJobs.
class JobLog {
public:
    static constexpr size_t kMaxJobs = 256;

    void add(JobRecord job);
    // Called with each job as it is recorded (the printer puts it into its journal).
    void on_add(std::function<void(const JobRecord&)> callback) { m_on_add = std::move(callback); }
    const std::deque<JobRecord>& jobs() const { return m_jobs; }
    // Jobs recorded since the log began, including those dropped from the front.
    uint64_t total() const { return m_total; }
    // One line per job (JobRecord::describe()).
    std::vector<std::string> lines() const;
    void clear() { m_jobs.clear(); }

private:
    std::deque<JobRecord> m_jobs;
    uint64_t m_total = 0;
    std::function<void(const JobRecord&)> m_on_add;
};

struct EngineStatus {
    bool busy = false;      // a page is being printed (or its rows still print), or a clean runs
    bool cleaning = false;  // a clean keeps it busy
    bool drying = false;    // a printed page dries
    bool paper_out = false; // no sheet in the tray
    bool stopped = false;   // a condition stopped the printer until continue or restart
    uint32_t pages_printed = 0;          // since the engine began
    uint32_t job = 0;                    // the current job's number, 0 between jobs
    uint32_t page = 0;                   // the current page within it, 0 between pages
    std::optional<ClockValue> clock;     // the last clock value a job set

    bool operator==(const EngineStatus&) const = default;
};

enum class ResetCause {
    ChannelClosed, // the print channel closed: an unfinished job ends as cut
    PrinterReset,  // the printer was reset (an MLC error, an injected reset): the job ends as reset
};

enum class CleanLevel { Clean, SuperClean };

class PrintEngine {
public:
    // The engine reads `clock` for pacing and records finished jobs in `log`;
    // both must outlive it.
    PrintEngine(EngineConfig config, ModelClock& clock, JobLog& log);
    ~PrintEngine();
    PrintEngine(const PrintEngine&) = delete;
    PrintEngine& operator=(const PrintEngine&) = delete;

    // Takes stream bytes from the front of `bytes`; returns how many it took.
    // Fewer (down to 0) while it is busy printing paced rows, drying, cleaning,
    // stopped, or holding a page for paper: offer the rest again later.
    size_t accept(std::span<const uint8_t> bytes);
    // Takes the rest of a stream whose channel has closed: its pages are
    // drawn now, as only a stop or a page waiting for paper holds it; paced
    // rows, drying and a clean do not (nobody waits on them any more), but
    // their time still adds up, so the engine stays busy, and holds the next
    // stream, for as long as they take.
    size_t accept_rest(std::span<const uint8_t> bytes);

    // How many bytes accept() would take now; 0 while it holds the stream.
    // Grant credit from it; accept() may still take fewer when a row or a page
    // end inside the bytes makes it hold.
    size_t room() const;
    // How many bytes accept_rest() would take now: 0 while stopped or holding a page for paper.
    size_t room_for_rest() const;

    // Brings the timed states (paced rows, drying, cleaning) up to the clock
    // and reports a changed status; the caller runs it as model time passes.
    void advance();
    // The model time (ns) at which advance() next has something to do, if any.
    std::optional<uint64_t> next_change_ns() const;
    // Moves the clock to the end of every timed state (for tests and tools
    // that do not wait): paced rows are printed, drying and cleaning end.
    void settle();

    const EngineStatus& status() const;
    // Called after any call that changed the status, with the new status.
    void on_status_change(std::function<void(const EngineStatus&)> callback);
    // The job in progress, or null between jobs.
    const JobRecord* current_job() const;
    // Called at each clock block that sets the clock, with the bytes after its
    // first blank: the management request it carries (a Set of the clock
    // object with the value), for the printer's object store.
    void on_clock_block(std::function<void(std::span<const uint8_t>)> callback);

    // Controls (a person at the printer, or the PML objects that stand for them).
    // Paper out on: the tray is empty (the current page still finishes).
    // Off: paper loaded (the tray holds config.sheets again), a held page goes on.
    void set_paper_out(bool out);
    // Finishes the page now: a drying page is done drying; a page being
    // printed is put out as it stands and its further rows are dropped up to
    // its page end. False when there was no page to eject.
    bool eject();
    // Continue during a page's drying: the page is done drying now (a page
    // being printed is not touched). False when no page was drying.
    bool end_drying();
    // A condition (door open, jam ...) stops the printer: no bytes are taken.
    void stop();
    // Continue or restart: clears the stopped condition.
    void resume();
    // The channel closed or the printer was reset: the job in progress ends
    // (an open page is put out as it stands) and the parser starts afresh.
    void reset(ResetCause cause);
    // Starts a clean that keeps the printer busy for a while.
    void clean(CleanLevel level);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace qvr::sim
