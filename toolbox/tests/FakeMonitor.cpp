// The fake language monitor of the receiver's tests (FakeMonitor.h).

#include "toolbox/tests/FakeMonitor.h"

#include "platform/kernel/FileMapping.h"
#include "platform/kernel/Kernel.h"
#include "platform/user/User.h"
#include "qvrbackend.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

using namespace qvr;
using Clock = std::chrono::steady_clock;

// Records handed to the window live in the arena, as QVRMON's do.
struct ArenaRecords {
    BackEndRasterRowRecord data;
    BackEndRecord init;
    BackEndRecord end;
};

// One lock guards all of this state, because the feeder thread, the receiver's thread and the
// test's thread each touch it. Both the feeder and the FakeMonitorWait functions sleep on
// `changed`, so a change that one of them waits for has to notify.
struct Fake {
    std::mutex lock;
    std::condition_variable changed;
    int version = BackEndInterfaceVersion;
    bool end_record_on_force = true;
    FakeMonitorCalls calls{};
    BackEndInfo info{};
    bool registered = false;
    std::deque<std::vector<uint8_t>> queue;
    // Set from just before a record is sent until BackEndDataProcessed or a forced end clears it;
    // the feeder sends nothing more in between.
    bool awaiting_ack = false;
    bool sending = false;
    // Counts over all registrations: InitReceiveBackEnd does not set it back to 0.
    int sent = 0;
    bool stop = false;
    kernel::Handle feeder = kernel::kNullHandle;
    ArenaRecords* arena = nullptr;
};

Fake& fake() {
    static Fake f;
    return f;
}

ArenaRecords* arena_records() {
    Fake& f = fake();
    // The mapping is made at the first registration and then kept for later ones. A failure leaves
    // `arena` null, so the next registration tries again.
    if (!f.arena) {
        auto mapping = kernel::create_file_mapping("", sizeof(ArenaRecords));
        auto view = mapping ? kernel::map_view(mapping->handle) : Result<void*>(Error::with(ENOMEM, "no mapping"));
        if (!view || !kernel::commit(*view, kernel::kCommitGranularity))
            return nullptr;
        f.arena = static_cast<ArenaRecords*>(*view);
    }
    return f.arena;
}

// Keeps the low 32 bits of the address and widens them unsigned, so an address of 0x80000000 or
// above is not sign-extended on the way into the LPARAM.
LPARAM arena_param(const void* p) { return static_cast<LPARAM>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p))); }

uint32_t feed() {
    Fake& f = fake();
    std::unique_lock guard(f.lock);
    for (;;) {
        // Once an end was asked or forced, `end_state` holds back even records queued afterwards;
        // only `stop` ends the thread. `ready_flag` plays no part here.
        f.changed.wait(guard, [&] {
            return f.stop || (!f.awaiting_ack && !f.queue.empty() && f.info.end_state == BackEndNoEnd);
        });
        if (f.stop)
            return 0;
        std::vector<uint8_t> record = std::move(f.queue.front());
        f.queue.pop_front();
        // The copy fits because FakeMonitorQueue cuts each record to the size of this slot.
        std::memcpy(&f.arena->data, record.data(), record.size());
        // Set before the send, since the receiver may acknowledge from inside its window
        // procedure; set afterwards, it would undo that acknowledgement and the feeder would wait
        // for good.
        f.awaiting_ack = true;
        f.sending = true;
        f.changed.notify_all();
        const HWND window = f.info.receiver_window;
        const UINT message = f.info.record_message;
        // The window procedure may call back into functions that take this same lock, so holding
        // it across SendMessage would deadlock.
        guard.unlock();
        (void)SendMessage(window, message, static_cast<WPARAM>(record.size()), arena_param(&f.arena->data));
        guard.lock();
        f.sending = false;
        ++f.sent;
        f.changed.notify_all();
    }
}

} // namespace

