/*
 * Runs a byte-driven state machine: feed() handles block data and firmware bytes in bulk and sends
 * the rest through byte(), which picks a handler by m_state. An escape passes through text(),
 * escape(), its group letter, parameter() and terminate(); star() or ampersand() then acts on it
 * or opens a block with start_block(), and finish_block() closes that block after its last byte.
 * PJL characters gather until a newline, when pjl_end() may switch the language. A broken count or
 * number ends in fatal(), which leaves the bytes to discard(). Handlers return a Flow, and a Hold
 * stops feed() right after the byte or block that caused it.
 */
#include "sim/engine/StreamParser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qvr::sim {
namespace {

constexpr uint8_t kEsc = 0x1B;
// The universal exit a broken job is dropped up to.
constexpr std::string_view kUniversalExit = "\x1B%-12345X";
constexpr std::string_view kEnterLanguage = "@PJL ENTER LANGUAGE";
constexpr std::string_view kRasterLanguage = "RAVL";
constexpr std::string_view kFirmwareLanguage = "ZEPHRIN FLASH BOOT LANGUAGE";
// Cursor positions are kept within this, so repeated relative moves cannot overflow.
constexpr int64_t kMaxPosition = int64_t(1) << 31;

bool is_lower(uint8_t b) { return b >= 'a' && b <= 'z'; }
bool is_upper(uint8_t b) { return b >= 'A' && b <= 'Z'; }
uint8_t upper(uint8_t b) { return is_lower(b) ? uint8_t(b - 'a' + 'A') : b; }

std::string hex(uint8_t b) {
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", b);
    return s;
}

// Used in error texts only: '*', 'b' and 'W' give "ESC *b ... W".
std::string escape_name(uint8_t prefix, uint8_t group, uint8_t terminator) {
    return std::string("ESC ") + char(prefix) + char(group) + " ... " + char(terminator);
}

} // namespace

// Leaves m_position alone, as it counts across jobs. Both ways of reading a universal exit come
// through here.
void StreamParser::restart() {
    m_state = State::Text;
    m_language = Language::None;
    m_number = {};
    m_pjl.clear();
    m_pjl_long = false;
    m_uel_matched = 0;
    m_block_left = 0;
    new_page_state();
}

// Runs at a restart, at ESC E and at a page end, so a configuration does not carry over: the next
// page must send its own before its rows.
void StreamParser::new_page_state() {
    m_x = m_row = 0;
    m_format = 0;
    m_width = 0;
}

size_t StreamParser::feed(std::span<const uint8_t> bytes) {
    const uint64_t base = m_position;
    size_t i = 0;
    Flow flow = Flow::Go;
    while (i < bytes.size() && flow == Flow::Go) {
        // Set before the byte is handled, so a sink that asks position() during a callback gets
        // the offset of the byte or block piece that led to it.
        m_position = base + i;
        if (m_state == State::Block) {
            const size_t take = std::min<size_t>(m_block_left, bytes.size() - i);
            const auto piece = bytes.subspan(i, take);
            // Row data goes straight to the sink. A small block is put together in m_small at the
            // offset already reached: 7 bytes arriving as 3 and 4 are copied to offsets 0 and 3.
            // The limits given to start_block() keep these kinds within the buffer.
            if (m_block == Block::Row)
                m_sink.row_data(piece);
            else if (m_block != Block::Skip)
                std::memcpy(&m_small[m_block_size - m_block_left], piece.data(), take);
            m_block_left -= uint32_t(take);
            i += take;
            if (m_block_left == 0)
                flow = finish_block();
            continue;
        }
        // Tested only in Text, so the PJL line that chose the language has been read to its
        // newline. From then on no byte is parsed, not even an escape, until restart() clears the
        // language.
        if (m_language == Language::Firmware && m_state == State::Text) {
            m_sink.passthrough(bytes.size() - i);
            i = bytes.size();
            break;
        }
        flow = byte(bytes[i++]);
    }
    m_position = base + i;
    return i;
}

Flow StreamParser::byte(uint8_t b) {
    switch (m_state) {
    case State::Text: return text(b);
    case State::Esc: return escape(b);
    case State::Group:
        if (!is_lower(b)) {
            m_sink.error("escape ESC " + std::string(1, char(m_prefix)) + " followed by " + hex(b) + " ignored",
                         Severity::Recoverable);
            m_state = State::Text;
            return b == kEsc ? text(b) : Flow::Go; // an escape that begins here is read as one
        }
        m_group = b;
        m_number = {};
        m_state = State::Param;
        return Flow::Go;
    case State::Uel:
    case State::Param: return parameter(b);
    case State::Pjl: pjl_char(b); return Flow::Go;
    // While dropping, only a full match of the exit brings the state back to Text, so Text here
    // means that the parser has restarted and the sink can be told.
    case State::Discard: discard(b); return m_state == State::Text ? m_sink.universal_exit() : Flow::Go;
    case State::Block: break; // feed() reads blocks
    }
    return Flow::Go;
}

