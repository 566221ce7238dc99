// qvrprint: prints files on the product's printer, for a person. Each file is
// rendered by the job writer (PNM, PNG; PDF and PostScript through
// Ghostscript) and submitted as one RAW job to "VH Lumora Photo Printer"
// through the spooler; the job's progress shows while it moves, and once the
// printer has finished, where it put each page.
//
//   qvrprint [--copies N] [--landscape] [--resolution 300|150] FILE...
//
// Each file is rendered, then submitted, one after the other: a file that
// cannot be read leaves no job behind, is named with the reason, and the
// others print; the end says which files did not print. A page changed to
// fit its sheet is said. The rendered job is kept in a temporary file without
// a name, so nothing of it stays whatever ends the program. Exit code 0 when
// every job printed whole, 1 when one did not (refused, cancelled, or the
// printer did not say it finished), 2 for a command line it does not
// understand, 3 when a file could not be read (whatever became of the
// others), 4 when the printer is not installed.
//
// The spooler tells the job's state; the printer's own state (a condition
// such as paper out that holds the job), its pages and the end of its job
// come from the simulated printer: its control socket, its pages folder and
// its journal. The printer's number for the job is the one after the last it
// had when the job was submitted, so the qvrprints of a machine take turns
// (a named mutex): one submits its job and follows it to the printer's end
// while the others wait. A spooler lost mid-print prints the job again from
// its start as the printer's next job, and qvrprint follows that one.
//
// While its job runs it shows each message box the system raises for it (the
// language monitor's, from the machine's message-box log), says what a job
// that stands still waits for, and at the end why the job ended: printed,
// cancelled, or refused with the system's own words. Ctrl-C once the job is
// submitted cancels it (and the files after it are not submitted).

#include "host/jobwriter/JobWriter.h"
#include "host/jobwriter/TemporaryFiles.h"
#include "platform/base/UniqueFd.h"
#include "platform/files/Files.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Wait.h"
#include "platform/spooler/Spooler.h"
#include "platform/user/MessageBoxScript.h"
#include "platform/user/Types.h"
#include "sim/Journal.h"
#include "sim/Panel.h"
#include "sim/PortConfig.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace qvr::jobwriter;

namespace {

constexpr const char* kPrinter = "VH Lumora Photo Printer";
constexpr int kFailed = 1, kUsage = 2, kInputFailed = 3, kNoPrinter = 4;
constexpr auto kPoll = std::chrono::milliseconds(200);
// How long the printer may stay silent after the spooler let go of a job
// before qvrprint stops waiting for it.
constexpr auto kPrinterSilence = std::chrono::seconds(60);
// How long the printer may stay between jobs (or not answer at all) while
// the job has no record, before qvrprint takes it that the job never came.
constexpr auto kCancelledSilence = std::chrono::seconds(3);
// How long a job may stand still before the printer's conditions are shown.
constexpr auto kStandstill = std::chrono::seconds(2);
constexpr size_t kSubmitPiece = 64 * 1024;
constexpr const char* kTurnMutex = "VHZephQVRPrintTurn";
// The caption of the language monitor's boxes.
constexpr const char* kMonitorCaption = "Photo Printer Spooler";

// Ctrl-C (or a termination) once a job is submitted: the job is cancelled.
std::atomic<bool> g_interrupted{false};
// A second one ends the program as the signal would.
extern "C" void on_interrupt(int signal) {
    if (g_interrupted.exchange(true)) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
}

// Catches SIGINT and SIGTERM while it lives, and restores what was there.
class InterruptScope {
public:
    InterruptScope() {
        struct sigaction action{};
        action.sa_handler = on_interrupt;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &m_int);
        ::sigaction(SIGTERM, &action, &m_term);
    }
    ~InterruptScope() {
        ::sigaction(SIGINT, &m_int, nullptr);
        ::sigaction(SIGTERM, &m_term, nullptr);
    }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    struct sigaction m_int{}, m_term{};
};

