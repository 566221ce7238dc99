#pragma once
// The cable test's three tests of the printer on a port: port readiness
// through the port link library, the forward rate over MLC socket 2 and the
// loopback over MLC socket 6 (the printer echoes what it takes), with the
// rates they record in qvrio.ini [Driver].
//
// Every wait for the printer is bounded: a read for the echo gives up after
// kReadTimeoutMs, a write that gets no credit after kCreditWaitMs. The
// forward test runs on the user-interface thread, so its waits keep the
// thread's windows answering (KeepResponsive) and end when the person stops
// the test. The loopback runs on a worker thread of its own and shares only
// LoopbackShared with the dialog; the worker holds its own reference, so the
// shared objects live until it has ended, however long the dialog waited.
//
// The tests show no message box; each result is a CableTestResult and every
// test closes what it opened.

#include "cable_test/CableLink.h"
#include "platform/kernel/Handle.h"
#include "platform/user/Types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace qvr::cable {

enum CableTestResult : uint8_t {
    kPortDoesNotOpen = 0,
    kNoNibbleOrEcp = 1,
    kNoChannel = 2,
    kNoDeviceId = 3,
    kNoPacketSize = 4,
    kWriteFailed = 5,
    kReadFailed = 6,
    kDataDiffers = 7,
    kNotOurPrinter = 8,
    kStopped = 9,
    kPassed = 63,
};

// How long a read waits for its whole echo, and a write for credit.
inline constexpr uint32_t kReadTimeoutMs = 6000;
inline constexpr uint32_t kCreditWaitMs = 10000;
// The forward test: 64 blocks of a full packet each.
inline constexpr int kForwardBlocks = 64;
inline constexpr uint16_t kForwardPacketSize = 4096;
// The loopback: 4 passes of 25 exchanges of at most 64 bytes.
inline constexpr int kLoopbackPasses = 4;
inline constexpr int kExchangesPerPass = 25;
inline constexpr uint16_t kMaxExchangeBytes = 64;
// A forward rate below this asks the driver to compress.
inline constexpr int32_t kCompressionBelow = 100000;

// Called while a test waits on the user-interface thread: keeps the thread's
// windows answering; false when the person has stopped the test.
using KeepResponsive = std::function<bool()>;

// The loopback's state shared by the dialog and its worker: the port, the
// stop event (auto-reset, unnamed) and the exchanges done so far.
struct LoopbackShared {
    LoopbackShared(uint8_t port_index, kernel::Handle stop);
    ~LoopbackShared();
    LoopbackShared(const LoopbackShared&) = delete;
    LoopbackShared& operator=(const LoopbackShared&) = delete;

    // Whether the stop event was set; once seen it stays seen (the event
    // resets itself when a wait takes it).
    bool stop_requested();
    void request_stop();

    const uint8_t port;
    const kernel::Handle stop_event;
    std::atomic<uint32_t> exchanges{0};

private:
    std::atomic<bool> m_stop_seen{false};
};
// A shared state with a fresh stop event; null when no event can be made.
std::shared_ptr<LoopbackShared> make_loopback_shared(uint8_t port_index);

// Opens "LPT<port + 1>" through the port link library, checks the printer's
// abilities and reads its device ID: kPassed, kPortDoesNotOpen,
// kNoNibbleOrEcp or kNoDeviceId.
CableTestResult PortReady(const CableLink& link, uint8_t port_index);

// Sends 64 blocks of raster data over socket 2 and records the rate (AvgRate,
// Compression) when every write went: kPassed, kNoChannel, kNoDeviceId,
// kWriteFailed, kNotOurPrinter, or kStopped when `keep` said so. The
// progress bar (0 for none) shows the blocks.
CableTestResult ForwardTest(const CableLink& link, uint8_t port_index, HWND progress, const KeepResponsive& keep = {});

// Writes all `length` bytes, waiting for credit (polling the channels and
// keeping the thread responsive) at most kCreditWaitMs at a time: the last
// MLCWrite result, MlcErrorTimeout when no credit came, or kStoppedWrite when
// `keep` said stop.
inline constexpr int32_t kStoppedWrite = -1000;
int32_t WriteAll(const CableLink& link, MlcChannelHandle channel, const uint8_t* bytes, uint16_t length, const KeepResponsive& keep = {});

// Opens socket 6 as a stream of 1024 bytes: kPassed or kNoChannel.
CableTestResult OpenEchoChannel(const CableLink& link, uint8_t port_index, MlcChannelHandle* channel);

// Reads until `length` bytes came, however many pieces they come in, polling
// the channels, for at most kReadTimeoutMs; gives up early when `stopped`
// says so. The bytes read, or the failed read's MlcError; `elapsed_ms` the
// time it took.
int32_t ReadWithTimeout(const CableLink& link, MlcChannelHandle channel, uint8_t* buffer, uint16_t length, uint32_t* elapsed_ms,
                        const std::function<bool()>& stopped = {});

// The loopback, run on its own thread: kPassed (AvgBackRate recorded),
// kNoChannel, kNoPacketSize, kWriteFailed, kReadFailed, kDataDiffers or
// kStopped.
CableTestResult LoopbackWorker(const CableLink& link, LoopbackShared& shared);

// The loopback's pattern: for v = 1, 3, ..., 15 and each shift 0 to 7, the
// low 8 bits of v << shift, up to `length` bytes.
void fill_pattern(uint8_t* bytes, uint16_t length);

// Bytes per second for `bytes` moved in `elapsed_ms`, as the tests count it:
// (bytes / elapsed) x 1000 in whole numbers. A time under the clock's
// resolution (0 ms) counts as 1 ms.
int32_t rate_per_second(uint32_t bytes, uint32_t elapsed_ms);
// The running average of the rates: the first rate, then (average + rate) / 2.
int32_t next_average(int32_t average, int32_t rate);

// Whether a device ID names the product's printer.
bool is_product_device_id(std::string_view device_id);

// The rates in qvrio.ini [Driver].
void record_forward_rate(int32_t average);
void record_back_rate(int32_t average);

} // namespace qvr::cable
