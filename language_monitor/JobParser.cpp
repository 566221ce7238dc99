#include "language_monitor/JobParser.h"

#include "language_monitor/MonitorMessages.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Thread.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string_view>

namespace qvr::monitor {
namespace {

constexpr int kEsc = 0x1B;
constexpr uint32_t kPausedStepMs = 500;
// Copying to the next capital reads at most 17 characters beyond the first.
constexpr uint32_t kCapitalBufferSize = 20;
// The clock object's identifier item after the block's blank, and the clock value.
constexpr uint8_t kClockIdentifier[] = {4, 1, 1, 2, 17};
constexpr uint32_t kClockIdentifierAt = 3;
constexpr uint32_t kClockValueAt = 10;
constexpr uint32_t kClockValueLength = 7;
// Copies of each page a COPIES line asks for at most, as the job writer bounds them.
constexpr int64_t kMaxCopies = 999;
constexpr uint8_t kJobClose[] = {kEsc, 'E', kEsc, '%', '-', '1', '2', '3', '4', '5', 'X'};

// A lower-case terminator means that the same escape goes on with another parameter, a capital
// ends it: in ESC*p100x200Y the x leads on to 200 and the Y closes.
bool lower(int c) { return c >= 'a' && c <= 'z'; }
bool digit(int c) { return c >= '0' && c <= '9'; }

// Positions come from the stream: their sums stay within 32 bits.
int32_t saturated(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

// A PJL value as a decimal number: an optional sign and digits; false without
// digits. Saturates instead of overflowing.
bool parse_decimal(std::string_view text, int64_t& value) {
    // Text after the digits is ignored, so "600 dpi" gives 600. On failure value is left as it
    // was, because it is set to 0 only once a first digit is found.
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    if (at >= text.size() || !digit(text[at]))
        return false;
    value = 0;
    // Clamping at each digit keeps the intermediate product at most ten times INT32_MAX plus 9,
    // which fits 64 bits however long the digit string is.
    for (; at < text.size() && digit(text[at]); ++at)
        value = std::min<int64_t>(value * 10 + (text[at] - '0'), INT32_MAX);
    if (negative)
        value = -value;
    return true;
}

} // namespace

// Returns once the parser object exists, not when the job is done; the end is signalled through
// thread_event. The thread holds port, input and output by reference, so they must outlive it.
// Each failure path calls parser_ended() to balance parser_starting().
bool StartJobParser(JobParserPort& port, JobBuffer& input, JobBuffer& output, kernel::Handle thread_event) {
    port.parser_starting();
    // The start has an event of its own, so that a thread that ends at once
    // leaves its end signalled for the one who waits for it.
    auto started = kernel::create_event("", kernel::Reset::Manual, kernel::InitialState::Clear);
    if (!thread_event || !started || !input.create_sync_objects()) {
        if (started)
            (void)kernel::close_handle(started->handle);
        port.parser_ended();
        return false;
    }
    const kernel::Handle started_event = started->handle;
    auto thread = kernel::create_thread(
        [&port, &input, &output, thread_event, started_event]() -> uint32_t {
            port.parser_running();
            auto parser = std::make_unique<JobParser>(port, input, output);
            (void)kernel::set_event(started_event);
            parser->run();
            parser.reset();
            // The parser is destroyed and the port told before the event is set, so whoever waits
            // on thread_event finds neither still in use by this thread.
            port.parser_ended();
            (void)kernel::set_event(thread_event);
            return 0;
        },
        kernel::StartMode::Running, kernel::Priority::TimeCritical);
    // The wait is made only when a thread exists, since nobody else would set the event. Closing
    // the thread's handle does not stop the thread, and the started event may be closed only after
    // the wait.
    if (thread) {
        (void)kernel::close_handle(thread->handle);
        (void)kernel::wait_for_single(started_event, kernel::kInfinite);
    } else {
        port.parser_ended();
    }
    (void)kernel::close_handle(started_event);
    return static_cast<bool>(thread);
}

JobParser::JobParser(JobParserPort& port, JobBuffer& input, JobBuffer& output)
    : m_port(port), m_input(input), m_output(output) {}

// Each turn takes one byte in the current state. A handler reports failure by raising m_errors,
// which is tested before the next read, so the current handler still runs to its end.
void JobParser::run() {
    m_input.reader_started();
    bool waited_for_end = false;
    while (m_errors == 0) {
        const int c = m_input.get_byte();
        if (c < 0) {
            // A cancelled buffer fails every read: wait for the spooler to
            // leave the job instead of retrying at full speed.
            if (m_port.job_active() && !waited_for_end) {
                m_input.wait_end();
                waited_for_end = true;
                continue;
            }
            break;
        }
        // Cleared for each byte so that a number left over from a finished escape is not taken by
        // finish() for a row cut off. It survives only when the loop stops inside the escape that
        // set it.
        m_number = 0;
        m_character = c;
        // After the switch to the firmware language the stream is binary and is copied without
        // interpretation; an ESC or @ in it has no meaning here.
        if (m_language == Language::Firmware) {
            if (m_output.put_byte(static_cast<uint8_t>(c)) < 0)
                break;
            continue;
        }
        switch (m_state) {
        case State::Text:
            handle_text(c);
            break;
        case State::PjlLine:
            handle_pjl_line(c);
            m_state = State::Text;
            break;
        // The escape byte is put to the output before its handler runs, because the handlers
        // append the number and data that follow it and the order must stay that of the input.
        default:
            if (m_output.put_byte(static_cast<uint8_t>(c)) < 0) {
                ++m_errors;
                break;
            }
            ++m_escape_length;
            if (m_state == State::Escape)
                handle_escape(c);
            else if (m_state == State::EscapeStar)
                handle_star(c);
            else
                handle_ampersand(c);
            break;
        }
    }
    // The spooler's thread may still be blocked in append() when an error stops the parser, so it
    // is let go before the closing work. The reader mutex is kept until finish() is through.
    m_input.release_writer();
    finish();
    m_input.reader_ended();
}

// An @ is not copied here, since handle_pjl() decides later whether its line is passed on. Bytes
// other than NUL, line feed, blank, @ and ESC are unexpected: they are still copied, with one
// message per job, until their count exceeds the limit.
void JobParser::handle_text(int c) {
    if (c == '@') {
        m_state = State::PjlLine;
        return;
    }
    if (c == kEsc) {
        m_state = State::Escape;
        // Counts the bytes of this escape copied to the output so far. At the b of ESC*b it is 3,
        // and number() adds what it copies; raster_row() uses the total to find the header again.
        m_escape_length = 1;
    } else if (c != 0 && c != '\n' && c != ' ') {
        if (!m_unexpected_shown && !m_port.write_failed()) {
            m_unexpected_shown = true;
            (void)m_port.show_message(kMessageUnexpected, kStyleExclamationOk);
        }
        if (++m_unexpected > kUnexpectedLimit)
            ++m_errors;
    }
    put(m_output.put_byte(static_cast<uint8_t>(c)));
}

void JobParser::handle_escape(int c) {
    switch (c) {
    case 'E':
        m_state = State::Text;
        break;
    case '*':
        m_state = State::EscapeStar;
        break;
    case '&':
        m_state = State::EscapeAmpersand;
        break;
    case '%': {
        int32_t value = 0;
        const int t = number(value);
        m_number = value;
        // ESC%-12345X is read as the number -12345 with terminator X. Each one toggles between
        // inside and outside a job, and finish() appends its own reset and close only while
        // inside.
        if (t == 'X') {
            put(m_output.flush());
            m_outside_job = !m_outside_job;
            m_restart = true;
            m_state = State::Text;
        } else if (t == -2) {
            ++m_errors;
        }
        break;
    }
    default:
        break; // the next byte is tried as the escape's second character
    }
}

void JobParser::handle_star(int c) {
    switch (c) {
    case 'b':
        raster_row();
        break;
    case 'o':
        data_or_page_value();
        break;
    case 'p':
        position();
        break;
    case 'g':
        configuration();
        break;
    default:
        if (lower(c))
            copy_rest(c);
        break;
    }
    m_state = State::Text;
}

void JobParser::handle_ampersand(int c) {
    switch (c) {
    case 'l': {
        int32_t value = 0;
        const int t = number(value);
        // toupper is not defined for negative values other than EOF, so a failed read is mapped to
        // 0 first. Upper and lower case act alike here; the lower case then has the rest of the
        // escape copied.
        const int T = std::toupper(t > 0 ? t : 0);
        if (T == 'A')
            m_page_size_code = static_cast<uint32_t>(value);
        else if (T == 'H' && value == -2)
            page_header();
        else if (T == 'H' && value == 0)
            page_end();
        if (lower(t))
            copy_rest(t);
        break;
    }
    case 'b':
        clock_block();
        break;
    case 'i':
        firmware_block();
        break;
    default:
        if (lower(c))
            copy_rest(c);
        break;
    }
    m_state = State::Text;
}

// Digits and terminator are copied to the output as they are read. The value is also kept in
// m_number, from which finish() works out how much announced data is still owed.
int JobParser::number(int32_t& value, char* text) {
    uint32_t length = 0;
    const int t = m_input.read_number(m_output, value, text, &length);
    m_escape_length += length;
    m_number = value;
    m_character = t;
    return t;
}

// Passes the remaining parameters of a combined escape on uninterpreted, up to its capital letter,
// so that they are not taken for unexpected text by the main loop.
void JobParser::copy_rest(int terminator) {
    char buffer[kCapitalBufferSize];
    const int c = m_input.copy_to_capital(m_output, terminator, buffer, sizeof buffer);
    m_character = c;
    if (c < 0)
        ++m_errors;
}

bool JobParser::read_block(uint8_t* to, uint32_t count) {
    const bool whole = m_input.get_bytes(to, count) == count;
    if (!whole)
        m_character = -1;
    return whole;
}

void JobParser::pass_block(uint32_t count) {
    const int r = m_input.copy_through(m_output, count, m_copied);
    if (r < 0) {
        m_character = r;
        ++m_errors;
    }
    put(m_output.flush());
}

// A block cut short is not put at all. Since m_copied is still 0 then, the padding in finish()
// starts from the full announced length.
void JobParser::put_block(const uint8_t* block, uint32_t count, bool whole) {
    put(m_output.put_bytes({block, whole ? count : 0u}));
    put(m_output.flush());
    if (!whole)
        ++m_errors;
}

// Reads the number before a W and gives it as the byte count, a negative one as 0. False means no
// data follows for the caller to read. m_copied restarts here because it belongs to the block now
// beginning.
bool JobParser::data_length(uint32_t& count, bool lower_continues) {
    m_copied = 0;
    int32_t n = 0;
    const int t = number(n);
    if (t != 'W') {
        fail_below_zero(t);
        if (lower_continues && lower(t))
            copy_rest(t);
        return false;
    }
    count = static_cast<uint32_t>(std::max(n, 0));
    return true;
}

// ---- PJL lines ----

void JobParser::handle_pjl_line(int second) {
    char line[kPjlLineSize + 1] = {'@'};
    if (second == '\n')
        return; // "@" alone: no "=", dropped
    // The @ already stands in line[0], so reading starts at line + 1 and the length passed on is
    // one larger.
    const uint32_t length = m_input.read_line(second, line + 1, kPjlLineSize);
    if (length == 0) {
        // Too long, or cut off by the end of the data: dropped whole, to its line feed.
        for (int c = m_input.get_byte(); c >= 0 && c != '\n'; c = m_input.get_byte()) {
        }
        return;
    }
    handle_pjl(line, length + 1);
}

void JobParser::handle_pjl(const char* line, uint32_t length) {
    const std::string_view text(line, length);
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        return;
    std::string_view key = text.substr(0, equals);
    while (!key.empty() && key.back() == ' ')
        key.remove_suffix(1);
    std::string_view value = text.substr(equals + 1);
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);