// A box's text on one line.
std::string one_line(const std::string& text) {
    std::string line;
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            if (!line.empty() && line.back() != ' ')
                line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// The language monitor's boxes as they come into the machine's message-box
// log, from the moment this watcher was made.
class MonitorBoxes {
public:
    MonitorBoxes() : m_seen(qvr::user::MessageBoxScript::log().size()) {}

    struct Box {
        std::string text; // on one line
        std::string buttons;
        bool cancelled = false; // answered Cancel
        bool stop = false;      // a stop icon: the job cannot go on
    };
    // The boxes raised since the last call.
    std::vector<Box> fresh() {
        const auto log = qvr::user::MessageBoxScript::log();
        m_seen = std::min(m_seen, log.size()); // a log that began anew
        std::vector<Box> boxes;
        for (size_t i = m_seen; i < log.size(); ++i)
            if (log[i].caption == kMonitorCaption)
                boxes.push_back({one_line(log[i].text), log[i].buttons, log[i].answer == IDCANCEL,
                                 (log[i].type & MB_ICONMASK) == MB_ICONSTOP});
        m_seen = log.size();
        return boxes;
    }

private:
    size_t m_seen;
};

LPSTR s(const char* text) {
    return const_cast<LPSTR>(text);
}

// A job rendered into a temporary file of its own, which has no name.
struct RenderedJob {
    std::string document;
    qvr::UniqueFd spool;
    uint32_t pages = 0; // on paper: the images times the copies
    uint64_t bytes = 0;
};

// Renders `file` into a temporary file; false (after saying why) when it cannot.
bool render(const std::filesystem::path& file, const JobOptions& options, RenderedJob& job, int& code) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvrprint-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "qvrprint: cannot make a temporary file: %s\n", std::strerror(errno));
        code = kFailed;
        return false;
    }
    ::unlink(pattern.c_str());
    job.spool.reset(fd);
    job.document = file.filename().string();
    const auto written = write_files({file}, options, [&](std::span<const uint8_t> bytes) {
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            at += size_t(n);
        }
        job.bytes += bytes.size();
        return true;
    },
    [](const std::filesystem::path& file, const PageRange& pages, const std::string& change) {
        std::printf("%s, %s: %s\n", file.filename().c_str(), pages.text().c_str(), change.c_str());
    });
    if (const auto* failure = std::get_if<JobFailure>(&written)) {
        if (failure->kind == JobFailure::Kind::Input) {
            std::fprintf(stderr, "qvrprint: cannot read %s: %s\n", failure->file.c_str(),
                         failure->why.c_str());
            code = kInputFailed;
        } else {
            std::fprintf(stderr, "qvrprint: cannot write the job of %s: %s\n", file.c_str(),
                         std::strerror(errno));
            code = kFailed;
        }
        return false;
    }
    job.pages = std::get<uint32_t>(written) * options.copies;
    return true;
}

std::string megabytes(uint64_t bytes) {
    char text[32];
    if (bytes < 1'000'000)
        std::snprintf(text, sizeof text, "%.0f KB", double(bytes) / 1e3);
    else
        std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    return text;
}

std::string bar(uint64_t done, uint64_t whole) {
    constexpr int kWidth = 24;
    const int filled = whole == 0 ? 0 : int(std::min<uint64_t>(done, whole) * kWidth / whole);
    return "[" + std::string(size_t(filled), '#') + std::string(size_t(kWidth - filled), '-') + "]";
}

// The terminal line of a job: rewritten in place on a terminal; elsewhere
// (a log) a line whenever its `step` (the state and pages, not the bytes)
// changes.
class ProgressLine {
public:
    ProgressLine() : m_terminal(::isatty(STDOUT_FILENO) == 1) {}
    void show(const std::string& text, const std::string& step) {
        if (m_terminal ? text == m_last : step == m_last)
            return;
        if (m_terminal)
            std::printf("\r%-110s", text.c_str());
        else
            std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        m_last = m_terminal ? text : step;
    }
    void done() {
        if (m_terminal && !m_last.empty())
            std::printf("\n");
        m_last.clear();
    }

private:
    bool m_terminal;
    std::string m_last;
};

