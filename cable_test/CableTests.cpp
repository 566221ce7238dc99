// The cable test's tests. Every length that decides a copy is bounded by the
// buffer it goes into: the device ID by its 512 and 1,024 bytes, the forward
// block by the packet size the channel manager granted, the loopback's
// exchange by kMaxExchangeBytes whatever packet sizes the printer answered.

#include "cable_test/CableTests.h"

#include "platform/controls/Controls.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Wait.h"
#include "platform/settings/Profile.h"
#include "platform/user/Message.h"
#include "platform/user/Window.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qvr::cable {
namespace {

// Tests the printer through the function table in CableLink, first at the port itself and then
// over channels. PortReady opens and closes the port on its own, while ForwardTest and
// LoopbackWorker open a channel and move bytes with WriteAll and ReadWithTimeout. Those two
// helpers report failure as a negative number, which the tests turn into a CableTestResult. Each
// timed transfer becomes a rate, is folded into a running average, and reaches the settings file
// only when the test has run to its end.
constexpr uint8_t kPrintSocket = 2;
constexpr uint8_t kEchoSocket = 6;
constexpr uint16_t kEchoPacketSize = 1024;
constexpr uint16_t kEchoNoticeMessage = 0x102;
constexpr uint16_t kCapsNibble = 0x1;
constexpr uint16_t kCapsEcp = 0x4;
constexpr int32_t kPortIdBytes = 1024;
constexpr int32_t kMlcIdBytes = 512;
constexpr uint32_t kWriteTimeoutMs = 1000;
constexpr const char* kSettingsFile = "qvrio.ini";
constexpr const char* kSection = "Driver";

// The forward job's head and end, and its block: ESC * o 4088 W, then these
// ten bytes, then zeros to the end of the packet.
constexpr char kJobHead[] = "\x1b%-12345X@PJL ENTER LANGUAGE = RAVL\n\x1b" "E";
// The literal is split because a hex escape takes in every hex digit after it, and E is one;
// joined, the two would be read as a single character.
constexpr char kJobEnd[] = "\x1b" "E\x1b%-12345X";
// The escape "ESC*o4088W" is 8 bytes long, so with 4088 data bytes it fills a packet of 4096
// exactly.
constexpr int kBlockDataBytes = 4088;
constexpr uint8_t kBlockHead[] = {0x09, 0x00, 0x00, 0x00, 0x0F, 0xF6, 0x00, 0xCA, 0xBB, 0xFF};

// An open channel, closed when it goes.
class Channel {
public:
    Channel(const CableLink& link, MlcChannelHandle handle) : m_link(link), m_handle(handle) {}
    ~Channel() { (void)m_link.close_channel(m_handle); }
    // A copy would close the same handle a second time.
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    MlcChannelHandle handle() const { return m_handle; }

private:
    const CableLink& m_link;
    MlcChannelHandle m_handle;
};

void show_progress(HWND progress, int upper) {
    if (!progress)
        return;
    SendMessage(progress, PBM_SETRANGE, 0, MAKELPARAM(0, static_cast<WORD>(upper)));
    SendMessage(progress, PBM_SETPOS, 0, 0);
    ShowWindow(progress, SW_SHOW);
}

void write_number(const char* key, int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
    WritePrivateProfileStringA(kSection, key, text, kSettingsFile);
}

// Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32 ms.
uint32_t elapsed_since(uint32_t start) { return kernel::get_tick_count() - start; }

} // namespace

LoopbackShared::LoopbackShared(uint8_t port_index, kernel::Handle stop) : port(port_index), stop_event(stop) {}

// Runs when the last share goes, whether that is the dialog's or the worker's, so neither can
// close the event while the other still uses it.
LoopbackShared::~LoopbackShared() { (void)kernel::close_handle(stop_event); }

bool LoopbackShared::stop_requested() {
    if (m_stop_seen.load())
        return true;
    auto w = kernel::wait_for_single(stop_event, 0);
    if (w.ok() && w->status == kernel::WaitStatus::Signalled)
        m_stop_seen.store(true);
    return m_stop_seen.load();
}

