/*
 * Runs the print engine: bytes go through the parser, whose callbacks on Impl open jobs, draw
 * pages on a PageCanvas, and write finished pages as PNG files. Finished jobs move into the
 * JobLog. Pace, drying and cleaning are deadlines compared with the model clock, so nothing runs
 * in the background; a stop or missing paper is a flag that holds input until it is cleared.
 * Callbacks answer Hold when either kind of wait applies, and accept then returns early with the
 * count it took. After a state change update_status rebuilds the status and reports it if it
 * differs.
 */
#include "sim/engine/PrintEngine.h"

#include "sim/engine/PageCanvas.h"
#include "sim/engine/StreamParser.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace qvr::sim {
namespace {

// What room() offers while the engine takes bytes: enough for a few raster
// rows, so the host's credit keeps pace without the printer promising much.
constexpr size_t kRoom = 64 * 1024;
// Pages past this are still counted and still take time to dry, but no file is written for them.
constexpr uint32_t kMaxPagesPerJob = 999;

// The width is four times a preview width, so code 2 comes to 2548 x 3300 pixels.
struct PaperSize {
    int32_t code;
    uint32_t width, length; // 300-dpi pixels
};
// The page sizes of ESC & l n A (width four times the preview width the host reckons with).
constexpr PaperSize kPaperSizes[] = {
    {2, 4 * 637, 3300}, {15, 4 * 412, 2550}, {25, 4 * 437, 2480}, {26, 4 * 620, 3507},
    {71, 4 * 295, 1748}, {76, 4 * 300, 1950}, {77, 4 * 295, 1950},
};
// Tied to the first table entry, so reordering kPaperSizes changes the default paper.
constexpr PaperSize kDefaultPaper = kPaperSizes[0];

// Gives null for a code not in the table, including 0, which is what page_size_code holds until
// the job sends a size. finish_page then falls back to the default paper.
const PaperSize* find_paper(int32_t code) {
    for (const auto& p : kPaperSizes)
        if (p.code == code)
            return &p;
    return nullptr;
}

// Job 7, page 12 becomes job0007-page012.png. The zeros only pad: larger numbers get longer names,
// which last_job_in still reads.
std::string page_file_name(uint32_t job, uint32_t page) {
    char name[48];
    std::snprintf(name, sizeof name, "job%04u-page%03u.png", job, page);
    return name;
}

// The highest job number among the pages already in the folder, so a new
// engine does not write over the pages of an earlier run.
uint32_t last_job_in(const std::filesystem::path& dir) {
    uint32_t last = 0;
    std::error_code ec;
    // With the error code passed in, a folder that does not exist yet gives an empty loop and a
    // result of 0 instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        unsigned job = 0, page = 0;
        char tail[8] = {};
        // The %1s has to match the g of ".png" for the count to reach 3, so a name that stops
        // short of it is ignored. Whatever follows is not looked at, so a leftover .png.tmp file
        // also reserves its job number.
        if (std::sscanf(entry.path().filename().c_str(), "job%u-page%u.pn%1s", &job, &page, tail) == 3)
            last = std::max(last, uint32_t(job));
    }
    return last;
}

uint64_t ms_to_ns(uint64_t ms) { return ms * 1'000'000; }

} // namespace

const char* to_string(JobEnd end) {
    switch (end) {
    case JobEnd::Open: return "open";
    case JobEnd::Complete: return "complete";
    case JobEnd::Cut: return "cut";
    case JobEnd::Reset: return "reset";
    case JobEnd::Failed: return "failed";
    case JobEnd::Cancelled: return "cancelled";
    }
    // Reached only with a value outside the enumeration.
    return "?";
}

// Text from the stream as one printable line: other bytes as \xNN.
static std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto b = uint8_t(c);
        // The backslash is escaped as well, so a literal \x1B in the text cannot be confused with
        // an escape byte.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