// The printer: its port's pages folder, its journal and its conditions.
class PrinterOutput {
public:
    explicit PrinterOutput(int port_index) : m_port(port_index) {}

    // The printer's last job number so far; the next job it prints is ours.
    // Whether the printer has begun a job after its job `number`.
    bool began_after(uint32_t number) const { return last_job() > number || state().job > number; }

    uint32_t last_job() const {
        uint32_t last = 0;
        for (const auto& line : qvr::sim::read_journal().events)
            if (const auto record = job_record(line))
                last = std::max(last, record->number);
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(qvr::sim::pages_path(m_port), ec)) {
            unsigned job = 0, page = 0;
            if (std::sscanf(entry.path().filename().c_str(), "job%u-page%u.png", &job, &page) == 2)
                last = std::max(last, uint32_t(job));
        }
        return last;
    }

    // The pages of the printer's job `number` so far, in order.
    std::vector<std::filesystem::path> pages(uint32_t number) const {
        std::vector<std::filesystem::path> files;
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "job%04u-page", number);
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(qvr::sim::pages_path(m_port), ec))
            if (entry.path().filename().string().starts_with(prefix) && entry.path().extension() == ".png")
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    struct JobRecord {
        uint32_t number = 0;
        std::string end; // complete, cut, reset, failed
    };
    // The printer's record of its job `number`, once it finished it.
    std::optional<JobRecord> finished(uint32_t number) const {
        for (const auto& line : qvr::sim::read_journal().events)
            if (auto record = job_record(line); record && record->number == number)
                return record;
        return std::nullopt;
    }

    // What the printer's panel shows.
    qvr::sim::PanelState state() const { return qvr::sim::read_panel(m_port); }

private:
    // "printed job 3 complete: 1234 bytes, ..." in the journal's lines.
    static std::optional<JobRecord> job_record(const std::string& line) {
        const size_t at = line.find("job ");
        if (line.find("printed") == std::string::npos || at == std::string::npos)
            return std::nullopt;
        unsigned number = 0;
        char end[16] = {};
        if (std::sscanf(line.c_str() + at, "job %u %15[a-z]:", &number, end) != 2)
            return std::nullopt;
        return JobRecord{number, end};
    }

    int m_port;
};

std::string job_state(DWORD status) {
    if (status & JOB_STATUS_DELETING)
        return "cancelled";
    if (status & JOB_STATUS_ERROR)
        return "error: the printer's port did not take the job; the spooler tries again";
    if (status & JOB_STATUS_PAUSED)
        return "paused";
    if (status & JOB_STATUS_SPOOLING)
        return "spooling";
    if (status & JOB_STATUS_PRINTING)
        return "printing";
    return "waiting for the printer";
}

// This process's turn to print, held while it lives; a turn whose holder died is taken over.
struct Turn {
    Turn() {
        auto mutex = qvr::kernel::create_mutex(kTurnMutex, qvr::kernel::InitialOwner::No);
        if (!mutex.ok())
            return;
        handle = mutex->handle;
        auto free = qvr::kernel::wait_for_single(handle, 0);
        if (free.ok() && free->status == qvr::kernel::WaitStatus::TimedOut) {
            std::printf("waiting for another qvrprint's job to end\n");
            std::fflush(stdout);
            free = qvr::kernel::wait_for_single(handle, qvr::kernel::kInfinite);
        }
        taken = free.ok() && free->status != qvr::kernel::WaitStatus::TimedOut;
    }
    ~Turn() {
        if (taken)
            [[maybe_unused]] auto released = qvr::kernel::release_mutex(handle);
        if (handle)
            [[maybe_unused]] auto closed = qvr::kernel::close_handle(handle);
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    qvr::kernel::Handle handle{};
    bool taken = false;
};

class Printer {
public:
    ~Printer() {
        if (m_handle)
            ClosePrinter(m_handle);
    }
    bool open() {
        if (!OpenPrinterA(s(kPrinter), &m_handle, nullptr))
            return false;
        std::vector<BYTE> info;
        DWORD needed = 0;
        int index = 0;
        if (!GetPrinterA(m_handle, 2, nullptr, 0, &needed) && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
            info.resize(needed);
            if (GetPrinterA(m_handle, 2, info.data(), needed, &needed)) {
                const char* port = reinterpret_cast<const PRINTER_INFO_2A*>(info.data())->pPortName;
                if (port && std::strlen(port) >= 4 && port[3] >= '1' && port[3] <= '3')
                    index = port[3] - '1';
            }
        }
        m_output.emplace(index);
        return true;
    }

