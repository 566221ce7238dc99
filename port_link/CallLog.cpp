/*
 * Turns one library call into one line of text and appends it to the log file: format() only
 * builds the text, and line() decides whether to write it.
 */
#include "port_link/CallLog.h"

#include "platform/base/UniqueFd.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace qvr::port_link {

constexpr size_t kMaxDataBytes = 32;
constexpr size_t kLineLimit = 146;

CallLog::CallLog(Clock clock) : m_clock(std::move(clock)) {}

void CallLog::configure(uint16_t bits, std::filesystem::path file) {
    m_bits = bits;
    m_file = std::move(file);
}

std::string CallLog::format(uint32_t now_ms, std::string_view tag, int32_t result, uint32_t count,
                            std::span<const uint8_t> data) {
    // The masked clock stays below 16,777,216 ms, so the seconds reach 16777 at most and fit their
    // five columns.
    const uint32_t t = now_ms & 0xFFFFFFu;
    char head[96];
    // The tag goes in with its length because a string_view need not end in a zero.
    std::snprintf(head, sizeof head, "%5lu.%03lu %-10.*s %8lX %4lu:", static_cast<unsigned long>(t / 1000),
                  static_cast<unsigned long>(t % 1000), static_cast<int>(tag.size()), tag.data(),
                  static_cast<unsigned long>(static_cast<uint32_t>(result)), static_cast<unsigned long>(count));
    std::string text = head;
    // The length is tested before a byte is added. A usual head of 35 characters plus 32 bytes of
    // 3 gives 131, so the limit acts only when the tag or count overruns its column.
    for (size_t i = 0; i < data.size() && i < kMaxDataBytes && text.size() <= kLineLimit; ++i) {
        char byte[8];
        std::snprintf(byte, sizeof byte, " %.2X", data[i]);
        text += byte;
    }
    text += "\r\n";
    return text;
}

void CallLog::line(LogBits bit, std::string_view tag, int32_t result, uint32_t count,
                   std::span<const uint8_t> data) const {
    // When the line is not wanted, the clock is not read and the file not touched.
    if (!logs(bit) || m_file.empty())
        return;
    const std::string text = format(m_clock(), tag, result, count, data);
    const UniqueFd fd(::open(m_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return;
    [[maybe_unused]] ssize_t n = ::write(fd.get(), text.data(), text.size());
}

} // namespace qvr::port_link