Flow StreamParser::text(uint8_t b) {
    switch (b) {
    // Filler between constructs is dropped without activity(), so it does not count as the
    // beginning of anything.
    case 0x00:
    case '\n':
    case ' ': return Flow::Go;
    case kEsc:
        m_sink.activity();
        m_state = State::Esc;
        return Flow::Go;
    case '@':
        m_sink.activity();
        m_pjl.clear();
        m_pjl_long = false;
        m_state = State::Pjl;
        return Flow::Go;
    default:
        m_sink.activity();
        m_sink.unexpected(b);
        return Flow::Go;
    }
}

Flow StreamParser::escape(uint8_t b) {
    switch (b) {
    case 'E':
        // Position and raster configuration go, but the language chosen by PJL stays.
        new_page_state();
        m_state = State::Text;
        m_sink.printer_reset();
        return Flow::Go;
    case '*':
    case '&':
        m_prefix = b;
        m_state = State::Group;
        return Flow::Go;
    case '%':
        m_number = {};
        m_state = State::Uel;
        return Flow::Go;
    default:
        // Any other second character leaves the escape open: the next byte is
        // tried as its second character again.
        return Flow::Go;
    }
}

Flow StreamParser::parameter(uint8_t b) {
    Number& n = m_number;
    // A sign counts only ahead of the digits. Later in a number it falls through to terminate(),
    // which reports it, or in the Uel state reopens the escape.
    if ((b == '+' || b == '-') && !n.started) {
        n.started = n.signed_ = true;
        n.negative = b == '-';
        return Flow::Go;
    }
    if (b >= '0' && b <= '9') {
        n.started = true;
        // Leading zeros count as digits too. Ten digits reach at most 9999999999, which the 64-bit
        // value holds without overflow.
        if (++n.digits > kMaxDigits) {
            fatal("a number of more than " + std::to_string(kMaxDigits) + " digits");
            return Flow::Go;
        }
        n.value = n.value * 10 + (b - '0');
        return Flow::Go;
    }
    if (m_state == State::Uel) {
        if (b != 'X') {
            m_state = State::Esc;
            return Flow::Go;
        }
        // Restart comes first, so the sink already finds the parser idle and without a language
        // when it hears of the exit.
        restart();
        return m_sink.universal_exit();
    }
    return terminate(b);
}

Flow StreamParser::terminate(uint8_t terminator) {
    if (!is_lower(terminator) && !is_upper(terminator)) {
        m_sink.error("escape ESC " + std::string(1, char(m_prefix)) + char(m_group) + " ended by " + hex(terminator),
                     Severity::Recoverable);
        m_state = State::Text;
        return terminator == kEsc ? text(terminator) : Flow::Go;
    }
    const Number n = m_number;
    // Cleared before the handler runs, so a further parameter starts from nothing while prefix and
    // group stay. ESC * p 100 x +5 Y sets the column to 100 at the x, then moves the row down by 5
    // at the Y.
    m_number = {};
    m_number_terminator_lower = is_lower(terminator);
    // The handler may have moved the state to Block or Discard. The check below therefore closes
    // the escape only while it is still Param; setting Text regardless would parse block data as
    // commands.
    const Flow flow = m_prefix == '*' ? star(terminator, n) : ampersand(terminator, n);
    // A lower-case terminator leaves the escape open for a further parameter.
    if (m_state == State::Param && !is_lower(terminator))
        m_state = State::Text;
    return flow;
}