// Builds one log line, with the optional parts added only when present. PJL lines and errors pass
// through printable because they can carry raw bytes from the stream, which might otherwise break
// the line.
std::string JobRecord::describe() const {
    std::string s = "job " + std::to_string(number) + " " + to_string(end) + ": " + std::to_string(bytes) +
                    " bytes, " + std::to_string(pages) + (pages == 1 ? " page" : " pages");
    if (!page_files.empty()) {
        s += " (";
        // Long jobs name the first kMaxDescribedPages files and give the rest as a number.
        const size_t named = std::min(page_files.size(), kMaxDescribedPages);
        for (size_t i = 0; i < named; ++i)
            s += (i ? " " : "") + page_files[i].filename().string();
        if (named < page_files.size())
            s += " and " + std::to_string(page_files.size() - named) + " more";
        s += ")";
    }
    if (clock) {
        char c[48];
        const auto& v = *clock;
        std::snprintf(c, sizeof c, ", clock %02u-%02u-%02u day %u %02u:%02u:%02u", v[0], v[1], v[2], v[3], v[4],
                      v[5], v[6]);
        s += c;
    }
    if (firmware)
        s += ", firmware download";
    if (!pjl.empty()) {
        s += "; PJL:";
        for (const auto& line : pjl)
            s += " [" + printable(line) + "]";
    }
    if (!errors.empty()) {
        s += "; errors:";
        for (const auto& e : errors)
            s += " [" + printable(e) + "]";
    }
    return s;
}

// The callback sees the record before old ones are trimmed, and the reference it gets lasts only
// while the record stays in the log. m_total goes on counting jobs that have been trimmed away.
void JobLog::add(JobRecord job) {
    m_jobs.push_back(std::move(job));
    ++m_total;
    if (m_on_add)
        m_on_add(m_jobs.back());
    while (m_jobs.size() > kMaxJobs)
        m_jobs.pop_front();
}

std::vector<std::string> JobLog::lines() const {
    std::vector<std::string> out;
    for (const auto& job : m_jobs)
        out.push_back(job.describe());
    return out;
}

// ---------------------------------------------------------------------------
// The engine: the parser's sink, the job and page in progress, and the timed
// states. Every timed state is a deadline on the model clock, so the status
// follows from the clock whenever it is looked at.

class PrintEngine::Impl final : public StreamSink {
public:
    // Members are initialised in the order they are declared, so config must stay declared ahead
    // of next_job and sheets_left, which read it here.
    Impl(EngineConfig c, ModelClock& clk, JobLog& l)
        : config(std::move(c)), clock(clk), log(l), next_job(last_job_in(config.pages_dir) + 1),
          sheets_left(config.sheets) {}

    uint64_t now() const { return clock.now_ns(); }
    // A stop or a page without paper holds input even when pace_released is set; that flag lifts
    // only the timed waits.
    bool holding() const {
        const uint64_t t = now();
        return stopped || waiting_paper ||
               (!pace_released && (t < printed_until || t < dry_until || t < clean_until));
    }
    // When the timed states end: rows taken meanwhile (the rest of a closed
    // stream) print after them.
    uint64_t timed_until() const { return std::max({now(), printed_until, dry_until, clean_until}); }
    // dry_from can lie in the future while rows are still printing, so both ends are tested.
    bool drying_now() const { return now() >= dry_from && now() < dry_until; }

    // Feeds the parser until the bytes run out, a callback brings on a hold, or the parser takes
    // nothing. The result may be less than was offered, and the caller has to offer the remainder
    // again. With rest set, the timed waits are ignored for this one call.
    size_t accept(std::span<const uint8_t> bytes, bool rest = false) {
        pace_released = rest;
        update_status();
        size_t taken = 0;
        // Checked again before each feed, since the previous one may have started a page without
        // paper or set a new deadline.
        while (taken < bytes.size() && !holding()) {
            const size_t n = parser.feed(bytes.subspan(taken));
            if (n == 0)
                break;
            taken += n;
        }
        // Covers a job still open after the call; one that ended inside the loop got its final
        // count in end_job.
        if (job)
            job->bytes = parser.position() - job_start;
        pace_released = false;
        update_status();
        return taken;
    }

