#pragma once
// The printer's reader of the job stream: PJL lines, the universal exit, and
// the escapes of the raster language (reset, page size, page header and end,
// raster configuration, raster rows, data blocks, cursor position, the clock
// block and the firmware block). It is fed the stream in pieces of any size,
// keeps its place between them, and hands what it recognises to a sink.
//
// Every count in the stream is checked against a limit before a byte of its
// block is read; a block is passed on in the pieces it arrived in, never
// gathered (except the small configuration, clock and firmware blocks, into a
// fixed buffer). A count beyond its limit, an over-long number or a negative
// count is fatal to the job: the sink hears the error and the parser drops
// every byte up to the next universal exit, where it starts afresh.

#include "sim/engine/PrintEngine.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qvr::sim {

enum class Flow { Go, Hold };
enum class Severity { Recoverable, Fatal };
enum class Language { None, Raster, Firmware };

// A raster row as its escape announces it.
struct RasterRow {
    int64_t x = 0;         // first pixel, 300-dpi pixels from the left edge
    int64_t row = 0;       // pixel row it is drawn on (format 2 covers this one and the next)
    uint8_t format = 0;    // raster format of the configuration
    uint32_t width = 0;    // row width of the configuration, 300-dpi pixels (0: not configured)
    uint32_t bytes = 0;    // data bytes that follow
};

class StreamSink {
public:
    virtual ~StreamSink() = default;
    // A construct begins outside any job (an escape, a PJL line, a stray byte).
    virtual void activity() = 0;
    virtual Flow universal_exit() = 0;
    virtual void printer_reset() = 0; // ESC E
    virtual void pjl_line(std::string_view line) = 0;
    virtual void page_size(int32_t code) = 0;
    virtual Flow page_header() = 0;
    virtual Flow page_end() = 0;
    virtual Flow row_begin(const RasterRow& row) = 0;
    virtual void row_data(std::span<const uint8_t> data) = 0;
    virtual Flow row_end() = 0;
    // A clock block that sets the clock: its value, and the block's bytes after its first blank.
    virtual void clock_value(const ClockValue& value, std::span<const uint8_t> request) = 0;
    virtual void firmware_block(std::span<const uint8_t> payload) = 0;
    // A line of text to print at pixel `x` of pixel row `row` (ESC * o n W
    // whose block starts with 0x09 0x02: the host's driver version line).
    virtual void text_line(int64_t x, int64_t row, std::string_view text) {}
    // Bytes of the firmware download language, passed on unparsed.
    virtual void passthrough(size_t bytes) = 0;
    virtual void unexpected(uint8_t byte) = 0;
    virtual void error(std::string what, Severity severity) = 0;
};

class StreamParser {
public:
    // Limits of the stream's counts.
    static constexpr uint32_t kMaxBlockBytes = 1u << 20; // a raster row, a data block
    static constexpr uint32_t kMaxConfigBytes = 20;
    static constexpr uint32_t kMaxClockBytes = 256;
    static constexpr uint32_t kMaxFirmwareBytes = 255;
    static constexpr size_t kMaxPjlLine = 253; // characters after the "@"
    static constexpr int kMaxDigits = 10;

    explicit StreamParser(StreamSink& sink) : m_sink(sink) {}

    // Reads from the front of `bytes` until they are used up or the sink says
    // Hold; returns the bytes read.
    size_t feed(std::span<const uint8_t> bytes);

    // Starts afresh: between constructs, no language, nothing configured.
    void restart();

    // Between constructs (not inside an escape, a block or a PJL line).
    bool idle() const { return m_state == State::Text; }
    bool discarding() const { return m_state == State::Discard; }
    Language language() const { return m_language; }
    // Stream position of the byte being read (bytes fed since the parser was made).
    uint64_t position() const { return m_position; }

private:
    enum class State { Text, Esc, Uel, Group, Param, Block, Pjl, Discard };
    enum class Block { Row, Skip, Config, Clock, Firmware, Text };

    struct Number {
        bool negative = false;
        bool signed_ = false; // began with "+" or "-"
        int digits = 0;
        int64_t value = 0;
        bool started = false;
        int32_t get() const { return int32_t(negative ? -value : value); }
    };

    Flow byte(uint8_t b);
    Flow text(uint8_t b);
    Flow escape(uint8_t b);
    Flow parameter(uint8_t b);
    Flow terminate(uint8_t terminator);
    Flow star(uint8_t terminator, const Number& n);
    Flow ampersand(uint8_t terminator, const Number& n);
    Flow start_block(Block kind, const Number& n, uint32_t limit, Severity over_limit);
    Flow finish_block();
    void pjl_char(uint8_t b);
    void pjl_end();
    void discard(uint8_t b);
    void fatal(std::string what);
    void new_page_state();

    StreamSink& m_sink;
    State m_state = State::Text;
    Language m_language = Language::None;
    uint64_t m_position = 0;

    // The escape being read: its prefix ("*" or "&"), group letter and number.
    uint8_t m_prefix = 0, m_group = 0;
    Number m_number;

    // The block being read.
    Block m_block = Block::Skip;
    uint32_t m_block_left = 0;
    uint32_t m_block_size = 0;
    bool m_number_terminator_lower = false; // the escape's last terminator was lower-case
    bool m_block_then_parameter = false;    // the block came after a lower-case w
    std::array<uint8_t, kMaxClockBytes> m_small{};

    // PJL line after its "@"; `m_pjl_long` once it passed the limit.
    std::string m_pjl;
    bool m_pjl_long = false;

    // Matching the universal exit while a broken job is dropped.
    size_t m_uel_matched = 0;

    // Raster state: position and configuration.
    int64_t m_x = 0, m_row = 0;
    uint8_t m_format = 0;
    uint32_t m_width = 0;
};

} // namespace qvr::sim