void LoopbackShared::request_stop() { (void)kernel::set_event(stop_event); }

std::shared_ptr<LoopbackShared> make_loopback_shared(uint8_t port_index) {
    auto event = kernel::create_event("", kernel::Reset::Auto, kernel::InitialState::Clear);
    if (!event.ok())
        return nullptr;
    return std::make_shared<LoopbackShared>(port_index, event->handle);
}

int32_t rate_per_second(uint32_t bytes, uint32_t elapsed_ms) {
    // Dividing first drops the fraction: 4096 bytes in 40 ms give 102 and so 102000, in 41 ms 99
    // and so 99000, already below kCompressionBelow. Fewer bytes than milliseconds give 0.
    const uint32_t per_ms = bytes / std::max<uint32_t>(elapsed_ms, 1);
    return static_cast<int32_t>(std::min<uint64_t>(uint64_t(per_ms) * 1000, INT32_MAX));
}

int32_t next_average(int32_t average, int32_t rate) {
    // An average of 0 stands for no rate yet, so a rate of 0 followed by 64000 gives 64000, not
    // 32000. The newest rate weighs half: 100000, 200000, 50000 end at 100000. The sum is taken in
    // 64 bits because two large rates overflow 32.
    return average == 0 ? rate : static_cast<int32_t>((int64_t(average) + rate) >> 1);
}

bool is_product_device_id(std::string_view id) {
    // The match is case-sensitive and may lie anywhere in the ID, hence the separate spellings.
    for (const char* name : {"Lumora", "Lu Mora", "lu mora", "lumora", "K7702R", "Zephrin"})
        if (id.find(name) != std::string_view::npos)
            return true;
    return false;
}

void record_forward_rate(int32_t average) {
    write_number("AvgRate", average);
    WritePrivateProfileStringA(kSection, "Compression", average < kCompressionBelow ? "1" : "0", kSettingsFile);
}

void record_back_rate(int32_t average) { write_number("AvgBackRate", average); }

// Eight odd values times eight shifts make 64 bytes, exactly kMaxExchangeBytes; bytes past the
// 64th would be left untouched. The cast drops high bits: 3 << 7 is 0x180 and is stored as 0x80.
void fill_pattern(uint8_t* bytes, uint16_t length) {
    uint16_t at = 0;
    for (unsigned v = 1; v <= 15 && at < length; v += 2)
        for (unsigned shift = 0; shift < 8 && at < length; ++shift)
            bytes[at++] = static_cast<uint8_t>(v << shift);
}

CableTestResult PortReady(const CableLink& link, uint8_t port_index) {
    char name[8];
    // The longest name, "LPT256" for index 255, fits the 8 bytes with its terminator.
    std::snprintf(name, sizeof name, "LPT%d", port_index + 1);
    const LinkHandle port = link.open_comm(name, -1);
    if (port < 0)
        return kPortDoesNotOpen;
    uint16_t caps = 0;
    link.escape_comm(port, ESC1284_DEVICE_CAPS, nullptr, &caps);
    // Either ability is enough: the mask is 0x5, so 0x4 passes and 0x2 does not. As caps starts at
    // 0, a query that fills nothing in ends here too.
    if (!(caps & (kCapsNibble | kCapsEcp))) {
        link.close_comm(port);
        return kNoNibbleOrEcp;
    }
    int32_t size = kPortIdBytes;
    std::array<uint8_t, kPortIdBytes> id{};
    const bool read = link.escape_comm(port, ESC1284_DEVICE_ID, &size, id.data());
    link.close_comm(port);
    return read ? kPassed : kNoDeviceId;
}