    // Submits the job and follows it to the printer's end; false when it did not print whole.
    bool print(const RenderedJob& job) {
        const Turn turn;
        if (!turn.taken) {
            std::fprintf(stderr, "qvrprint: cannot wait for the other qvrprints of the machine\n");
            return false;
        }
        const uint32_t before = m_output->last_job();
        std::printf("%s: %u page%s, %s\n", job.document.c_str(), unsigned(job.pages),
                    job.pages == 1 ? "" : "s", megabytes(job.bytes).c_str());
        m_boxes.emplace();
        m_job_boxes.clear();
        m_repeats = 0;
        m_cancel_sent = false;
        const InterruptScope interrupts;
        const DWORD id = submit(job);
        if (id == 0)
            return false;
        m_spooler_lost = false;
        const std::optional<DWORD> last_status = follow(id, before + 1, job);
        return finish(before + 1, job, last_status.value_or(0));
    }

    // A Ctrl-C came while a job ran.
    static bool interrupted() { return g_interrupted; }

private:
    DWORD submit(const RenderedJob& job) {
        if (!m_handle && !OpenPrinterA(s(kPrinter), &m_handle, nullptr)) {
            m_handle = nullptr;
            std::fprintf(stderr, "qvrprint: the spooler does not answer (error %u)\n",
                         unsigned(GetLastError()));
            return 0;
        }
        std::FILE* file = ::lseek(job.spool.get(), 0, SEEK_SET) == 0 ? ::fdopen(::dup(job.spool.get()), "rb") : nullptr;
        if (!file) {
            std::fprintf(stderr, "qvrprint: cannot read the job of %s back: %s\n", job.document.c_str(),
                         std::strerror(errno));
            return 0;
        }
        std::string name = job.document;
        DOC_INFO_1A doc{name.data(), nullptr, s("RAW")};
        const DWORD id = StartDocPrinterA(m_handle, 1, reinterpret_cast<LPBYTE>(&doc));
        if (id == 0) {
            std::fclose(file);
            std::fprintf(stderr, "qvrprint: the spooler did not start the job (error %u)\n",
                         unsigned(GetLastError()));
            return 0;
        }
        std::vector<char> piece(kSubmitPiece);
        uint64_t sent = 0;
        bool ok = true;
        size_t n = 0;
        while (ok && !g_interrupted && (n = std::fread(piece.data(), 1, piece.size(), file)) > 0) {
            DWORD written = 0;
            ok = WritePrinter(m_handle, piece.data(), DWORD(n), &written) && written == n;
            sent += n;
            m_line.show("job " + std::to_string(id) + "  spooling  " + bar(sent, job.bytes) + "  " +
                            megabytes(sent) + " of " + megabytes(job.bytes),
                        "spooling");
        }
        ok = ok && !std::ferror(file);
        std::fclose(file);
        if (g_interrupted) {
            m_line.done();
            AbortPrinter(m_handle);
            std::fprintf(stderr, "qvrprint: cancelled %s before it was spooled whole (Ctrl-C)\n",
                         job.document.c_str());
            return 0;
        }
        if (!ok || !EndDocPrinter(m_handle)) {
            m_line.done();
            std::fprintf(stderr, "qvrprint: the spooler did not take the job (error %u)\n",
                         unsigned(GetLastError()));
            AbortPrinter(m_handle);
            return 0;
        }
        return id;
    }

