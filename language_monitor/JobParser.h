#pragma once
// JobParser: the parser of one job's print stream.
//
// It reads the spool data byte by byte from the port's input buffer, copies
// it to the output buffer (which writes to the printer channel) and edits it
// on the way: it consumes the PJL lines only the monitor needs, replays pages
// for copies, landscape generation and band pre-reading, stamps the PC's
// clock into the clock block, switches to the direct port for a firmware
// download and closes a job the data left open. Raster rows go from the input
// blocks straight to the channel. It sends the page, progress, preview,
// generation and job-end records through its port.
//
// run() is the parser thread's body: it owns the input's reader side from its
// start to its end and is the only user of the output buffer.

#include "language_monitor/JobBuffer.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <span>

namespace qvr::monitor {

// What the parser needs of its port: the job's flags, the channel, the
// toolbox and the back-end records. The record functions return 1 when the
// toolbox has cancelled the job, else 0.
class JobParserPort {
public:
    enum class SpoolerJob { Running, Paused, Failed };

    virtual ~JobParserPort() = default;
    // The spooler is still in the job (EndDocPort has not come).
    virtual bool job_active() = 0;
    // The job is an EMF job (landscape generation and band pre-reading).
    virtual bool emf_job() = 0;
    // A write to the printer has failed during this job.
    virtual bool write_failed() = 0;
    virtual void launch_toolbox() = 0;
    virtual int show_message(int id, unsigned style) = 0;
    virtual void clear_wait_counters() = 0;
    virtual void switch_to_direct_port() = 0;
    // The spooler job's state, read after each raster row.
    virtual SpoolerJob spooler_job() = 0;
    // The spooler has cancelled the job (seen by a write that gave up, or by
    // a status read): it ends as the spooler's failed job.
    virtual bool spooler_cancelled() { return false; }
    // The PC's local date and time.
    virtual std::tm local_time() = 0;

    virtual int page_start(uint32_t page, uint32_t page_size_code, uint32_t copy, uint32_t value) = 0;
    virtual int page_end(uint32_t page) = 0;
    virtual int progress(uint32_t row) = 0;
    virtual int raster_row(int32_t x, uint32_t row, std::span<const uint8_t> source, uint32_t width,
                           uint32_t format) = 0;
    virtual int job_end(uint8_t status) = 0;
    virtual int generating(bool on, uint32_t page_size_code) = 0;
    virtual bool receiver_cancelled() = 0;
    virtual void acknowledge_cancel() = 0;

    // The port's parser flags: a parser is being started, its thread runs,
    // the thread has ended (both cleared).
    virtual void parser_starting() {}
    virtual void parser_running() {}
    virtual void parser_ended() {}
};

// Starts the job's parser thread at time-critical priority over the port's
// buffers (the input's synchronisation objects made here) and returns once it
// runs; false when it could not start. The thread sets `thread_event` (an
// event of the port) at its end.
bool StartJobParser(JobParserPort& port, JobBuffer& input, JobBuffer& output, kernel::Handle thread_event);

// How a job in the raster language ended (the job-end record).
enum class JobEndStatus : uint8_t { Normal = 0, Cancelled = 1, SpoolerFailed = 2, Unfinished = 3 };

class JobParser {
public:
    static constexpr uint32_t kPreviewSize = 19'145;
    static constexpr uint32_t kPjlLineSize = 255; // 253 characters after the "@"
    static constexpr uint32_t kBandRowBytes = 7'650;
    static constexpr uint32_t kFirmwareBlockSize = 1'500'000;
    static constexpr uint32_t kFirmwareOutputSize = 32'767;
    static constexpr uint32_t kUnexpectedLimit = 101;
    static constexpr uint32_t kMaxPad = 65'535;
    static constexpr uint32_t kClockBlockMax = 256;
    static constexpr uint32_t kFirmwareBlockMax = 255;
    static constexpr uint32_t kConfigurationMax = 20;
    // The payload of ESC & i that makes a job a firmware download.
    static constexpr char kFirmwareMarker[] = "QVR FIRMWARE DOWNLOAD 01";

    JobParser(JobParserPort& port, JobBuffer& input, JobBuffer& output);

    // Parses the job until its data ends, an error or a cancel; then finishes it.
    void run();

    uint32_t errors() const { return m_errors; }

private:
    enum class State { Text, Escape, PjlLine, EscapeStar, EscapeAmpersand };
    enum class Language { None, Ravl, Firmware };

    void handle_text(int c);
    void handle_escape(int c);
    void handle_star(int c);
    void handle_ampersand(int c);
    void handle_pjl_line(int second);
    void handle_pjl(const char* line, uint32_t length);
    void page_header();
    void page_end();
    void replay_held_page();
    void raster_row();
    void data_or_page_value();
    void position();
    void configuration();
    void clock_block();
    void firmware_block();
    void finish();

    // The escape's number, counted into the escape's length; the terminator.
    int number(int32_t& value, char* text = nullptr);
    // A lower-case terminator: the rest of a combined sequence, to the next capital.
    void copy_rest(int terminator);
    void put(int result) { if (result < 0) ++m_errors; }
    void add(int cancelled) { m_errors += cancelled != 0; }
    void fail_below_zero(int terminator) { if (terminator < 0) ++m_errors; }
    // Reads up to count bytes of a block; false when the data ended first.
    bool read_block(uint8_t* to, uint32_t count);
    // Passes a block straight from the input (its bytes counted as copied), and flushes.
    void pass_block(uint32_t count);
    // Puts a block read from the input (none when the data ended inside it) and flushes.
    void put_block(const uint8_t* block, uint32_t count, bool whole);
    // The escape's number: true with its byte count when the terminator is W;
    // otherwise a lower-case terminator continues the sequence when so asked.
    bool data_length(uint32_t& count, bool lower_continues);

    JobParserPort& m_port;
    JobBuffer& m_input;
    JobBuffer& m_output;

    int32_t m_number = 0;
    State m_state = State::Text;
    Language m_language = Language::None;
    bool m_outside_job = true;
    bool m_page_ended = false;
    uint32_t m_copied = 0; // data bytes of the last raster or data copy
    uint32_t m_errors = 0;
    bool m_job_failed = false;
    bool m_restart = false;
    int32_t m_x = 0;
    int32_t m_row = 0;
    int32_t m_last_progress_row = 0;
    int32_t m_last_preview_row = -10;
    uint32_t m_page_size_code = 0;
    uint32_t m_page_number = 1;
    bool m_landscape = false;
    int32_t m_band_countdown = 0;
    int32_t m_copies = 1;
    uint32_t m_copy_number = 1;
    int m_character = 0;
    uint32_t m_page_value = 0;
    uint8_t m_raster_format = 0;
    uint16_t m_row_width = 0;
    uint16_t m_further_value = 0;
    uint8_t m_further_value2 = 0;
    // Bytes of the current escape (from its ESC) put to the output so far.
    uint32_t m_escape_length = 0;
    uint32_t m_unexpected = 0;
    bool m_unexpected_shown = false;
    std::array<uint8_t, kPreviewSize> m_preview{};
};

} // namespace qvr::monitor