Flow StreamParser::star(uint8_t t, const Number& n) {
    switch (m_group) {
    case 'b':
        if (upper(t) == 'W') {
            // Position and configuration are captured as they stand when the row is announced; the
            // byte count is filled in once start_block() has accepted it.
            RasterRow row{m_x, m_row, m_format, m_width, 0};
            const Flow begun = start_block(Block::Row, n, kMaxBlockBytes, Severity::Fatal);
            if (m_state != State::Block)
                return begun;
            row.bytes = m_block_left;
            m_block_size = m_block_left;
            const Flow flow = m_sink.row_begin(row);
            if (m_block_left == 0) {
                // A row without data still gets its row_begin() and row_end() and still moves the
                // position down. A Hold from either call counts.
                const Flow done = finish_block();
                return flow == Flow::Hold || done == Flow::Hold ? Flow::Hold : Flow::Go;
            }
            return flow;
        }
        return Flow::Go;
    case 'o':
        // ESC * o n Q is the page's printing time for the host's status; the printer has no use for it.
        // A block of text (0x09 0x02 and the text) is printed; other blocks are skipped.
        if (upper(t) != 'W')
            return Flow::Go;
        // A block of up to 256 bytes fits m_small and may be text; a longer one is skipped without
        // an error.
        return start_block(n.value >= 0 && n.value <= int64_t(kMaxClockBytes) ? Block::Text : Block::Skip, n,
                           kMaxBlockBytes, Severity::Fatal);
    case 'p':
        // A signed number moves from the current position, an unsigned one sets it: at row 100,
        // +10 gives 110 and 10 gives 10.
        if (upper(t) == 'X')
            m_x = std::clamp(n.signed_ ? m_x + n.get() : int64_t(n.get()), -kMaxPosition, kMaxPosition);
        else if (upper(t) == 'Y')
            m_row = std::clamp(n.signed_ ? m_row + n.get() : int64_t(n.get()), -kMaxPosition, kMaxPosition);
        return Flow::Go;
    case 'g':
        return upper(t) == 'W' ? start_block(Block::Config, n, kMaxConfigBytes, Severity::Fatal) : Flow::Go;
    default:
        // The data of an unknown group must still be counted off, or its bytes would be read as
        // escapes and PJL.
        return upper(t) == 'W' ? start_block(Block::Skip, n, kMaxBlockBytes, Severity::Fatal) : Flow::Go;
    }
}

Flow StreamParser::ampersand(uint8_t t, const Number& n) {
    switch (m_group) {
    case 'l':
        if (upper(t) == 'A') {
            m_sink.page_size(n.get());
        } else if (upper(t) == 'H') {
            if (n.get() == -2)
                return m_sink.page_header();
            // A missing number reads as 0, so ESC & l H ends the page as well.
            if (n.get() == 0) {
                const Flow flow = m_sink.page_end();
                new_page_state();
                return flow;
            }
        }
        return Flow::Go;
    case 'b':
        return upper(t) == 'W' ? start_block(Block::Clock, n, kMaxClockBytes, Severity::Recoverable) : Flow::Go;
    case 'i':
        return upper(t) == 'W' ? start_block(Block::Firmware, n, kMaxFirmwareBytes, Severity::Recoverable) : Flow::Go;
    default:
        return upper(t) == 'W' ? start_block(Block::Skip, n, kMaxBlockBytes, Severity::Fatal) : Flow::Go;
    }
}

// The data of an escape with the W terminator (or w: the escape goes on after
// the data with a further parameter); a count over `limit` is fatal,
// or (Recoverable) its bytes are skipped unread as long as they stay within
// the general block limit.
Flow StreamParser::start_block(Block kind, const Number& n, uint32_t limit, Severity over_limit) {
    const std::string name = escape_name(m_prefix, m_group, 'W');
    if (n.negative && n.value != 0) {
        fatal(name + " with the negative count " + std::to_string(n.get()));
        return Flow::Go;
    }
    // Taken from the 64-bit value, not from get(), which would cut 4294967297 down to 1 and let it
    // pass the limit.
    const int64_t count = n.value;
    if (count > limit) {
        // A clock block of 300 bytes is over its 256 but within the general limit, so it is
        // reported and skipped; one of 2000000 bytes is fatal.
        if (over_limit == Severity::Fatal || count > kMaxBlockBytes) {
            fatal(name + " with " + std::to_string(count) + " bytes, more than the " + std::to_string(limit) +
                  " it may carry");
            return Flow::Go;
        }
        m_sink.error(name + " with " + std::to_string(count) + " bytes, more than " + std::to_string(limit) +
                         ": skipped",
                     Severity::Recoverable);
        kind = Block::Skip;
    }
    m_block = kind;
    m_block_left = m_block_size = uint32_t(count);
    m_block_then_parameter = m_number_terminator_lower;
    m_state = State::Block;
    if (kind == Block::Row)
        return Flow::Go; // star() announces the row first
    // An empty block ends here, because feed() would finish it only when another byte arrived and
    // idle() would stay false until then.
    return count == 0 ? finish_block() : Flow::Go;
}