    // Gives the nearest deadline still ahead, or nothing. Stops and missing paper are absent, as
    // time does not end them. dry_from is included because the drying status switches on there.
    std::optional<uint64_t> next_change() const {
        std::optional<uint64_t> next;
        for (const uint64_t t : {printed_until, dry_from, dry_until, clean_until})
            if (t > now() && (!next || t < *next))
                next = t;
        return next;
    }

    void update_status() {
        EngineStatus s;
        const uint64_t t = now();
        s.cleaning = t < clean_until;
        // A page waiting for paper does not count as busy, though it is still reported as the
        // current page.
        s.busy = (page && !waiting_paper) || t < printed_until || s.cleaning;
        s.drying = drying_now();
        s.paper_out = paper_out;
        s.stopped = stopped;
        s.pages_printed = pages_printed;
        s.job = job ? job->number : 0;
        s.page = page ? page_number : 0;
        s.clock = last_clock;
        if (s == status)
            return;
        // Stored before the callback runs, so a callback that asks the engine for its status gets
        // the new one.
        status = s;
        if (on_change)
            on_change(status);
    }

    // --- jobs -------------------------------------------------------------

    void open_job() {
        // Clears what belongs to one job. The paper state, the deadlines, pages_printed and
        // last_clock carry over from job to job.
        job.emplace();
        job->number = next_job++;
        job->started_ns = now();
        job_start = parser.position();
        job_fresh = true;
        pjl_open = job_failed = language_warned = job_interrupted = false;
        unexpected_bytes = 0;
        errors_seen = 0;
        page_number = 0;
        page_size_code = 0;
    }

    // The order matters: finish_page may still add a file or an error to the job, the total of
    // unexpected bytes is itself a note, and the summary of surplus errors has to follow both. The
    // record is then moved into the log, so nothing may be noted after that.
    void end_job(JobEnd end, uint64_t end_position) {
        if (page)
            finish_page();
        page_ejected = false;
        if (parser.language() == Language::Firmware)
            job->firmware = true;
        if (unexpected_bytes > 1)
            note(std::to_string(unexpected_bytes) + " unexpected bytes in all");
        // The last kept error gives way to the summary, hence the + 1: with three errors over the
        // limit it reads "4 errors more", the three never stored and the one replaced.
        if (errors_seen > JobRecord::kMaxRecordedErrors)
            job->errors.back() = "... " + std::to_string(errors_seen - JobRecord::kMaxRecordedErrors + 1) +
                                 " errors more";
        job->end = end;
        job->ended_ns = now();
        job->bytes = end_position - job_start;
        log.add(std::move(*job));
        // A moved-from optional still holds a value; without the reset, activity would not open
        // the next job.
        job.reset();
    }

    // Needs an open job. Errors past the limit are counted but not stored, and end_job reports how
    // many.
    void note(std::string what) {
        if (++errors_seen <= JobRecord::kMaxRecordedErrors)
            job->errors.push_back(std::move(what));
    }

    // --- pages ------------------------------------------------------------

    Flow start_page() {
        // The canvas is made even without paper, so callbacks that go on to draw have something to
        // draw on. Callers can ignore the result, as waiting_paper makes flow() answer Hold.
        page = std::make_unique<PageCanvas>();
        ++page_number;
        page_ejected = false;
        format_warned = false;
        // A sheets setting of 0 means the tray never runs empty by count. Once it does run empty,
        // paper_out stays set until set_paper_out(false).
        if (paper_out || (config.sheets != 0 && sheets_left == 0)) {
            paper_out = waiting_paper = true;
            return Flow::Hold;
        }
        if (config.sheets != 0)
            --sheets_left;
        return Flow::Go;
    }