    enum class Query { Found, Gone, NoAnswer };

    // The spooler's record of the job. A spooler that does not answer (it may
    // be restarting) is asked again on a fresh handle next time.
    Query query(DWORD id, JOB_INFO_2A& info) {
        if (!m_handle && !OpenPrinterA(s(kPrinter), &m_handle, nullptr)) {
            m_handle = nullptr;
            return Query::NoAnswer;
        }
        DWORD needed = 0;
        if (!GetJobA(m_handle, id, 2, m_job_buffer.data(), DWORD(m_job_buffer.size()), &needed)) {
            const DWORD error = GetLastError();
            if (error == ERROR_INSUFFICIENT_BUFFER && needed > m_job_buffer.size()) {
                m_job_buffer.resize(needed);
                return query(id, info);
            }
            if (error == ERROR_INVALID_PARAMETER)
                return Query::Gone;
            ClosePrinter(m_handle);
            m_handle = nullptr;
            return Query::NoAnswer;
        }
        std::memcpy(&info, m_job_buffer.data(), sizeof info);
        return Query::Found;
    }

    // Shows the job's state until it has left the spooler; its last status.
    // `printer_job` is the number the printer gives it.
    std::optional<DWORD> follow(DWORD id, uint32_t printer_job, const RenderedJob& job) {
        std::optional<DWORD> last;
        size_t pages_seen = 0;
        auto moved = std::chrono::steady_clock::now();
        std::string conditions;
        for (;; std::this_thread::sleep_for(kPoll)) {
            if (g_interrupted && !m_cancel_sent)
                cancel(id);
            JOB_INFO_2A info{};
            const Query found = query(id, info);
            if (found == Query::Gone)
                break;
            if (show_boxes())
                moved = std::chrono::steady_clock::now() - 2 * kStandstill; // a question stands
            if (found == Query::NoAnswer) {
                m_spooler_lost = true;
                m_line.show("job " + std::to_string(id) + "  the spooler does not answer; asking again",
                            "no answer");
                continue;
            }
            const size_t pages = m_output->pages(printer_job).size();
            const auto now = std::chrono::steady_clock::now();
            if (pages != pages_seen || !last || *last != info.Status) {
                pages_seen = pages;
                moved = now;
                conditions.clear();
            } else if (now - moved > kStandstill) {
                conditions = waits_for();
            }
            last = info.Status;
            std::string text = "job " + std::to_string(id) + "  " + job_state(info.Status) + "  " +
                               bar(pages, job.pages) + "  " + std::to_string(pages) + " of " +
                               std::to_string(job.pages) + " pages, " + megabytes(info.Size);
            if (!conditions.empty())
                text += "  " + conditions + asked();
            m_line.show(text, job_state(info.Status) + std::to_string(pages) + conditions);
        }
        return last;
    }