Flow StreamParser::finish_block() {
    // The state is settled before any sink call, so a Hold from row_end() leaves the parser ready
    // for the next byte.
    m_state = m_block_then_parameter ? State::Param : State::Text;
    m_number = {};
    const std::span<const uint8_t> data(m_small.data(), m_block_size);
    switch (m_block) {
    case Block::Row:
        // A format 2 row covers two pixel rows, so the position moves by two.
        m_row = std::min(m_row + (m_format == 2 ? 2 : 1), kMaxPosition);
        return m_sink.row_end();
    case Block::Skip: return Flow::Go;
    case Block::Config: {
        // Byte 1 counts the records; each is a type, a high and a low byte.
        const size_t records = data.size() >= 2 ? data[1] : 0;
        // Stops at the last whole record, whatever byte 1 claims. With a count of 2, the records
        // 00 00 02 and 01 09 B0 set format 2 and width 9 * 256 + 176 = 2480.
        for (size_t k = 0; k < records && 2 + 3 * k + 2 < data.size(); ++k) {
            const uint8_t type = data[2 + 3 * k], high = data[3 + 3 * k], low = data[4 + 3 * k];
            if (type == 0)
                m_format = low;
            else if (type == 1)
                m_width = uint32_t(high) * 256 + low;
        }
        return Flow::Go;
    }
    case Block::Clock: {
        // After the first blank: bytes 3 to 7 name the clock object (1.1.2.17),
        // bytes 10 to 16 hold its value.
        static constexpr uint8_t kClockObject[] = {4, 1, 1, 2, 17};
        const auto blank = std::find(data.begin(), data.end(), uint8_t(' '));
        const size_t at = size_t(blank - data.begin());
        // Offsets count from the blank itself. The last value byte is at + 16, so a blank at index
        // 5 needs a block of at least 22 bytes.
        if (blank != data.end() && at + 16 < data.size() &&
            std::equal(std::begin(kClockObject), std::end(kClockObject), data.begin() + at + 3)) {
            ClockValue value;
            std::copy_n(data.begin() + at + 10, value.size(), value.begin());
            // The request is a view into m_small, which the next small block overwrites; a sink
            // that needs it later must copy it.
            m_sink.clock_value(value, data.subspan(at + 1));
        } else {
            m_sink.error("a clock block without the clock object", Severity::Recoverable);
        }
        return Flow::Go;
    }
    case Block::Firmware: m_sink.firmware_block(data); return Flow::Go;
    case Block::Text:
        if (data.size() >= 2 && data[0] == 0x09 && data[1] == 0x02)
            m_sink.text_line(m_x, m_row,
                             std::string_view(reinterpret_cast<const char*>(data.data()) + 2, data.size() - 2));
        return Flow::Go;
    }
    return Flow::Go;
}

// Only a newline ends the line. Characters past the limit are swallowed up to it, so the tail of a
// long line is not parsed as stray bytes.
void StreamParser::pjl_char(uint8_t b) {
    if (b == '\n') {
        m_state = State::Text;
        pjl_end();
    } else if (m_pjl.size() < kMaxPjlLine) {
        m_pjl.push_back(char(b));
    } else {
        m_pjl_long = true;
    }
}

void StreamParser::pjl_end() {
    if (m_pjl_long) {
        m_sink.error("a PJL line of more than " + std::to_string(kMaxPjlLine) + " characters, dropped",
                     Severity::Recoverable);
        return;
    }
    std::string line = "@" + m_pjl;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // The sink gets the line before the language changes, so language() still gives the old one
    // during this call.
    m_sink.pjl_line(line);
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
        return;
    // Blanks around the equals sign are dropped: "@PJL ENTER LANGUAGE = RAVL" gives the key "@PJL
    // ENTER LANGUAGE" and the value "RAVL".
    std::string_view key(line.data(), eq), value(line.data() + eq + 1, line.size() - eq - 1);
    while (!key.empty() && key.back() == ' ')
        key.remove_suffix(1);
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    if (key != kEnterLanguage)
        return;
    if (value == kRasterLanguage) {
        m_language = Language::Raster;
    } else if (value == kFirmwareLanguage) {
        m_language = Language::Firmware;
    } else {
        m_language = Language::None;
        m_sink.error("the language \"" + std::string(value) + "\" is not one the printer speaks",
                     Severity::Recoverable);
    }
}

void StreamParser::discard(uint8_t b) {
    if (b == uint8_t(kUniversalExit[m_uel_matched])) {
        if (++m_uel_matched == kUniversalExit.size())
            restart();
    } else {
        // ESC occurs only at the start of the exit, so after a mismatch the sole partial match
        // left is a fresh ESC. In ESC % - ESC % -12345X the second ESC sets the count back to 1
        // and the match completes.
        m_uel_matched = b == kEsc ? 1 : 0;
    }
}

// Callers must return at once and leave the state alone. The state changes after the sink call, so
// Discard holds whatever the sink did in error().
void StreamParser::fatal(std::string what) {
    m_sink.error(std::move(what), Severity::Fatal);
    m_state = State::Discard;
    m_uel_matched = 0;
    m_block_left = 0;
}

} // namespace qvr::sim