    // Puts the page in progress on paper: its PNG into the pages folder.
    void finish_page() {
        // Ownership moves out first, so page is null from here on and the page cannot be finished
        // twice.
        std::unique_ptr<PageCanvas> done = std::move(page);
        page_headed = false;
        // A page that never got its sheet is dropped and not counted as printed, but it keeps its
        // number: if page 2 is lost, the next file is still page003.
        if (waiting_paper) {
            waiting_paper = false;
            note("page " + std::to_string(page_number) + " never had paper: dropped");
            return;
        }
        // The size is looked up as the page comes out, so the last code sent before its end is the
        // one that applies.
        const PaperSize* paper = find_paper(page_size_code);
        if (paper == nullptr) {
            if (page_size_code != 0)
                note("page size " + std::to_string(page_size_code) + " unknown: printed on the default paper");
            paper = &kDefaultPaper;
        }
        if (done->clipped() != 0)
            note(std::to_string(done->clipped()) + " pixels of page " + std::to_string(page_number) +
                 " outside the paper");
        ++pages_printed;
        ++job->pages;
        if (job->pages > kMaxPagesPerJob) {
            if (job->pages == kMaxPagesPerJob + 1)
                note("more than " + std::to_string(kMaxPagesPerJob) + " pages: the rest are not kept");
        } else if (auto made = make_pages_dir(); !made) {
            note(made.error().describe());
        } else {
            const auto path = config.pages_dir / page_file_name(job->number, page_number);
            if (auto written = done->write_png(path, paper->width, paper->length); written)
                job->page_files.push_back(path);
            else
                note(written.error().describe());
        }
        if (config.drying_ms != 0) {
            // Drying starts once the rows are printed and the previous page is dry. With rows
            // printing until 5 s, an earlier page drying until 6 s and a drying time of 2 s, this
            // page dries from 6 s to 8 s.
            dry_from = std::max({now(), printed_until, dry_until});
            dry_until = dry_from + ms_to_ns(config.drying_ms);
        }
    }

    // The pages folder and the printer folder above it, private to the user;
    // nothing further up is made (a machine that was removed stays removed).
    Result<void> make_pages_dir() const {
        for (const auto& dir : {config.pages_dir.parent_path(), config.pages_dir})
            if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
                return Error::from_errno("cannot make the pages folder " + config.pages_dir.string());
        return {};
    }

    Flow flow() const { return holding() ? Flow::Hold : Flow::Go; }

    // --- the parser's sink ------------------------------------------------

    void activity() override {
        // The other sink methods use job without testing it, so they rely on this having run
        // first.
        if (!job)
            open_job();
    }

    // The same construct opens and closes a PJL job. It opens one when nothing else has arrived
    // since the job began, and otherwise ends the job in progress.
    Flow universal_exit() override {
        if (job_fresh) { // the universal exit that opens a PJL job
            job_fresh = false;
            pjl_open = true;
            return Flow::Go;
        }
        // The end is put one past the parser's position: a job that started at 100 and closes with
        // the position at 149 counts 50 bytes.
        end_job(closed_end(), parser.position() + 1);
        return flow();
    }

    // How a job that was closed (or ended between constructs) ended.
    JobEnd closed_end() const {
        // Failure outranks an interruption, so a job with a fatal error is reported as failed even
        // if a reset also cut a page.
        return job_failed ? JobEnd::Failed : job_interrupted ? JobEnd::Cancelled : JobEnd::Complete;
    }

    void printer_reset() override {
        job_fresh = false;
        // Only a page that began with a header is expected to have an explicit end. For a page
        // begun by rows or text alone, the reset is a normal finish.
        if (page && page_headed && !page_ejected) {
            // The host gave the page up: what of it there is comes out.
            job_interrupted = true;
            note("page " + std::to_string(page_number) + " ended by a reset before its end");
        }
        if (page)
            finish_page();
        page_ejected = false;
        page_size_code = 0;
    }

