#pragma once
// The port link library's optional call log: one text line per call, appended
// to a file that is opened (or created) and closed again for every line, so
// that a log survives a process that dies and can be read while it grows.
//
// Line format: "%5lu.%03lu %-10s %8lX %4lu:" (seconds and milliseconds of the
// system millisecond clock taken modulo 2^24, the tag, the result in hex, a
// count), then " %.2X" for each of at most 32 data bytes, stopping once the
// line is longer than 146 characters, then "\r\n".
//
// The file is created private to its user (0600) and is never reached
// through a symbolic link; when it cannot be opened nothing is written.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace qvr::port_link {

// The two bits of the LogData setting.
enum LogBits : uint16_t {
    kLogBefore = 0x1, // a line before each open, read and write
    kLogAfter = 0x2,  // a line after each open, read, write and escapes 15 to 18
};

class CallLog {
public:
    using Clock = std::function<uint32_t()>;

    explicit CallLog(Clock clock);

    // Takes the settings read at an open.
    void configure(uint16_t bits, std::filesystem::path file);
    bool logs(LogBits bit) const { return (m_bits & bit) != 0; }

    // Appends one line when `bit` is selected.
    void line(LogBits bit, std::string_view tag, int32_t result, uint32_t count,
              std::span<const uint8_t> data = {}) const;

    // The text of one line, without writing it.
    static std::string format(uint32_t now_ms, std::string_view tag, int32_t result, uint32_t count,
                              std::span<const uint8_t> data);

private:
    Clock m_clock;
    uint16_t m_bits = 0;
    std::filesystem::path m_file;
};

} // namespace qvr::port_link
