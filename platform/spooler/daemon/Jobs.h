#pragma once
// The spooler's jobs and their spool files.
//
// A job is spooled by the connection that started it (its owner): the
// owner's writes go straight to the job's data file, without the table's
// lock, so a client never waits for anything but its own disk. Completing a
// job appends its description to the data file and syncs it, so a job whose
// completion returned is on disk and a spooler that starts finds it again
// (recover()). A file without the description was never completed;
// recovery deletes it.
//
// Despooling threads take complete jobs of their port in order (next()).
// A cancel marks a job: a job being spooled is deleted by its owner, a job
// being printed leaves the table after the monitor's EndDocPort (its file
// goes at once, so a restarted spooler never prints it), any other job at
// once.
//
// A job whose printing a spooler did not live to end counts against it: the
// count is kept beside its data, and a job during whose printing the spooler
// has died twice is put aside (paused, in error, with the reason in its
// status text) so that the spooler that starts next goes on with the others.
// A resume takes it up again, counted from none.
//
// Files: <spool folder>/<id>.SPL, named by the job id alone, and <id>.TRY,
// the count of prints begun and not ended, private to the user.

#include "platform/base/Result.h"
#include "platform/base/UniqueFd.h"
#include "platform/spooler/Protocol.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qvr::spooler::daemon {

struct JobSpec {
    std::string printer, port, driver, user, document, output_file, datatype;
};

// What a despooler needs of the job it prints.
struct DespoolJob {
    uint32_t id = 0;
    std::string printer, document, output_file, datatype;
    std::filesystem::path data;
    uint64_t size = 0; // the data: the file's first `size` bytes
};

enum class JobCommand : uint32_t { Pause = 1, Resume = 2, Cancel = 3 };
// Who asks for a job command: a monitor in the spooler's process, or another process.
enum class Caller { Monitor, Other };

class JobTable {
public:
    // Spool files in `folder`; the job id count in the file `counter`.
    JobTable(std::filesystem::path folder, std::filesystem::path counter);

    // Reads the jobs left on disk: complete ones are queued again (their
    // printer's current port from `port_of`, none: deleted), the rest deleted.
    void recover(const std::function<std::optional<std::string>(const std::string&)>& port_of);

    // A new job being spooled, with the next free id (1 to 99999, counted
    // on across restarts).
    Result<uint32_t> create(JobSpec spec);

    // The owner's calls. ERROR_PRINT_CANCELLED once the job was cancelled.
    // The owner also appends to the data file itself, through data_file().
    int data_file(uint32_t id);
    Result<uint32_t> write(uint32_t id, const uint8_t* data, size_t size);
    Result<void> add_page(uint32_t id);
    Result<void> check_open(uint32_t id);
    Result<void> complete(uint32_t id);
    void abort(uint32_t id);

    // SetJob; ERROR_INVALID_PARAMETER for a job not of `printer`. True when
    // a job still being spooled was cancelled: its owner is to be told.
    // While the monitor's EndDocPort runs, a cancel from the spooler's own
    // process (the monitor) marks the job printed; one from elsewhere (a
    // person) cancels it, so the monitor still sees it.
    Result<bool> control(uint32_t id, const std::string& printer, JobCommand command, Caller caller);
    std::optional<JobRecord> record(uint32_t id, const std::string& printer);
    std::vector<JobRecord> list(const std::string& printer);
    uint32_t count(const std::string& printer);
    // Returns the jobs still being spooled, whose owners are to be told.
    std::vector<uint32_t> cancel_all(const std::string& printer);

    // The despooler's calls. next() waits until a job of the port can print
    // or `stop` returns true (checked at every change of the table).
    std::optional<DespoolJob> next(const std::string& port, const std::function<bool()>& stop);
    void printing(uint32_t id, bool error);
    bool cancelled(uint32_t id);
    // Waits while the job is paused (not cancelled).
    void hold_while_paused(uint32_t id);
    // Waits `delay` or until the job is cancelled or resumed; true: cancelled.
    bool wait_retry(uint32_t id, std::chrono::nanoseconds delay);
    void printed_bytes(uint32_t id, uint64_t bytes);
    // The monitor's EndDocPort runs: the monitor's cancel now marks the job done.
    void ending(uint32_t id);
    // The job has left the spooler: its files go, then its entry.
    void finish(uint32_t id);

    // Jobs that are not yet finished, on any port.
    bool busy();
    // Wakes every waiting despooler (a printer or the spooler stops).
    void wake_all();
    std::vector<std::string> ports_with_jobs();

private:
    enum class State { Spooling, Queued, Printing, Ending };
    struct Job {
        JobSpec spec;
        uint32_t id = 0;
        uint64_t order = 0;
        State state = State::Spooling;
        bool paused = false, cancelled = false, error = false, printed = false;
        uint32_t pages = 0, pages_printed = 0;
        uint32_t unended_prints = 0; // prints the spooler did not live to end
        std::string status_text;
        uint64_t size = 0, printed_bytes = 0;
        int64_t submitted = 0;
        UniqueFd data;
    };

    std::filesystem::path data_path(uint32_t id) const;
    std::filesystem::path tries_path(uint32_t id) const;
    // The prints of a job begun and not ended, and one more begun.
    uint32_t unended_prints(uint32_t id) const;
    void count_print_begun(uint32_t id, uint32_t before);
    static std::vector<uint8_t> header_of(const Job& job);
    // The data file of a job being spooled and not cancelled.
    Result<int> open_data(uint32_t id);
    void remove_files(uint32_t id);
    JobRecord record_of(const Job& job);
    // With the lock held.
    bool gone_or_cancelled(uint32_t id) const;
    bool paused(uint32_t id) const;

    std::filesystem::path m_folder;
    std::filesystem::path m_counter;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<uint32_t, Job> m_jobs;
    uint64_t m_next_order = 1;
    uint32_t m_next_id = 1;
    UniqueFd m_id_file; // the next id, for the next spooler; not synced: a lost
                        // count only starts again above the jobs on disk
};

} // namespace qvr::spooler::daemon