extern "C" {

uint16_t BackEndVersionInfo(uint32_t, BackEndVersionRecord* record) {
    Fake& f = fake();
    std::lock_guard guard(f.lock);
    ++f.calls.version;
    if (!record || record->request != 0)
        return 1;
    record->version = static_cast<uint16_t>(f.version);
    return 0;
}

BackEndInfo* InitReceiveBackEnd(uint32_t window, uint32_t message, uint8_t port) {
    Fake& f = fake();
    std::lock_guard guard(f.lock);
    ++f.calls.init;
    if (f.registered || !arena_records())
        return nullptr;
    // Flags and end state of an earlier registration go, but the queue stays: records queued
    // before registering are sent once the feeder runs.
    f.info = BackEndInfo{};
    f.info.receiver_window = window;
    f.info.record_message = message;
    f.info.port_index = port;
    f.awaiting_ack = false;
    f.stop = false;
    // The feeder's first act is to take the lock held here, so it sees nothing before the handle
    // and `registered` are set.
    auto feeder = kernel::create_thread(feed);
    if (!feeder)
        return nullptr;
    f.feeder = feeder->handle;
    f.registered = true;
    return &f.info;
}

int32_t ReceiverReady(BackEndInfo* channel) {
    Fake& f = fake();
    std::lock_guard guard(f.lock);
    ++f.calls.ready;
    if (channel != &f.info)
        return 0;
    f.info.ready_flag = 1;
    return 1;
}

void BackEndDataProcessed(BackEndInfo* channel) {
    Fake& f = fake();
    std::lock_guard guard(f.lock);
    ++f.calls.processed;
    if (channel == &f.info)
        f.awaiting_ack = false;
    f.changed.notify_all();
}

void ReceiverCancelSender(BackEndInfo* channel) {
    Fake& f = fake();
    std::lock_guard guard(f.lock);
    ++f.calls.cancel;
    if (channel == &f.info)
        f.info.cancel_flag = 1;
}

int32_t AskEndReceiveBackEnd(BackEndInfo* channel) {
    Fake& f = fake();
    std::lock_guard guard(f.lock);
    ++f.calls.ask_end;
    // Refused while a record is queued or unacknowledged, so the receiver has to ask again after
    // processing what is left.
    if (channel != &f.info || !f.queue.empty() || f.awaiting_ack)
        return 0;
    f.info.end_state = BackEndEndAsked;
    return 1;
}

int32_t ForceEndReceiveBackEnd(BackEndInfo* channel) {
    Fake& f = fake();
    std::lock_guard guard(f.lock);
    ++f.calls.force_end;
    if (channel != &f.info)
        return 0;
    f.info.end_state = BackEndEndForced;
    // Drops what has not been sent. A send already under way is not recalled, though its
    // acknowledgement is no longer awaited.
    f.queue.clear();
    f.awaiting_ack = false;
    f.changed.notify_all();
    if (f.end_record_on_force) {
        // The End record has its own slot, so it cannot overwrite a data record the receiver is
        // still reading. It is posted, which does not wait for the window and so can be done under
        // the lock.
        f.arena->end = BackEndRecord{RecordKindEnd, 0, 0, 0, 0};
        (void)PostMessage(f.info.receiver_window, f.info.record_message, sizeof(BackEndRecord),
                          arena_param(&f.arena->end));
    }
    return 1;
}

int32_t EndReceiveBackEnd(BackEndInfo* channel) {
    Fake& f = fake();
    kernel::Handle feeder;
    {
        std::lock_guard guard(f.lock);
        ++f.calls.end;
        if (channel != &f.info || !f.registered)
            return 0;
        // Set in a block of its own, because the feeder needs the lock to see `stop` and leave
        // while the loop below waits for it.
        f.stop = true;
        f.changed.notify_all();
        feeder = f.feeder;
    }
    // The feeder may be sending to this very thread: go on taking its sends.
    for (;;) {
        auto ended = kernel::wait_for_single(feeder, 5);
        if (!ended || ended->status != kernel::WaitStatus::TimedOut)
            break;
        MSG msg;
        (void)PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE);
    }
    (void)kernel::close_handle(feeder);
    // Only now, with the thread gone, can a new registration be accepted; two feeders never share
    // the queue.
    std::lock_guard guard(f.lock);
    f.registered = false;
    f.queue.clear();
    return 1;
}

void FakeMonitorConfigure(int version, int end_record_on_force) {
    Fake& f = fake();
    std::lock_guard guard(f.lock);
    f.version = version;
    f.end_record_on_force = end_record_on_force != 0;
}

void FakeMonitorQueue(const void* record, uint32_t length) {
    Fake& f = fake();
    std::lock_guard guard(f.lock);
    const auto* bytes = static_cast<const uint8_t*>(record);
    f.queue.emplace_back(bytes, bytes + std::min<uint32_t>(length, sizeof(BackEndRasterRowRecord)));
    f.changed.notify_all();
}

int FakeMonitorPostInit(void) {
    Fake& f = fake();
    std::lock_guard guard(f.lock);
    if (!f.registered)
        return 0;
    f.arena->init = BackEndRecord{RecordKindInit, 0, 0, 0, 0};
    return PostMessage(f.info.receiver_window, f.info.record_message, sizeof(BackEndRecord),
                       arena_param(&f.arena->init));
}

void FakeMonitorGetCalls(FakeMonitorCalls* calls) {
    Fake& f = fake();
    std::lock_guard guard(f.lock);
    *calls = f.calls;
}

uint32_t FakeMonitorQueued(void) {
    Fake& f = fake();
    std::lock_guard guard(f.lock);
    // A record being sent has already left the queue, so 0 does not mean that the last one was
    // delivered.
    return static_cast<uint32_t>(f.queue.size());
}

int FakeMonitorWaitUntilSending(uint32_t timeout_ms) {
    Fake& f = fake();
    std::unique_lock guard(f.lock);
    // Tells of a send in progress at the moment of looking; one that has already returned does not
    // count.
    return f.changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return f.sending; }) ? 1 : 0;
}

int FakeMonitorWaitUntilSent(int count, uint32_t timeout_ms) {
    Fake& f = fake();
    std::unique_lock guard(f.lock);
    // `count` is a total since load: after three records in one registration, the first of the
    // next makes it 4.
    return f.changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return f.sent >= count; }) ? 1
                                                                                                            : 0;
}

} // extern "C"