    void pjl_line(std::string_view line) override {
        job_fresh = false;
        // Lines beyond the limit are left out without a note.
        if (job->pjl.size() < JobRecord::kMaxRecordedLines)
            job->pjl.emplace_back(line);
    }

    void page_size(int32_t code) override {
        job_fresh = false;
        page_size_code = code;
    }

    Flow page_header() override {
        job_fresh = false;
        if (parser.language() != Language::Raster && !language_warned) {
            language_warned = true;
            note("a page header before the job chose the raster language");
        }
        // A header also ends a page that was never closed, so two headers in a row give two pages.
        if (page)
            finish_page();
        start_page();
        // Has to follow finish_page, which clears the flag for the page before.
        page_headed = true;
        return flow();
    }

    Flow page_end() override {
        job_fresh = false;
        if (!page) {
            // After an eject the page is already out, so its end is expected: it is swallowed and
            // only lifts the drop on later rows.
            if (!page_ejected)
                note("a page end without a page");
            page_ejected = false;
            return Flow::Go;
        }
        finish_page();
        return flow();
    }

    Flow row_begin(const RasterRow& row) override {
        job_fresh = false;
        // Stays false when the row is skipped below, which makes row_data and row_end leave the
        // canvas alone.
        drawing = false;
        if (page_ejected)
            return Flow::Go; // the rest of an ejected page
        if (!page)
            start_page(); // a job without page headers
        // Noted once a page, since start_page clears the flag.
        if (row.format > 2 && !format_warned) {
            format_warned = true;
            note("raster format " + std::to_string(row.format) + " is not one the printer draws");
        }
        uint32_t max_pixels = row.width;
        // The width counts paper pixels and each source pixel covers two: a width of 5 allows 2. A
        // width of 1 would give 0, which begin_row takes as no limit, so it is raised to 1.
        if (row.format == 2 && row.width != 0)
            max_pixels = std::max(1u, row.width / 2);
        page->begin_row(row.format, row.x, row.row, max_pixels);
        drawing = true;
        return flow();
    }

    // The host's lines of text, in the printer's font at 6 dots to the
    // font's dot (42 pixels high).
    void text_line(int64_t x, int64_t row, std::string_view text) override {
        job_fresh = false;
        if (page_ejected)
            return;
        if (!page)
            start_page();
        page->draw_text(x, row, text, 6);
    }

    void row_data(std::span<const uint8_t> data) override {
        // An eject can come between two pieces of a row; it clears drawing, so the remaining
        // pieces do not touch a page that is gone.
        if (drawing)
            page->put(data);
    }

    Flow row_end() override {
        if (drawing)
            page->end_row();
        drawing = false;
        // A row adds its share of a second after whatever timed state ends last: 1 ms at 1000 rows
        // a second. When the rest of a closed stream is taken without waiting, these shares add
        // up, so the printing time still passes. Rows of an ejected page take time too.
        if (config.rows_per_second != 0)
            printed_until = timed_until() + 1'000'000'000ull / config.rows_per_second;
        return flow();
    }

    void clock_value(const ClockValue& value, std::span<const uint8_t> request) override {
        job_fresh = false;
        // Kept twice: in the job for its log line, and in the engine so the status goes on showing
        // it after the job ends.
        job->clock = last_clock = value;
        if (on_clock_block)
            on_clock_block(request);
    }

    void firmware_block(std::span<const uint8_t>) override {
        // The firmware download itself goes to the plain port; the block only announces it.
        job_fresh = false;
    }

    void passthrough(size_t) override { job->firmware = true; }

    void unexpected(uint8_t byte) override {
        job_fresh = false;
        // Only the first is described in full; end_job adds the total when there were more, so
        // garbage in the stream cannot fill the error list.
        if (unexpected_bytes++ == 0) {
            char s[80];
            std::snprintf(s, sizeof s, "unexpected byte 0x%02X at byte %llu of the job", byte,
                          (unsigned long long)(parser.position() - job_start));
            note(s);
        }
    }