    // Waits for the printer's record of its job `number`, then says where the pages went.
    bool finish(uint32_t number, const RenderedJob& job, DWORD last_status) {
        const auto start = std::chrono::steady_clock::now();
        auto heard = start;
        std::optional<std::chrono::steady_clock::time_point> idle_since;
        size_t pages_seen = 0;
        std::optional<PrinterOutput::JobRecord> record;
        bool never_came = false;
        for (;; std::this_thread::sleep_for(kPoll)) {
            (void)show_boxes();
            const auto now = std::chrono::steady_clock::now();
            record = m_output->finished(number);
            // A spooler lost mid-print prints the job again from its start, as
            // the printer's next job: the cut attempt gives way to that one.
            if (record && record->end != "complete" && m_spooler_lost && m_output->began_after(number)) {
                ++number;
                pages_seen = 0;
                heard = now;
                idle_since.reset();
                continue;
            }
            if (record)
                break;
            const size_t pages = m_output->pages(number).size();
            if (pages != pages_seen) {
                pages_seen = pages;
                heard = now;
            }
            if (now - heard > kPrinterSilence)
                break;
            // A job that left the spooler before it reached the printer (a
            // cancel) leaves no record: the printer stays between jobs, or
            // is not running at all.
            const auto state = m_output->state();
            if (!state.answered || (pages == 0 && state.job != number)) {
                idle_since = idle_since.value_or(now);
                if (now - *idle_since > kCancelledSilence && !m_output->finished(number)) {
                    never_came = true;
                    break;
                }
            } else {
                idle_since.reset();
            }
            m_line.show("printer finishing  " + bar(pages, job.pages) + "  " + std::to_string(pages) +
                            " of " + std::to_string(job.pages) + " pages",
                        "finishing" + std::to_string(pages));
        }
        const auto pages = m_output->pages(number);
        if (record)
            m_line.show("printer done  " + bar(pages.size(), job.pages) + "  " +
                            std::to_string(pages.size()) + " of " + std::to_string(job.pages) + " pages",
                        "done");
        m_line.done();
        (void)show_boxes();
        for (size_t i = 0; i < pages.size(); ++i)
            std::printf("  page %zu: %s\n", i + 1, pages[i].c_str());
        const bool whole = record && record->end == "complete" && pages.size() == job.pages;
        const std::string printed =
            std::to_string(pages.size()) + " of " + std::to_string(job.pages) + " pages printed";
        if (m_cancel_sent) {
            std::fprintf(stderr, "qvrprint: %s was cancelled (Ctrl-C): %s\n", job.document.c_str(),
                         printed.c_str());
            return false;
        }
        if (const MonitorBoxes::Box* refusal = last_refusal(); refusal && !whole) {
            std::fprintf(stderr, "qvrprint: %s was %s: %s (%s)\n", job.document.c_str(),
                         refusal->cancelled ? "cancelled at the question" : "refused", refusal->text.c_str(),
                         printed.c_str());
            return false;
        }
        if ((last_status & JOB_STATUS_DELETING) || (record && record->end == "cancelled")) {
            std::fprintf(stderr, "qvrprint: %s was cancelled: %s\n", job.document.c_str(), printed.c_str());
            return false;
        }
        if (!record && never_came) {
            std::fprintf(stderr, "qvrprint: the printer is not printing %s (was the job cancelled?)\n",
                         job.document.c_str());
            return false;
        }
        if (!record) {
            std::fprintf(stderr, "qvrprint: the printer did not say it finished %s\n", job.document.c_str());
            return false;
        }
        if (record->end != "complete" || pages.size() != job.pages) {
            std::fprintf(stderr, "qvrprint: the printer ended %s as %s with %zu of %u pages\n",
                         job.document.c_str(), record->end.c_str(), pages.size(), unsigned(job.pages));
            return false;
        }
        std::printf("%s: printed\n", job.document.c_str());
        return true;
    }

    void cancel(DWORD id) {
        m_cancel_sent = true;
        m_line.done();
        std::printf("cancelling job %u (Ctrl-C)\n", unsigned(id));
        std::fflush(stdout);
        if (!m_handle || !SetJobA(m_handle, id, 0, nullptr, JOB_CONTROL_CANCEL))
            std::fprintf(stderr, "qvrprint: the spooler did not take the cancel (error %u)\n",
                         unsigned(GetLastError()));
    }

