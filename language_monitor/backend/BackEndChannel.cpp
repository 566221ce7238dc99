// The back-end channel's exports (qvrbackend.h): the record and queue in the
// port's shared area, the liveness test of the receiver through its sync
// mutex, and the feeder thread of the receiver's process.
//
// This process's handles of a port live in one PortSlot per port, shared by
// the sender and the receiver side when one process holds both (the tests do);
// the slot's last holder closes them. Slots change only under m_slots_lock,
// taken by the init and end calls alone; the other calls work under the
// port's record mutex.

#include "language_monitor/backend/BackEndChannel.h"

#include "platform/kernel/Kernel.h"
#include "platform/user/User.h"
#include "qvrshare.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace qvr::monitor::backend {
namespace {

using kernel::Handle;
using kernel::kNullHandle;

constexpr uint32_t kAreaSize = 2103700;
constexpr uint32_t kAreaFlags = AreaZeroFill | AreaGuardBytes | AreaPageTracking | AreaListCheck | AreaFillFreed;
static_assert(kAreaFlags == 0xF10000);
constexpr uint32_t kRetryStepMs = 500;
constexpr int kRetrySteps = 60;
constexpr uint32_t kFeederPollMs = 5; // the wait for the feeder to end, handling sends meanwhile
constexpr uint32_t kPostedRecordLength = sizeof(BackEndRecord);

std::string port_name(const char* prefix, uint8_t port) { return prefix + std::to_string(port); }

uint32_t address_of(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
template <typename T> T* at(uint32_t address) { return reinterpret_cast<T*>(static_cast<uintptr_t>(address)); }

// Fields of the record are read by the feeder without the record mutex and
// written by other processes.
uint32_t load(const uint32_t& field) { return std::atomic_ref<const uint32_t>(field).load(); }
void store(uint32_t& field, uint32_t value) { std::atomic_ref<uint32_t>(field).store(value); }

struct PortSlot {
    int holders = 0; // init calls of this process not yet ended
    uint8_t port = 0;
    BackEndInfo* info = nullptr;
    void* area = nullptr;
    Handle record_mutex = kNullHandle;
    Handle list_mutex = kNullHandle;
    Handle data_event = kNullHandle;
    Handle sender_sync = kNullHandle; // the sender's handle of the receiver's sync mutex
    // The receiver side, when this process registered for the port.
    bool receiving = false;
    Handle own_sync = kNullHandle;
    Handle sync_event = kNullHandle;
    Handle end_event = kNullHandle;
    Handle feeder = kNullHandle;
};

std::mutex g_slots_lock;
std::array<PortSlot, kBackEndPorts> g_slots;

PortSlot* slot_of(const BackEndInfo* channel) {
    if (!channel)
        return nullptr;
    std::lock_guard guard(g_slots_lock);
    for (auto& slot : g_slots)
        if (slot.holders > 0 && slot.info == channel)
            return &slot;
    return nullptr;
}

// Owns a kernel mutex for a scope; an abandoned mutex is owned all the same.
// release() and take() bracket a sleep.
class Hold {
public:
    explicit Hold(Handle mutex) : m_mutex(mutex) { take(); }
    ~Hold() { release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    void take() {
        if (!m_held)
            m_held = kernel::wait_for_single(m_mutex, kernel::kInfinite).ok();
    }
    void release() {
        if (m_held)
            (void)kernel::release_mutex(m_mutex);
        m_held = false;
    }
    void sleep(uint32_t ms) {
        release();
        kernel::sleep_ms(ms);
        take();
    }

private:
    Handle m_mutex;
    bool m_held = false;
};

// ---- the queue (under the list mutex, inside the record mutex when both) ----

void append(PortSlot& s, BackEndQueueNode* node) {
    Hold list(s.list_mutex);
    node->next = 0;
    if (auto tail = s.info->queue_tail)
        at<BackEndQueueNode>(tail)->next = address_of(node);
    else
        s.info->queue_head = address_of(node);
    s.info->queue_tail = address_of(node);
}

BackEndQueueNode* take_first(PortSlot& s) {
    Hold list(s.list_mutex);
    auto* node = at<BackEndQueueNode>(s.info->queue_head);
    if (!node)
        return nullptr;
    s.info->queue_head = node->next;
    if (s.info->queue_head == 0)
        s.info->queue_tail = 0;
    return node;
}

void drop_queue(PortSlot& s) {
    Hold list(s.list_mutex);
    for (uint32_t node = s.info->queue_head; node != 0;) {
        const uint32_t next = at<BackEndQueueNode>(node)->next;
        FreeMapMem(s.area, at<void>(node));
        node = next;
    }
    s.info->queue_head = 0;
    s.info->queue_tail = 0;
}

bool queue_empty(PortSlot& s) {
    Hold list(s.list_mutex);
    return s.info->queue_head == 0;
}

// ---- the posted Init and End records ----

// An anonymous block holding a bare record of that kind; its key goes into
// the record. 0 when the area has no room.
uint32_t make_posted_record(PortSlot& s, uint8_t kind) {
    const NamedBlockKey key = AllocateNamedMapMem(s.area, kPostedRecordLength, nullptr);
    auto* record = static_cast<BackEndRecord*>(LockNamedMapMemKey(s.area, key));
    if (!record) {
        if (key)
            FreeNamedMapMemKey(s.area, key);
        return 0;
    }
    std::memset(record, 0, sizeof *record);
    record->kind = kind;
    s.info->posted_block_key = key;
    return address_of(record);
}

void free_posted_record(PortSlot& s) {
    if (const uint32_t key = s.info->posted_block_key) {
        UnlockNamedMapMemKey(s.area, key);
        FreeNamedMapMemKey(s.area, key);
    }
    s.info->posted_block_key = 0;
}

// ---- the receiver's liveness, seen from the sender (under the record mutex) ----

enum class Receiver { Alive, Gone };

// The receiver's registering thread owns the sync mutex; a mutex that is free,
// abandoned or no longer there means its thread or process is gone.
Receiver probe_receiver(PortSlot& s) {
    if (s.receiving)
        return Receiver::Alive; // this very process is the receiver
    if (s.sender_sync == kNullHandle) {
        auto opened = kernel::open_mutex(port_name("BackEndSyncMutex", s.port));
        if (!opened)
            return opened.error().code == ENOENT ? Receiver::Gone : Receiver::Alive;
        s.sender_sync = *opened;
    }
    auto taken = kernel::wait_for_single(s.sender_sync, 0);
    if (!taken || taken->status == kernel::WaitStatus::TimedOut)
        return Receiver::Alive;
    (void)kernel::release_mutex(s.sender_sync);
    (void)kernel::close_handle(s.sender_sync);
    s.sender_sync = kNullHandle;
    return Receiver::Gone;
}

// Forgets a receiver that is gone: no window, no end in progress, no queue,
// and no Init or End record left unanswered (the next receiver gets its own).
void forget_receiver(PortSlot& s) {
    store(s.info->receiver_window, 0);
    store(s.info->end_state, BackEndNoEnd);
    drop_queue(s);
    free_posted_record(s);
}

// ---- opening and closing a port's shared objects ----

// Creates or opens the record mutex, the area, the record, the list mutex and
// the data event of the port (the handles once per process) and returns with
// the record mutex owned; a new area gets an empty channel. Called under
// g_slots_lock.
PortSlot* open_port(uint8_t port, bool& created) {
    PortSlot& s = g_slots[port];
    created = false;
    const bool first = s.holders == 0;
    if (first) {
        auto mutex = kernel::create_mutex(port_name("BackEndBEIMutex", port), kernel::InitialOwner::No);
        if (!mutex)
            return nullptr;
        s = PortSlot{};
        s.port = port;
        s.record_mutex = mutex->handle;
    }
    if (!kernel::wait_for_single(s.record_mutex, kernel::kInfinite).ok()) {
        if (first)
            (void)kernel::close_handle(s.record_mutex);
        return nullptr;
    }
    const auto fail = [&]() -> PortSlot* {
        if (first) {
            if (s.list_mutex)
                (void)kernel::close_handle(s.list_mutex);
            if (s.area)
                ReleaseMapMemArea(s.area);
        }
        (void)kernel::release_mutex(s.record_mutex);
        if (first) {
            (void)kernel::close_handle(s.record_mutex);
            s = PortSlot{};
        }
        return nullptr;
    };
    if (first) {
        int32_t made = 0;
        s.area = CreateMapMemArea(kAreaSize, port_name("BackEndMemArea", port).c_str(), kAreaFlags, &made);
        if (!s.area)
            return fail();
        created = made == 1;
        auto list = kernel::create_mutex(port_name("BackEndListMutex", port), kernel::InitialOwner::No);
        if (!list)
            return fail();
        s.list_mutex = list->handle;
        auto data = kernel::create_event(port_name("BackEndDataEvent", port), kernel::Reset::Auto,
                                         kernel::InitialState::Clear);
        if (!data)
            return fail();
        s.data_event = data->handle;
    }
    const std::string record_name = port_name("BackEndInfo", port);
    if (AllocateNamedMapMem(s.area, sizeof(BackEndInfo), record_name.c_str()) == 0)
        return fail();
    s.info = static_cast<BackEndInfo*>(LockNamedMapMemName(s.area, record_name.c_str()));
    if (!s.info) {
        FreeNamedMapMemName(s.area, record_name.c_str());
        return fail();
    }
    if (created) {
        // The first of either side: an empty channel.
        s.info->queue_head = s.info->queue_tail = 0;
        store(s.info->receiver_window, 0);
        s.info->port_index = port;
    }
    ++s.holders;
    return &s;
}

// Undoes one open_port with the record mutex owned, and releases it. Called
// under g_slots_lock.
void close_port(PortSlot& s) {
    const std::string record_name = port_name("BackEndInfo", s.port);
    UnlockNamedMapMemName(s.area, record_name.c_str());
    FreeNamedMapMemName(s.area, record_name.c_str());
    if (--s.holders > 0) {
        (void)kernel::release_mutex(s.record_mutex);
        return;
    }
    (void)kernel::close_handle(s.data_event);
    if (s.sender_sync)
        (void)kernel::close_handle(s.sender_sync);
    ReleaseMapMemArea(s.area);
    (void)kernel::close_handle(s.list_mutex);
    (void)kernel::release_mutex(s.record_mutex);
    (void)kernel::close_handle(s.record_mutex);
    s = PortSlot{};
}

// ---- the feeder thread ----

// Sends the queued records one at a time while no end is asked; true when
// the end event came.
bool deliver_queue(PortSlot& s) {
    BackEndInfo& info = *s.info;
    while (load(info.end_state) == BackEndNoEnd) {
        BackEndQueueNode* node = take_first(s);
        if (!node)
            return false;
        const HWND window = load(info.receiver_window);
        bool ended = false;
        if (window != 0) {
            auto* record = at<BackEndRecord>(node->record);
            record->delivered_tick = kernel::get_tick_count();
            (void)kernel::reset_event(s.sync_event);
            SendMessage(window, load(info.record_message), node->length, static_cast<LPARAM>(node->record));
            const Handle waits[] = {s.sync_event, s.end_event};
            auto woke = kernel::wait_for_multiple(waits, kernel::kInfinite);
            ended = !woke || woke->index == 1;
        }
        FreeMapMem(s.area, node);
        if (ended)
            return true;
    }
    return false;
}

uint32_t feed(PortSlot* slot) {
    PortSlot& s = *slot;
    BackEndInfo& info = *s.info;
    auto feeder_mutex = kernel::create_mutex(port_name("BackEndFeederMutex", s.port), kernel::InitialOwner::No);
    if (!feeder_mutex || !kernel::wait_for_single(feeder_mutex->handle, kernel::kInfinite).ok())
        return 1;
    const Handle waits[] = {s.end_event, s.data_event};
    while (load(info.end_state) != BackEndEndForced) {
        // Every record queued and every end asked or forced sets the data
        // event, and the receiver's end the end event: the feeder sleeps
        // until one comes, rather than waking every few milliseconds of an
        // idle toolbox's life.
        auto woke = kernel::wait_for_multiple(waits, kernel::kInfinite);
        if (!woke || (woke->status != kernel::WaitStatus::TimedOut && woke->index == 0))
            break;
        if (load(info.end_state) == BackEndNoEnd && deliver_queue(s))
            break;
    }
    if (load(info.end_state) == BackEndEndForced) {
        Hold record(s.record_mutex);
        drop_queue(s);
        if (const HWND window = load(info.receiver_window)) {
            const uint32_t end_record = make_posted_record(s, RecordKindEnd);
            if (end_record) {
                UnlockNamedMapMemKey(s.area, info.posted_block_key);
                if (!PostMessage(window, info.record_message, kPostedRecordLength, static_cast<LPARAM>(end_record)))
                    free_posted_record(s);
            }
        }
    }
    (void)kernel::release_mutex(feeder_mutex->handle);
    (void)kernel::close_handle(feeder_mutex->handle);
    return 0;
}

// Waits for the thread to end while handling the messages other threads send
// to the calling thread (the feeder may be sending to it right now).
void wait_handling_sends(Handle thread) {
    for (;;) {
        auto ended = kernel::wait_for_single(thread, kFeederPollMs);
        if (!ended || ended->status != kernel::WaitStatus::TimedOut)
            return;
        MSG msg;
        (void)PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE);
    }
}

// The receiver's own objects; false (and nothing kept) when one fails.
bool start_receiving(PortSlot& s, Handle own_sync, HWND window, uint32_t message) {
    BackEndInfo& info = *s.info;
    auto sync = kernel::create_event(port_name("BackEndSyncEvent", s.port), kernel::Reset::Auto,
                                     kernel::InitialState::Clear);
    auto end = kernel::create_event(port_name("BackEndEndEvent", s.port), kernel::Reset::Auto,
                                    kernel::InitialState::Clear);
    if (!sync || !end) {
        if (sync)
            (void)kernel::close_handle(sync->handle);
        if (end)
            (void)kernel::close_handle(end->handle);
        return false;
    }
    // Events left over from an earlier receiver may still be set.
    (void)kernel::reset_event(sync->handle);
    (void)kernel::reset_event(end->handle);
    s.own_sync = own_sync;
    s.sync_event = sync->handle;
    s.end_event = end->handle;
    store(info.receiver_window, window);
    store(info.record_message, message);
    store(info.cancel_flag, 0);
    store(info.ready_flag, 0);
    store(info.end_state, BackEndNoEnd);
    PortSlot* slot = &s;
    auto feeder = kernel::create_thread([slot] { return feed(slot); });
    if (!feeder) {
        store(info.receiver_window, 0);
        (void)kernel::close_handle(s.sync_event);
        (void)kernel::close_handle(s.end_event);
        s.own_sync = s.sync_event = s.end_event = kNullHandle;
        return false;
    }
    s.feeder = feeder->handle;
    s.receiving = true;
    info.sync_event = s.sync_event;
    info.end_event = s.end_event;
    info.feeder_thread = s.feeder;
    return true;
}

// Runs fn(slot, record hold) for a channel of this process under its record
// mutex; fallback for none or a channel this process does not hold.
template <typename R, typename Fn> R with_record(BackEndInfo* channel, R fallback, Fn fn) {
    PortSlot* s = slot_of(channel);
    if (!s)
        return fallback;
    Hold record(s->record_mutex);
    return fn(*s, record);
}

} // namespace

} // namespace qvr::monitor::backend