int32_t WriteAll(const CableLink& link, MlcChannelHandle channel, const uint8_t* bytes, uint16_t length, const KeepResponsive& keep) {
    uint16_t done = 0;
    uint32_t waiting_since = kernel::get_tick_count();
    for (;;) {
        const int32_t r = link.write(channel, bytes + done, length - done, 0, kWriteTimeoutMs);
        if (r < 0)
            return r;
        // A write may take only part of the bytes, so the loop goes on from there; the clamp keeps
        // done from passing length.
        done = static_cast<uint16_t>(done + std::min<int32_t>(r, length - done));
        // Returns the last write's count, not the total: 64 bytes taken as 40 and then 24 return
        // 24. Callers should therefore test only for a negative result.
        if (done >= length)
            return r;
        // No credit: the printer has not taken what it holds. The channels
        // are polled so its credit comes in; the wait has its bound.
        if (r > 0)
            waiting_since = kernel::get_tick_count();
        else if (elapsed_since(waiting_since) > kCreditWaitMs)
            return MlcErrorTimeout;
        (void)link.poll_channels(0);
        // Reached only while bytes remain, so a write taken whole at the first call never asks
        // keep.
        if (keep && !keep())
            return kStoppedWrite;
    }
}

CableTestResult ForwardTest(const CableLink& link, uint8_t port_index, HWND progress, const KeepResponsive& keep) {
    uint16_t size = kForwardPacketSize;
    uint16_t handle = 0;
    uint8_t level = 0xFF;
    if (link.open_channel(port_index, kPrintSocket, MlcStream, &size, &handle, 0, 0, 0, nullptr, &level) < 0)
        return kNoChannel;
    // Built only after the open succeeded; from here every return closes the channel.
    Channel channel(link, handle);
    std::array<char, kMlcIdBytes> id{};
    if (link.get_device_id(port_index, id.data(), kMlcIdBytes) < 0)
        return kNoDeviceId;
    // strnlen keeps the search inside the array even if the ID fills all 512 bytes without a
    // terminator.
    if (!is_product_device_id(std::string_view(id.data(), strnlen(id.data(), id.size()))))
        return kNotOurPrinter;

    // The open call may have changed size, so the block is made to that size and not to the 4096
    // asked for.
    std::vector<uint8_t> block(size, 0);
    if (WriteAll(link, handle, reinterpret_cast<const uint8_t*>(kJobHead), sizeof kJobHead - 1, keep) < 0)
        return kWriteFailed;
    // The escape, then the block's first data bytes, as far as the packet holds them.
    char escape[16];
    const int escape_length = std::snprintf(escape, sizeof escape, "\x1b*o%dW", kBlockDataBytes);
    std::vector<uint8_t> head(escape, escape + escape_length);
    head.insert(head.end(), std::begin(kBlockHead), std::end(kBlockHead));
    // The head is 18 bytes, 8 of escape and 10 of data; the smaller length wins so that a tiny
    // packet is not overrun.
    std::copy_n(head.begin(), std::min(head.size(), block.size()), block.begin());

    show_progress(progress, kForwardBlocks - 1);
    int32_t average = 0;
    int32_t result = 0;
    for (int pass = 0; pass < kForwardBlocks; ++pass) {
        if (progress)
            SendMessage(progress, PBM_SETPOS, static_cast<WPARAM>(pass), 0);
        const uint32_t t0 = kernel::get_tick_count();
        result = WriteAll(link, handle, block.data(), size, keep);
        if (result < 0)
            break;
        // The time covers the whole WriteAll, waits for credit included, so a slow printer lowers
        // the rate.
        average = next_average(average, rate_per_second(size, elapsed_since(t0)));
    }
    if (progress)
        ShowWindow(progress, SW_HIDE);
    // kStoppedWrite is negative as well, so it has to be tested before the general failure.
    if (result == kStoppedWrite)
        return kStopped;
    if (result < 0)
        return kWriteFailed;
    (void)WriteAll(link, handle, reinterpret_cast<const uint8_t*>(kJobEnd), sizeof kJobEnd - 1, keep);
    record_forward_rate(average);
    return kPassed;
}

CableTestResult OpenEchoChannel(const CableLink& link, uint8_t port_index, MlcChannelHandle* channel) {
    // The size that comes back is not passed on; LoopbackWorker takes its lengths from the
    // socket's information instead.
    uint16_t size = kEchoPacketSize;
    uint8_t level = 0;
    return link.open_channel(port_index, kEchoSocket, MlcStream, &size, channel, 0, kEchoNoticeMessage, 0, nullptr,
                          &level) >= 0
               ? kPassed
               : kNoChannel;
}