    void error(std::string what, Severity severity) override {
        job_fresh = false;
        note(what + " at byte " + std::to_string(parser.position() - job_start) + " of the job" +
             (severity == Severity::Fatal ? "; the rest of the job is dropped" : ""));
        if (severity == Severity::Fatal)
            job_failed = true;
    }

    // --- controls ---------------------------------------------------------

    void reset(ResetCause cause) {
        // Between jobs nothing is logged, but the parser and the status are still brought up to
        // date.
        if (job) {
            JobEnd end = JobEnd::Reset;
            if (cause == ResetCause::ChannelClosed) {
                // Tested in order of precedence: a known failure first, then a download, then
                // signs of an unfinished job, such as an unmatched universal exit, an open page or
                // a half-read construct.
                if (job_failed)
                    end = JobEnd::Failed;
                else if (parser.language() == Language::Firmware)
                    end = JobEnd::Complete; // a download has no end of its own
                else if (pjl_open || page || !parser.idle())
                    end = JobEnd::Cut;
                else
                    end = closed_end();
            }
            if (end == JobEnd::Cut || end == JobEnd::Reset)
                note(cause == ResetCause::ChannelClosed ? "the channel closed inside the job"
                                                        : "the printer was reset inside the job");
            // Must come before the parser restarts, because end_job reads the language and needs a
            // position in the old stream.
            end_job(end, parser.position());
        }
        parser.restart();
        page_ejected = drawing = false;
        // A closed channel leaves these deadlines running, so pages already taken go on printing
        // and drying. Neither cause lifts a stop or refills the tray.
        if (cause == ResetCause::PrinterReset)
            printed_until = dry_from = dry_until = clean_until = 0;
        update_status();
    }

    // With a page in progress, puts it out as it stands and drops its later rows until the page
    // end. Otherwise it cuts short any printing or drying time left. Returns false when there was
    // nothing to do, which includes a page still waiting for paper.
    bool eject() {
        bool ejected = false;
        if (page && !waiting_paper) {
            finish_page();
            page_ejected = true;
            drawing = false;
            ejected = true;
        } else if (now() < printed_until || now() < dry_until) {
            // Taking the minimum moves future deadlines back to now and leaves past ones as they
            // are.
            printed_until = std::min(printed_until, now());
            dry_from = std::min(dry_from, now());
            dry_until = std::min(dry_until, now());
            ejected = true;
        }
        update_status();
        return ejected;
    }

    // Reporting paper out does not stop a page that already has its sheet; the next start_page
    // runs into it. Clearing it refills the tray to config.sheets, and a waiting page takes its
    // sheet at once: 10 sheets leave 9.
    void set_paper_out(bool out) {
        paper_out = out;
        if (!out) {
            sheets_left = config.sheets;
            if (waiting_paper) {
                waiting_paper = false;
                if (config.sheets != 0)
                    --sheets_left;
            }
        }
        update_status();
    }

    EngineConfig config;
    ModelClock& clock;
    JobLog& log;
    StreamParser parser{*this};
    EngineStatus status;
    std::function<void(const EngineStatus&)> on_change;
    std::function<void(std::span<const uint8_t>)> on_clock_block;

    // The job in progress.
    std::optional<JobRecord> job;
    uint32_t next_job = 1;
    uint64_t job_start = 0;      // stream position of its first byte
    bool job_fresh = false;      // nothing yet but the construct that opened it
    bool pjl_open = false;       // opened by a universal exit that has not been matched
    bool job_failed = false;
    bool job_interrupted = false; // a page of it was ended by a reset (the host's cancel)
    bool language_warned = false;
    uint64_t unexpected_bytes = 0;
    // Also counts the errors that were not stored.
    size_t errors_seen = 0;