using namespace qvr::monitor::backend;

extern "C" {

uint16_t BackEndVersionInfo(uint32_t, BackEndVersionRecord* record) {
    if (!record || record->request != 0)
        return 1;
    record->version = BackEndInterfaceVersion;
    return 0;
}

BackEndInfo* InitReceiveBackEnd(uint32_t window, uint32_t message, uint8_t port) {
    if (window == 0 || port >= kBackEndPorts)
        return nullptr;
    std::lock_guard guard(g_slots_lock);
    if (g_slots[port].receiving)
        return nullptr;
    bool created = false;
    PortSlot* s = open_port(port, created);
    if (!s)
        return nullptr;
    BackEndInfo& info = *s->info;
    // A live receiver's thread owns the sync mutex; getting it means there is
    // none, or the one the record names has died.
    auto sync = qvr::kernel::create_mutex(port_name("BackEndSyncMutex", port), qvr::kernel::InitialOwner::No);
    if (!sync) {
        close_port(*s);
        return nullptr;
    }
    auto taken = qvr::kernel::wait_for_single(sync->handle, 0);
    if (!taken || taken->status == qvr::kernel::WaitStatus::TimedOut) {
        (void)qvr::kernel::close_handle(sync->handle);
        close_port(*s);
        return nullptr;
    }
    if (load(info.receiver_window) != 0) {
        // Taking over from a receiver that died registered: what it was
        // given or was to be given goes with it.
        drop_queue(*s);
        free_posted_record(*s);
        store(info.receiver_window, 0);
    }
    if (!start_receiving(*s, sync->handle, window, message)) {
        (void)qvr::kernel::release_mutex(sync->handle);
        (void)qvr::kernel::close_handle(sync->handle);
        close_port(*s);
        return nullptr;
    }
    (void)qvr::kernel::release_mutex(s->record_mutex);
    return &info;
}

int32_t ReceiverReady(BackEndInfo* channel) {
    return with_record(channel, 0, [&](PortSlot& s, Hold&) {
        store(channel->ready_flag, 1);
        // Only an Init record is freed here: an End record posted behind it
        // is freed by EndReceiveBackEnd.
        if (const uint32_t key = channel->posted_block_key) {
            auto* posted = static_cast<const BackEndRecord*>(LockNamedMapMemKey(s.area, key));
            const bool init = posted && posted->kind == RecordKindInit;
            if (posted)
                UnlockNamedMapMemKey(s.area, key);
            if (init) {
                FreeNamedMapMemKey(s.area, key);
                channel->posted_block_key = 0;
            }
        }
        return 1;
    });
}

void BackEndDataProcessed(BackEndInfo* channel) {
    with_record(channel, 0, [](PortSlot& s, Hold&) {
        if (s.receiving)
            (void)qvr::kernel::set_event(s.sync_event);
        return 0;
    });
}

void ReceiverCancelSender(BackEndInfo* channel) {
    with_record(channel, 0, [&](PortSlot&, Hold&) {
        store(channel->cancel_flag, 1);
        return 0;
    });
}

int32_t AskEndReceiveBackEnd(BackEndInfo* channel) {
    return with_record(channel, 0, [&](PortSlot& s, Hold&) {
        if (!queue_empty(s))
            return 0;
        if (load(channel->end_state) == BackEndNoEnd)
            store(channel->end_state, BackEndEndAsked);
        (void)qvr::kernel::set_event(s.data_event);
        return 1;
    });
}

int32_t ForceEndReceiveBackEnd(BackEndInfo* channel) {
    return with_record(channel, 0, [&](PortSlot& s, Hold&) {
        store(channel->end_state, BackEndEndForced);
        (void)qvr::kernel::set_event(s.data_event);
        // A feeder waiting for a held acknowledgement stops waiting: the
        // record goes with the rest of the queue.
        if (s.receiving)
            (void)qvr::kernel::set_event(s.sync_event);
        return 1;
    });
}

int32_t EndReceiveBackEnd(BackEndInfo* channel) {
    PortSlot* s = slot_of(channel);
    if (!s || !s->receiving)
        return 0;
    {
        Hold record(s->record_mutex);
        (void)qvr::kernel::set_event(s->end_event);
        store(channel->receiver_window, 0);
    }
    wait_handling_sends(s->feeder);

    std::lock_guard guard(g_slots_lock);
    if (!qvr::kernel::wait_for_single(s->record_mutex, qvr::kernel::kInfinite).ok())
        return 0;
    store(channel->end_state, BackEndNoEnd);
    free_posted_record(*s);
    channel->sync_event = channel->end_event = channel->feeder_thread = 0;
    (void)qvr::kernel::close_handle(s->end_event);
    (void)qvr::kernel::close_handle(s->sync_event);
    (void)qvr::kernel::release_mutex(s->own_sync);
    (void)qvr::kernel::close_handle(s->own_sync);
    (void)qvr::kernel::close_handle(s->feeder);
    s->receiving = false;
    s->own_sync = s->sync_event = s->end_event = s->feeder = kNullHandle;
    close_port(*s);
    return 1;
}

BackEndInfo* InitSendBackEnd(uint8_t port) {
    if (port >= kBackEndPorts)
        return nullptr;
    std::lock_guard guard(g_slots_lock);
    bool created = false;
    PortSlot* s = open_port(port, created);
    if (!s)
        return nullptr;
    BackEndInfo& info = *s->info;
    if (created) {
        store(info.cancel_flag, 0);
        store(info.end_state, BackEndNoEnd);
    }
    if (load(info.receiver_window) == 0) {
        // An Init record posted to a receiver that is gone will not be answered.
        store(info.ready_flag, 0);
        free_posted_record(*s);
    }
    (void)qvr::kernel::release_mutex(s->record_mutex);
    return &info;
}

int32_t EndSendBackEnd(BackEndInfo* channel) {
    PortSlot* s = slot_of(channel);
    if (!s)
        return 0;
    std::lock_guard guard(g_slots_lock);
    if (!qvr::kernel::wait_for_single(s->record_mutex, qvr::kernel::kInfinite).ok())
        return 0;
    if (s->sender_sync) {
        (void)qvr::kernel::close_handle(s->sender_sync);
        s->sender_sync = kNullHandle;
    }
    close_port(*s);
    return 1;
}

int32_t IsReceiverRegistered(BackEndInfo* channel) {
    return with_record(channel, 0, [&](PortSlot& slot, Hold& record) {
        PortSlot* s = &slot;
        const bool listening = load(channel->receiver_window) != 0 && load(channel->cancel_flag) != 1;
        if (load(channel->end_state) == BackEndNoEnd) {
            if (!listening)
                return 0;
            if (probe_receiver(*s) == Receiver::Alive)
                return 1;
            forget_receiver(*s);
            return 0;
        }
        // An end is in progress: wait for the receiver to finish it, for as long
        // as the receiver lives.
        while (load(channel->end_state) != BackEndNoEnd) {
            if (probe_receiver(*s) == Receiver::Gone) {
                forget_receiver(*s);
                break;
            }
            record.sleep(kRetryStepMs);
        }
        return 0;
    });
}

void SenderPostInit(BackEndInfo* channel) {
    with_record(channel, 0, [&](PortSlot& slot, Hold& record) {
        PortSlot* s = &slot;
        if (channel->posted_block_key != 0)
            return 0; // the receiver has not answered the last Init record yet
        uint32_t init_record = 0;
        for (int attempt = 0; attempt < kRetrySteps; ++attempt) {
            const HWND window = load(channel->receiver_window);
            if (window == 0 || !IsWindow(window))
                break;
            if (!init_record && !(init_record = make_posted_record(*s, RecordKindInit)))
                return 0;
            if (PostMessage(window, load(channel->record_message), kPostedRecordLength,
                            static_cast<LPARAM>(init_record))) {
                UnlockNamedMapMemKey(s->area, channel->posted_block_key);
                return 0;
            }
            record.sleep(kRetryStepMs);
        }
        if (init_record)
            free_posted_record(*s);
        return 0;
    });
}

uint32_t AddDataBlock(BackEndInfo* channel, const void* data, uint32_t length) {
    return with_record(channel, 0u, [&](PortSlot& slot, Hold& record) {
        PortSlot* s = &slot;
        if (!data || length < sizeof(BackEndRecord) || length > kMaxRecordLength ||
            load(channel->receiver_window) == 0)
            return load(channel->cancel_flag);
        if (probe_receiver(*s) == Receiver::Gone) {
            forget_receiver(*s);
            return load(channel->cancel_flag);
        }
        auto* node = static_cast<BackEndQueueNode*>(AllocateMapMem(s->area, length + sizeof(BackEndQueueNode)));
        if (!node)
            return load(channel->cancel_flag);
        node->length = length;
        node->record = address_of(node + 1);
        std::memcpy(node + 1, data, length);
        // The first record after a registration waits for the receiver to take
        // the Init record, once.
        bool gone = false;
        for (int step = 0; step < kRetrySteps && load(channel->ready_flag) == 0 && !gone; ++step) {
            record.sleep(kRetryStepMs);
            gone = load(channel->receiver_window) == 0 || probe_receiver(*s) == Receiver::Gone;
        }
        if (gone) {
            FreeMapMem(s->area, node);
            if (load(channel->receiver_window) != 0)
                forget_receiver(*s);
            return load(channel->cancel_flag);
        }
        store(channel->ready_flag, 1);
        at<BackEndRecord>(node->record)->queued_tick = qvr::kernel::get_tick_count();
        append(*s, node);
        (void)qvr::kernel::set_event(s->data_event);
        return load(channel->cancel_flag);
    });
}

uint32_t ReceiverHasCancelled(BackEndInfo* channel) {
    return with_record(channel, 0u, [&](PortSlot&, Hold&) { return load(channel->cancel_flag); });
}

void SenderAcknowledgeCancel(BackEndInfo* channel) {
    with_record(channel, 0, [&](PortSlot&, Hold&) {
        store(channel->cancel_flag, 0);
        return 0;
    });
}

} // extern "C"