    // Shows the boxes the system raised since the last look, each text once
    // while it repeats; true when one came.
    bool show_boxes() {
        bool came = false;
        for (auto& box : m_boxes->fresh()) {
            came = true;
            if (!m_job_boxes.empty() && m_job_boxes.back().text == box.text) {
                ++m_repeats;
                m_job_boxes.back() = std::move(box);
                continue;
            }
            m_repeats = 1;
            m_line.done();
            std::printf("printer's spooler: %s\n", box.text.c_str());
            std::fflush(stdout);
            m_job_boxes.push_back(std::move(box));
        }
        return came;
    }

    // What a job that stands still waits for: the printer's conditions, the
    // question the last box asks, or a printer that does not answer.
    std::string waits_for() {
        const auto state = m_output->state();
        if (!state.conditions.empty())
            return "printer: " + state.conditions;
        if (!m_job_boxes.empty() && m_job_boxes.back().buttons == "Retry|Cancel") {
            const std::string& text = m_job_boxes.back().text;
            const size_t stop = text.find(". ");
            return "waiting: " + (stop == std::string::npos ? text : text.substr(0, stop + 1));
        }
        return state.answered ? "" : "waiting: the printer does not answer";
    }

    // How often the question waited for has come (a log gets no new line for a new count).
    std::string asked() const {
        const bool question = !m_job_boxes.empty() && m_job_boxes.back().buttons == "Retry|Cancel";
        return question && m_repeats > 1 ? " (asked " + std::to_string(m_repeats) + " times)" : "";
    }

    // The box that ended the job: a stop box, or a question answered Cancel.
    const MonitorBoxes::Box* last_refusal() const {
        for (auto it = m_job_boxes.rbegin(); it != m_job_boxes.rend(); ++it)
            if (it->stop || it->cancelled)
                return &*it;
        return nullptr;
    }

    HANDLE m_handle = nullptr;
    bool m_spooler_lost = false; // the spooler stopped answering while the job was in it
    std::optional<MonitorBoxes> m_boxes;
    std::vector<MonitorBoxes::Box> m_job_boxes;
    size_t m_repeats = 0;
    bool m_cancel_sent = false;
    std::vector<BYTE> m_job_buffer = std::vector<BYTE>(4096);
    std::optional<PrinterOutput> m_output;
    ProgressLine m_line;
};

} // namespace

int main(int argc, char** argv) {
    auto line = parse_command_line(argc, argv, false);
    if (!line) {
        std::fprintf(stderr,
                     "qvrprint: %s\n"
                     "usage: qvrprint [--copies N] [--landscape] [--resolution 300|150] FILE...\n",
                     line.error().what.c_str());
        return kUsage;
    }
    Printer printer;
    if (!printer.open()) {
        std::fprintf(stderr, "qvrprint: the printer \"%s\" is not installed (./qvr install adds it)\n",
                     kPrinter);
        return kNoPrinter;
    }
    remove_temporary_files_on_signals();
    int result = 0;
    std::vector<std::string> unread;
    size_t printed = 0;
    for (const auto& file : line->files) {
        RenderedJob job;
        int code = 0;
        if (!render(file, line->options, job, code)) {
            unread.push_back(file.string());
            result = std::max(result, code);
        } else if (printer.print(job)) {
            ++printed;
        } else {
            result = std::max(result, kFailed);
        }
        if (Printer::interrupted()) {
            if (&file != &line->files.back())
                std::fprintf(stderr, "qvrprint: the files after %s were not submitted\n", job.document.c_str());
            return result;
        }
    }
    if (!unread.empty() && line->files.size() > 1) {
        std::string names;
        for (const auto& name : unread)
            names += (names.empty() ? "" : ", ") + name;
        const size_t others = line->files.size() - unread.size();
        const std::string rest = others == 0 ? "no file was printed"
                                 : printed == others
                                     ? (others == 1 ? "the other file printed" : "the other files printed")
                                     : std::to_string(printed) + " of the other " + std::to_string(others) +
                                           " files printed";
        std::fprintf(stderr, "qvrprint: not printed, as it could not be read: %s; %s\n", names.c_str(),
                     rest.c_str());
    }
    return result;
}
