#include "language_monitor/PortChannel.h"

#include "platform/kernel/Clock.h"
#include "platform/settings/Profile.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace qvr::monitor {
namespace {

constexpr uint8_t kStreamChannel = 1;
constexpr uint32_t kUserValue = 2;
constexpr uint8_t kStatusLevel = 0xFF;
// Given to each MLC write and read; the direct calls take no time-out.
constexpr uint32_t kIoTimeoutMs = 1000;

} // namespace

// The index counts from zero, so "lpt3" gives port 2. "LPT1:" has five characters and is refused,
// so callers strip the colon. The casts matter because toupper is undefined for negative values.
std::optional<PortChannel> PortChannel::create(std::string_view name, PrinterRoad& road) {
    if (name.size() != 4 || std::toupper(static_cast<unsigned char>(name[0])) != 'L' ||
        std::toupper(static_cast<unsigned char>(name[1])) != 'P' ||
        std::toupper(static_cast<unsigned char>(name[2])) != 'T' || name[3] < '1' || name[3] > '4')
        return std::nullopt;
    return PortChannel(static_cast<uint8_t>(name[3] - '1'), road);
}

bool PortChannel::open() {
    uint16_t size = kPacketSize;
    uint16_t handle = 0;
    uint8_t level = kStatusLevel;
    // A port the channel manager does not serve fails here like any other open.
    if (m_road->mlc_open(m_port, kPrinterSocket, kStreamChannel, &size, &handle, kUserValue, &level) < 0)
        return false;
    // Handle and mode change only on success, so a failed open leaves the channel as it was.
    m_mlc = handle;
    m_mode = Mode::Mlc;
    return true;
}

int32_t PortChannel::close() {
    int32_t result = 0;
    if (m_mode == Mode::Mlc)
        result = m_road->mlc_close(m_mlc);
    else if (m_mode == Mode::Direct)
        m_road->direct_close(m_device);
    m_mlc = 0;
    m_device = 0;
    m_mode = Mode::Closed;
    // Runs even when the channel was already closed, and must come before the counters are
    // cleared.
    if (m_stats)
        m_stats(m_short_wait, m_long_waits);
    clear_wait_counters();
    return result;
}

bool PortChannel::switch_to_direct() {
    // Closes the MLC channel directly rather than through close(), so the counters run on and no
    // statistics are written. If direct_open then fails, the mode stays Closed.
    if (m_mode == Mode::Mlc) {
        (void)m_road->mlc_close(m_mlc);
        m_mlc = 0;
        m_mode = Mode::Closed;
    }
    kernel::sleep_ms(kSwitchSleepMs);
    m_device = m_road->direct_open(m_port);
    if (m_device == 0)
        return false;
    m_mode = Mode::Direct;
    return true;
}

// 70,000 bytes go as chunks of 32,767, 32,767 and 4,466. An empty span succeeds at once.
bool PortChannel::write(std::span<const uint8_t> bytes, uint32_t& written) {
    // Lengths beyond 32 bits are not a job's; written counts what went.
    int64_t remaining = static_cast<int64_t>(bytes.size());
    const uint8_t* at = bytes.data();
    uint32_t tries = 0;
    while (remaining > 0) {
        const auto chunk = static_cast<int32_t>(std::min<int64_t>(remaining, kChunk));
        // Stays -1 on a closed channel, which ends the loop at the first round.
        int32_t n = -1;
        if (m_mode == Mode::Mlc)
            n = m_road->mlc_write(m_mlc, at, chunk, kIoTimeoutMs);
        else if (m_mode == Mode::Direct)
            n = m_road->direct_write(m_device, at, chunk);
        if (n < 0)
            break;
        if (n > 0) {
            // Keeps the pointer inside the span should more than the chunk be reported.
            n = std::min(n, chunk);
            at += n;
            remaining -= n;
            continue;
        }
        // The printer has no room: a cancelled job stops waiting for it.
        if (m_cancelled && m_cancelled())
            break;
        // The count covers the whole call and is not reset by progress. With 32,767 bytes left a
        // short sleep is 109 ms, with 4,466 it is 14 ms, and below 300 it is zero.
        if (++tries <= kShortTries) {
            const auto sleep = static_cast<uint32_t>(remaining / 300);
            kernel::sleep_ms(sleep);
            m_short_wait += sleep;
        } else {
            kernel::sleep_ms(kLongSleepMs);
            ++m_long_waits;
        }
    }
    written = static_cast<uint32_t>(static_cast<int64_t>(bytes.size()) - std::max<int64_t>(remaining, 0));
    return remaining <= 0;
}

int32_t PortChannel::read(uint8_t* buffer, int32_t length) {
    // Reading needs the MLC channel, so it fails after a switch to the direct port.
    if (m_mode != Mode::Mlc || !buffer || length < 0)
        return -1;
    return m_road->mlc_read(m_mlc, buffer, length, kIoTimeoutMs);
}

int32_t PortChannel::control(uint32_t code, void* in, uint32_t in_size, void* out, uint32_t out_size,
                             uint32_t* returned) {
    // The device ID is the one request the monitor makes; the link's mode
    // changes and others never come from a caller under a running job. Any
    // output buffer does: what goes down is at most kControlBufferMax of it.
    if (code != kDeviceIdCode || !out || out_size == 0 || in_size > kControlBufferMax || (in_size > 0 && !in))
        return 0;
    out_size = std::min(out_size, kControlBufferMax);
    if (m_mode == Mode::Mlc)
        return m_road->mlc_control(m_mlc, code, in, in_size, out, out_size, returned);
    if (m_mode == Mode::Direct)
        return m_road->direct_control(m_device, code, in, in_size, out, out_size, returned);
    return 0;
}

// Each call overwrites the last figures. The first is in milliseconds, the second counts steps of
// kLongSleepMs: 12 means 1.2 seconds.
void write_wait_statistics(uint32_t short_wait_ms, uint32_t long_waits) {
    const std::string short_wait = std::to_string(static_cast<long>(short_wait_ms));
    const std::string long_wait = std::to_string(static_cast<long>(long_waits));
    WritePrivateProfileStringA("STATS", "ShortWaitTime", short_wait.c_str(), "qvrio.ini");
    WritePrivateProfileStringA("STATS", "LongWaits", long_wait.c_str(), "qvrio.ini");
}

} // namespace qvr::monitor