    // The page in progress.
    std::unique_ptr<PageCanvas> page;
    uint32_t page_number = 0;
    int32_t page_size_code = 0;
    bool page_ejected = false; // rows up to the page end are dropped
    bool page_headed = false;  // the page in progress began with a page header
    bool waiting_paper = false;
    bool drawing = false;
    bool format_warned = false;

    // Timed states (model ns) and the tray.
    uint64_t printed_until = 0, dry_from = 0, dry_until = 0, clean_until = 0;
    // Means something only when config.sheets is not 0.
    uint32_t sheets_left = 0;
    bool paper_out = false, stopped = false;
    bool pace_released = false; // taking the rest of a closed stream
    uint32_t pages_printed = 0;
    std::optional<ClockValue> last_clock;
};

PrintEngine::PrintEngine(EngineConfig config, ModelClock& clock, JobLog& log)
    : m_impl(std::make_unique<Impl>(std::move(config), clock, log)) {}

PrintEngine::~PrintEngine() = default;

size_t PrintEngine::accept(std::span<const uint8_t> bytes) { return m_impl->accept(bytes); }

// For a stream whose sender is gone: the bytes are taken without waiting for printing, drying or
// cleaning.
size_t PrintEngine::accept_rest(std::span<const uint8_t> bytes) { return m_impl->accept(bytes, true); }

size_t PrintEngine::room() const { return m_impl->holding() ? 0 : kRoom; }

// Leaves out the timed waits, matching what accept_rest ignores.
size_t PrintEngine::room_for_rest() const { return m_impl->stopped || m_impl->waiting_paper ? 0 : kRoom; }

// Deadlines take effect without this call; it is needed for the stored status and its callback to
// catch up with the clock.
void PrintEngine::advance() { m_impl->update_status(); }

std::optional<uint64_t> PrintEngine::next_change_ns() const { return m_impl->next_change(); }

// Moves the clock from one deadline to the next instead of straight to the last, so the status
// callback sees each change on the way. A stop or missing paper remains in force afterwards.
void PrintEngine::settle() {
    while (const auto next = m_impl->next_change()) {
        m_impl->clock.advance_ns(*next - m_impl->now());
        m_impl->update_status();
    }
}

const EngineStatus& PrintEngine::status() const { return m_impl->status; }

void PrintEngine::on_status_change(std::function<void(const EngineStatus&)> callback) {
    m_impl->on_change = std::move(callback);
}

void PrintEngine::on_clock_block(std::function<void(std::span<const uint8_t>)> callback) {
    m_impl->on_clock_block = std::move(callback);
}

// The pointer is good only while the job is open; ending the job moves the record into the log.
const JobRecord* PrintEngine::current_job() const { return m_impl->job ? &*m_impl->job : nullptr; }

void PrintEngine::set_paper_out(bool out) { m_impl->set_paper_out(out); }

bool PrintEngine::eject() { return m_impl->eject(); }

bool PrintEngine::end_drying() {
    // Refuses when drying has not begun yet, even if it is already scheduled behind rows still
    // printing.
    if (!m_impl->drying_now())
        return false;
    m_impl->dry_until = m_impl->now();
    m_impl->update_status();
    return true;
}

void PrintEngine::stop() {
    m_impl->stopped = true;
    m_impl->update_status();
}

void PrintEngine::resume() {
    m_impl->stopped = false;
    m_impl->update_status();
}

void PrintEngine::reset(ResetCause cause) { m_impl->reset(cause); }

void PrintEngine::clean(CleanLevel level) {
    const uint64_t ms = uint64_t(m_impl->config.clean_ms) * (level == CleanLevel::SuperClean ? 2 : 1);
    // Cleanings queue up: with clean_ms at 1000, two normal ones asked for at once end after 2 s,
    // and a SuperClean alone takes as long. If the last one is over, the time counts from now.
    m_impl->clean_until = std::max(m_impl->clean_until, m_impl->now()) + ms_to_ns(ms);
    m_impl->update_status();
}

} // namespace qvr::sim