int32_t ReadWithTimeout(const CableLink& link, MlcChannelHandle channel, uint8_t* buffer, uint16_t length, uint32_t* elapsed_ms,
                        const std::function<bool()>& stopped) {
    const uint32_t t0 = kernel::get_tick_count();
    uint16_t got = 0;
    int32_t result = 0;
    while (got < length) {
        (void)link.poll_channels(0);
        // Asks without waiting; the time limit is kept by this loop and covers the whole echo, not
        // each piece.
        const int32_t r = link.read(channel, buffer + got, length - got, 0, 0);
        if (r > 0)
            got = static_cast<uint16_t>(got + std::min<int32_t>(r, length - got));
        else if (r != 0 && r != MlcErrorNoMessage) {
            result = r;
            break;
        }
        // Checking got first means an echo completed late still counts as whole. A timeout or a
        // stop leaves result at 0, so the caller gets a short count and not an error.
        if (got < length && (elapsed_since(t0) > kReadTimeoutMs || (stopped && stopped())))
            break;
    }
    if (elapsed_ms)
        *elapsed_ms = elapsed_since(t0);
    return result < 0 ? result : got;
}

CableTestResult LoopbackWorker(const CableLink& link, LoopbackShared& shared) {
    uint16_t length = 0;
    {
        // This channel serves only to learn the packet sizes; the inner scope closes it before the
        // passes open the same socket again.
        MlcChannelHandle handle = 0;
        if (OpenEchoChannel(link, shared.port, &handle) != kPassed)
            return kNoChannel;
        Channel channel(link, handle);
        MlcSocketInfo info{};
        if (link.get_socket_info(shared.port, kEchoSocket, &info, sizeof info) <= 0)
            return kNoPacketSize;
        // The smallest limit wins: payloads of 1024 and 32 give exchanges of 32 bytes, and two of
        // 1024 give 64.
        length = std::min({info.to_printer_payload, info.to_host_payload, kMaxExchangeBytes});
    }
    if (shared.stop_requested())
        return kStopped;
    if (length == 0)
        return kNoPacketSize;

    std::array<uint8_t, kMaxExchangeBytes> pattern{};
    fill_pattern(pattern.data(), length);
    // The two callbacks have opposite senses: stopped is true on a stop, while keep is false.
    auto stopped = [&shared] { return shared.stop_requested(); };
    const KeepResponsive keep = [&shared] { return !shared.stop_requested(); };
    int32_t average = 0;
    for (int pass = 0; pass < kLoopbackPasses; ++pass) {
        MlcChannelHandle handle = 0;
        // Each pass opens the channel anew and closes it at its end, so opening and closing are
        // exercised four times along with the data.
        if (OpenEchoChannel(link, shared.port, &handle) != kPassed)
            return kNoChannel;
        Channel channel(link, handle);
        for (int exchange = 0; exchange < kExchangesPerPass; ++exchange) {
            const int32_t written = WriteAll(link, handle, pattern.data(), length, keep);
            if (written == kStoppedWrite)
                return kStopped;
            if (written < 0)
                return kWriteFailed;
            std::array<uint8_t, kMaxExchangeBytes> echo{};
            uint32_t elapsed = 0;
            // Catches both a short count and a negative error, since length is promoted to a
            // signed int. The stop is asked about again because it also cuts the read short and
            // would otherwise look like a failed read.
            if (ReadWithTimeout(link, handle, echo.data(), length, &elapsed, stopped) < length)
                return shared.stop_requested() ? kStopped : kReadFailed;
            // Only the time of the read counts here, not that of the write before it.
            average = next_average(average, rate_per_second(length, elapsed));
            if (std::memcmp(echo.data(), pattern.data(), length) != 0)
                return kDataDiffers;
            if (shared.stop_requested())
                return kStopped;
            // Read by the dialog's timer for the progress bar, hence atomic; a full run reaches 4
            // x 25 = 100.
            ++shared.exchanges;
        }
    }
    record_back_rate(average);
    return kPassed;
}

} // namespace qvr::cable