    int64_t n = 0;
    if (key == "@PJL ENTER LANGUAGE") {
        if (value == "RAVL")
            m_language = Language::Ravl;
        else if (value == "ZEPHRIN FLASH BOOT LANGUAGE")
            m_language = Language::Firmware;
        else
            m_language = Language::None;
    } else if (key == "@PJL BAND SIZE") {
        if (!parse_decimal(value, n) || n < 1)
            return; // no band size, or none that makes a block
        // The band size sizes the input's next blocks: bounded to the sizes a block may have.
        const uint32_t size = static_cast<uint32_t>(std::min<int64_t>(n, kFirmwareBlockSize));
        m_input.set_threshold(std::max(size, kBandRowBytes));
        const bool one_pass = !m_landscape && m_copies == 1 && m_copy_number == 1 && m_port.emf_job();
        m_band_countdown = one_pass ? static_cast<int32_t>(size / kBandRowBytes) : 0;
        return;
    } else if (key == "@PJL LANDSCAPE") {
        if (value != "1")
            return;
        if (!m_port.emf_job()) {
            m_landscape = false;
            m_output.set_hold(false);
            return;
        }
        if (m_output.flush() < 0) {
            ++m_errors;
            return;
        }
        m_landscape = true;
        m_input.set_mark();
        m_output.set_hold(true);
        return;
    } else if (key == "@PJL COPIES") {
        if (!parse_decimal(value, n))
            n = 0;
        if (m_landscape) {
            m_copies = 1;
            m_copy_number = 1;
        } else {
            m_copies = static_cast<int32_t>(std::min(n, kMaxCopies));
            m_copy_number = 1;
            if (n > 1)
                m_input.set_mark();
        }
        return;
    }
    put(m_output.put_bytes({reinterpret_cast<const uint8_t*>(line), length}));
    put(m_output.put_byte('\n'));
}

// ---- pages ----

void JobParser::page_header() {
    if (m_language == Language::None) {
        (void)m_port.show_message(kMessageNoLanguage, kStyleStopOk);
        ++m_errors;
        return;
    }
    // Flushed before any hold, so the page header itself reaches the printer. The mark set below
    // lies after it, and the replay of a band does not start the page a second time.
    put(m_output.flush());
    m_port.launch_toolbox();
    if (m_band_countdown > 0) {
        m_input.set_mark();
        m_output.set_hold(true);
    }
    if (!m_landscape)
        add(m_port.page_start(m_page_number, m_page_size_code, m_copy_number, m_page_value));
    else
        add(m_port.generating(true, m_page_size_code));
    m_page_ended = false;
}

// The drop must come before the hold is lifted, or the bytes of the trial pass would be printed
// and the replay would print them again. The rewind needs the mark, so it is cleared afterwards.
void JobParser::replay_held_page() {
    (void)m_output.flush(); // held: the bytes are dropped
    m_input.rewind();
    m_input.clear_mark();
    m_output.set_hold(false);
}

void JobParser::page_end() {
    // A page that ends during the first band pass is about to be replayed, so its end is reported
    // only when the replay gets here with the countdown at 0.
    if (m_band_countdown <= 0) {
        if (m_landscape)
            add(m_port.generating(false, 0));
        else
            add(m_port.page_end(m_page_number));
    }
    m_page_ended = true;
    m_x = m_row = m_last_progress_row = 0;
    // Lets the first row of the next page pass the ten-row test for a preview: row 1 is 11 beyond
    // -10.
    m_last_preview_row = -10;
    m_page_size_code = 0;
    m_copied = 0;
    if (m_band_countdown > 0) {
        replay_held_page();
        m_band_countdown = 0;
    } else if (m_landscape) {
        replay_held_page();
        m_landscape = false;
    } else if (m_copies > 1) {
        // For 3 copies m_copies goes 3, 2, 1 while the copy number goes 1, 2, 3. The mark is
        // cleared on entering the last pass, as no further rewind will need it.
        m_input.rewind();
        if (--m_copies == 1)
            m_input.clear_mark();
        ++m_copy_number;
    } else {
        ++m_page_number;
    }
}

// ---- escapes with data ----

void JobParser::raster_row() {
    // Format 2 advances two rows per escape: from row 10 it leads to 12, other formats to 11.
    const int32_t new_row = saturated(int64_t{m_row} + (m_raster_format == 2 ? 2 : 1));
    bool preview = false;
    if (m_restart) {
        m_port.clear_wait_counters();
        // ESC * b goes after everything before it; what of it a full
        // output block has already flushed is on its way to the printer.
        uint8_t header[3];
        const uint32_t taken = m_output.take_back_bytes(std::min<uint32_t>(3, m_output.pending_count()), header);
        put(m_output.flush());
        // The bytes come back newest first, so b, * and ESC lie in header[0] to header[2]. Writing
        // from the end restores ESC*b, now at the start of an empty block.
        put(m_output.put_bytes_reversed(header + taken, taken));
        m_restart = false;
        preview = true;
    } else {
        preview = int64_t{new_row} - m_last_preview_row >= 10;
    }
    uint32_t count = 0;
    if (!data_length(count, true))
        return;
    // An oversized row costs only its preview; the data is still copied to the printer.
    if (count > kPreviewSize) {
        (void)m_port.show_message(kMessageRowTooLarge, kStyleExclamationOk);
        preview = false;
    } else if (m_raster_format > 2) {
        preview = false;
    }
    // The escape's header goes with its data in one stretch, straight from the
    // input: what is taken back from the output is only this escape's own
    // bytes, which were copied there one for one from the input.
    uint32_t header = std::min(m_escape_length, m_output.pending_count());
    header = m_input.step_back(header);
    uint8_t scratch[64];
    uint32_t taken = 0;
    while (taken < header) {
        const uint32_t part = std::min<uint32_t>(header - taken, sizeof scratch);
        taken += m_output.take_back_bytes(part, scratch);
    }
    // The preview buffer takes header and data together.
    if (uint64_t{header} + count > kPreviewSize)
        preview = false;
    uint32_t copied = 0;
    const int r = m_input.copy_through(m_output, header + count, copied, preview ? m_preview.data() : nullptr);
    // The copy counted the header too. Only data bytes count here: 47 copied with a header of 7
    // leaves 40 of the row.
    m_copied = copied > header ? copied - header : 0;
    if (r < 0) {
        m_character = r;
        ++m_errors;
    }
    put(m_output.flush());
    m_row = new_row;

    // Progress is reported about every 60 rows. The reference row moves on even while a trial pass
    // suppresses the report.
    if (int64_t{m_row} - m_last_progress_row >= 60) {
        m_last_progress_row = m_row;
        if (!m_landscape && m_band_countdown <= 0)
            add(m_port.progress(static_cast<uint32_t>(m_row)));
    }
    if (m_band_countdown > 0) {
        // The first pass over the band is complete. Everything the rows have set goes back to its
        // start values because the same bytes are now parsed again, this time with the output
        // released. The flush above has already emptied the held block.
        if (--m_band_countdown == 0) {
            m_x = m_row = m_last_progress_row = 0;
            m_last_preview_row = -10;
            m_raster_format = 0;
            m_row_width = 0;
            m_further_value = 0;
            m_further_value2 = 0;
            m_restart = true;
            m_input.rewind();
            m_input.clear_mark();
            m_output.set_hold(false);
        }
    } else if (preview && r > 0) {
        m_last_preview_row = m_row;
        add(m_port.raster_row(m_x, static_cast<uint32_t>(m_row),
                              std::span<const uint8_t>(m_preview.data() + header, count), m_row_width,
                              m_raster_format));
    }
    if (m_port.receiver_cancelled()) {
        ++m_errors;
        return;
    }
    // While the spooler's job is paused the parser stays here and asks again every half second, so
    // no further row is sent. A failed job leaves the loop with an error.
    for (;;) {
        const auto job = m_port.spooler_job();
        if (job == JobParserPort::SpoolerJob::Failed) {
            ++m_errors;
            m_job_failed = true;
        }
        if (job != JobParserPort::SpoolerJob::Paused)
            break;
        kernel::sleep_ms(kPausedStepMs);
    }
}

void JobParser::data_or_page_value() {
    int32_t n = 0;
    int t = number(n);
    m_copied = 0;
    if (t == 'W') {
        pass_block(static_cast<uint32_t>(std::max(n, 0)));
        return;
    }
    if (t == 'Q' || t == 'q') {
        // Chained values overwrite each other: ESC*o2q5Q leaves 5. Negative ones are passed over
        // and keep the earlier value.
        for (;;) {
            if (n >= 0)
                m_page_value = static_cast<uint32_t>(n);
            if (t != 'q')
                break;
            t = number(n);
            if (t < 0)
                break;
        }
    }
    fail_below_zero(t);
    if (lower(t))
        copy_rest(t);
}

void JobParser::position() {
    char text[JobBuffer::kNumberTextLength + 1] = {};
    int32_t n = 0;
    int t = number(n, text);
    if (t == 'X' || t == 'x') {
        // A number that starts with a digit is absolute, one with a sign is relative: at 100, "30"
        // gives 30 and "+30" gives 130.
        m_x = digit(text[0]) ? n : saturated(int64_t{m_x} + n);
        if (t == 'x')
            t = number(n, text);
    }
    if (t == 'Y' || t == 'y') {
        m_row = digit(text[0]) ? n : saturated(int64_t{m_row} + n);
        // A jump restarts the progress distance, so skipped rows do not trigger a report at once.
        m_last_progress_row = m_row;
        return;
    }
    if (lower(t))
        copy_rest(t);
}

void JobParser::configuration() {
    uint32_t count = 0;
    if (!data_length(count, false))
        return;
    // The data goes into a fixed array, so a longer block ends the job instead of being read.
    if (count > kConfigurationMax) {
        ++m_errors;
        return;
    }
    uint8_t block[kConfigurationMax] = {};
    const bool whole = read_block(block, count);
    const uint32_t records = count > 1 ? block[1] : 0;
    // Records of three bytes (number, high byte, low byte) start at offset 2. The count in
    // block[1] comes from the stream, so the block's length bounds it too: 8 bytes hold two
    // records whatever block[1] says. A value of 2, 88 reads as 600.
    for (uint32_t i = 0; i < records && 2 + 3 * i + 3 <= count; ++i) {
        const uint8_t* record = block + 2 + 3 * i;
        const uint16_t value = static_cast<uint16_t>(record[1] << 8 | record[2]);
        switch (record[0]) {
        case 0:
            m_raster_format = record[2];
            break;
        case 1:
            m_row_width = value;
            break;
        case 2:
            m_further_value = value;
            break;
        case 3:
            m_further_value2 = record[2];
            break;
        default:
            break;
        }
    }
    put(m_output.put_bytes({block, count}));
    if (!whole)
        ++m_errors;
}

void JobParser::clock_block() {
    uint32_t count = 0;
    if (!data_length(count, false))
        return;
    if (count > kClockBlockMax) {
        pass_block(count); // not a clock block this monitor knows: passed on unchanged
        return;
    }
    uint8_t block[kClockBlockMax];
    const bool whole = read_block(block, count);
    const uint8_t* blank = static_cast<const uint8_t*>(std::memchr(block, ' ', count));
    const uint32_t at = blank ? static_cast<uint32_t>(blank - block) : count;
    if (whole && blank && at + kClockValueAt + kClockValueLength <= count &&
        std::memcmp(block + at + kClockIdentifierAt, kClockIdentifier, sizeof kClockIdentifier) == 0) {
        const std::tm now = m_port.local_time();
        uint8_t* value = block + at + kClockValueAt;
        const int year = now.tm_year; // since 1900
        value[0] = static_cast<uint8_t>(year >= 100 ? year - 100 : year);
        value[1] = static_cast<uint8_t>(now.tm_mon + 1);
        value[2] = static_cast<uint8_t>(now.tm_mday);
        value[3] = static_cast<uint8_t>(now.tm_wday + 1);
        value[4] = static_cast<uint8_t>(now.tm_hour);
        value[5] = static_cast<uint8_t>(now.tm_min);
        value[6] = static_cast<uint8_t>(now.tm_sec);
    }
    put_block(block, count, whole);
}

void JobParser::firmware_block() {
    uint32_t count = 0;
    if (!data_length(count, true))
        return;
    if (count > kFirmwareBlockMax) {
        pass_block(count);
        return;
    }
    uint8_t block[kFirmwareBlockMax];
    const bool whole = read_block(block, count);
    constexpr uint32_t marker_length = sizeof kFirmwareMarker - 1;
    // The marker must be the entire block. Order matters: the output is flushed before reinit()
    // frees its memory, and the marker block itself is put afterwards, through the new, resized
    // output.
    if (whole && count == marker_length && std::memcmp(block, kFirmwareMarker, marker_length) == 0) {
        m_input.set_threshold(kFirmwareBlockSize);
        // Everything before the switch goes to the printer first.
        put(m_output.flush());
        if (!m_output.reinit(kFirmwareOutputSize))
            ++m_errors;
        m_input.release_writer();
        m_port.switch_to_direct_port();
    }
    put_block(block, count, whole);
}

// ---- the job's end ----

void JobParser::finish() {
    if (m_language != Language::Ravl) {
        // What the parser has put to the output goes to the printer; a job
        // not in the raster language gets no job-end record.
        (void)m_output.flush();
        return;
    }
    if (m_landscape) {
        (void)m_output.flush();
        m_output.set_hold(false);
        m_number = 0;
        m_landscape = false;
        (void)m_port.generating(false, 0);
    }
    JobEndStatus status = JobEndStatus::Normal;
    // A job the spooler cancelled that did not go out whole (a write gave up
    // on the cancel, wherever it was) is the spooler's failed job.
    if (m_port.spooler_cancelled() && (m_errors > 0 || !m_outside_job))
        m_job_failed = true;
    if (m_port.receiver_cancelled()) {
        status = JobEndStatus::Cancelled;
    } else {
        if (m_job_failed)
            status = JobEndStatus::SpoolerFailed; // also when the data had closed its PJL job
        if (!m_outside_job) {
            if (m_job_failed)
                status = JobEndStatus::SpoolerFailed;
            else if (!m_page_ended && !m_port.write_failed())
                status = JobEndStatus::Unfinished;
            // The rest of a row cut off, bounded, or a few zero bytes; then reset and close.
            const uint32_t pad =
                m_number > 0 && static_cast<uint32_t>(m_number) > m_copied
                    ? std::min<uint32_t>(static_cast<uint32_t>(m_number) - m_copied, kMaxPad)
                    : 20;
            (void)m_output.put_zeros(pad);
            (void)m_output.put_bytes(kJobClose);
        }
        (void)m_output.flush();
    }
    (void)m_port.job_end(static_cast<uint8_t>(status));
    m_port.acknowledge_cancel();
}

} // namespace qvr::monitor
