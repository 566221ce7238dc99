// Notices to channel owners, the hidden windows (callback windows and the
// windows of blocking calls), the host's registration, polling and the
// remaining small exports.
//
// Notices are posted, never sent, so that no process ever waits for an
// owner: a hung client cannot stop the host's polling for everybody.

#include "mlc/Blocking.h"
#include "mlc/DeviceId.h"
#include "mlc/Manager.h"

#include "platform/kernel/Clock.h"
#include "platform/kernel/Token.h"
#include "platform/user/User.h"
#include "qvrport.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

using namespace qvr::mlc;
using qvr::kernel::Token;

extern "C" LRESULT P1284WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Declared ahead of the unnamed namespace because make_callback_window registers this procedure
// before its definition further down.
extern "C" LRESULT CallBackWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

namespace {

// Window class of the blocking calls. MLCSetup registers it, and make_blocking_window only looks
// it up, so without the class a blocking call ends with MlcErrorWindow.
constexpr const char* kBlockingClass = "VHTOLMLCClass";
constexpr const char* kCallbackClass = "VHTOLMLCCallBackClass";
// As a time-out this value makes run_blocking skip the clock test, so the call waits until it is
// done or fails.
constexpr uint32_t kNoTimeout = 0xFFFFFFFF;

// The fields the notices need, from either form of channel record.
struct Owner {
    uint8_t type = 0;
    // When zero, notify_closed tells neither the owner window nor the callback about a reset.
    uint32_t confirmed = 0;
    HWND owner = 0;
    HWND blocking = 0;
    HWND callback_window = 0;
    UINT notice = 0;
    uint32_t user = 0;
    // Kept as a token, not a pointer: CallBackWndProc turns it into a function address just before
    // the call.
    Token callback = 0;
};

// Copies the fields out so that the posting code need not care which record form it has. A slot
// without an open channel gives an Owner of zeros, for which no notice is posted. Type and
// confirmed are read through the stream form before the type is known, so both record forms must
// keep them in the same place.
Owner owner_of(Manager& m, int index, int slot) {
    Owner o;
    auto* c = m.channel<MlcStreamChannel>(index, slot);
    if (!c)
        return o;
    o.type = c->type;
    o.confirmed = c->confirmed;
    if (c->type == MlcStream) {
        o.owner = c->owner_window;
        o.blocking = c->blocking_window;
        o.callback_window = c->callback_window;
        o.notice = c->notice_message;
        o.user = c->user_value;
        o.callback = c->callback;
    } else {
        auto* mc = reinterpret_cast<MlcMessageChannel*>(c);
        o.owner = mc->owner_window;
        o.blocking = mc->blocking_window;
        o.callback_window = mc->callback_window;
        o.notice = mc->notice_message;
        o.user = mc->user_value;
        o.callback = mc->callback;
    }
    return o;
}

// Passing 0 ends the redirection. While a window is set here, deliver prefers it to the owner
// window and the callback window.
void set_blocking_window(Manager& m, int index, int slot, HWND hwnd) {
    auto* c = m.channel<MlcStreamChannel>(index, slot);
    if (!c)
        return;
    if (c->type == MlcStream)
        c->blocking_window = hwnd;
    else
        reinterpret_cast<MlcMessageChannel*>(c)->blocking_window = hwnd;
}

// Event in the low 16 bits, count in the high 16. The count is capped first because a larger one
// would lose its upper bits in the shift: 70000 is sent as 65535, while 512 travels as 0x0200 in
// the high word.
LPARAM notice_lparam(uint32_t event, uint32_t count) {
    return static_cast<LPARAM>((std::min<uint32_t>(count, 0xFFFF) << 16) | event);
}

// Posts to at most one window: the blocking call's, else the owner's, else the callback window. A
// callback window gets the record's address in place of the count. CallBackWndProc compares that
// address with the slot table to recognise a stale notice and looks up a message's length itself.
void deliver(Manager& m, int index, int slot, uint32_t event, uint32_t count) {
    const Owner o = owner_of(m, index, slot);
    const LPARAM lparam = notice_lparam(event, count);
    if (o.blocking && IsWindow(o.blocking))
        PostMessage(o.blocking, MlcNotifyMessage, o.user, lparam);
    else if (o.owner && IsWindow(o.owner))
        PostMessage(o.owner, o.notice, o.user, lparam);
    else if (o.callback_window && IsWindow(o.callback_window))
        PostMessage(o.callback_window, MlcCallbackMessage, event,
                    static_cast<LPARAM>(m.channel_table(index)[slot]));
}

// The callback windows of this process: which channel each was made for.
struct CallbackWindows {
    // Held only around map accesses. CallBackWndProc lets go of it before it waits for a port
    // mutex, so the two are never taken in opposite orders.
    std::mutex mutex;
    std::map<HWND, MlcChannelHandle> channel;
};
// Built on first use and shared by all threads of the process.
CallbackWindows& callback_windows() {
    static CallbackWindows windows;
    return windows;
}

// A blocking call in progress, reached from its window's words.
struct BlockingCall {
    // Port index in the high byte, host socket in the low byte: 0x0105 is socket 5 on port index
    // 1.
    MlcChannelHandle handle = 0;
    // Null for a write. A stream read moves it forward as bytes arrive, so it points at the next
    // free byte of the caller's buffer.
    uint8_t* read_to = nullptr;
    const uint8_t* write_from = nullptr;
    // Stream reads and writes keep the full requested length here, and run_blocking returns it
    // once everything has moved.
    int32_t capacity = 0;  // a message read's buffer size
    // Zero means done. A message read has no byte count to run down and uses 1 as "still waiting".
    int32_t remaining = 0; // bytes still to move
    int32_t received = 0;  // a message read: the length received
    bool message = false;
    bool error = false;
};

// Ties the window to the call through its extra bytes: the handle at 0, a token for the
// BlockingCall at 4, the bytes left at 8 and an error flag at 10. The BlockingCall lives on the
// caller's stack, so the window must be ended before the caller returns.
HWND make_blocking_window(Manager& m, BlockingCall& call) {
    WNDCLASS wc{};
    if (!GetClassInfo(m.module_instance(), kBlockingClass, &wc))
        return 0;
    const HWND hwnd = CreateWindow(kBlockingClass, "", WS_OVERLAPPED, 0, 0, 0, 0, 0, nullptr, m.module_instance(),
                                   nullptr);
    if (!hwnd)
        return 0;
    SetWindowWord(hwnd, 0, call.handle);
    SetWindowLong(hwnd, 4, static_cast<LONG>(qvr::kernel::token_for_pointer(&call)));
    SetWindowWord(hwnd, 8, static_cast<WORD>(std::min(call.remaining, 0xFFFF)));
    SetWindowWord(hwnd, 10, 0);
    return hwnd;
}

void end_blocking_window(HWND hwnd) {
    // Fetched before DestroyWindow, since the extra bytes go with the window.
    const Token token = static_cast<Token>(GetWindowLong(hwnd, 4));
    DestroyWindow(hwnd);
    qvr::kernel::release_token(token);
}

// Dispatches the call's window until it is done, the time-out passes or the
// channel goes. Meanwhile the call polls its own port (a poll elsewhere would
// find the port busy and pass it over) and lets go of the port between
// empty polls, so neither it nor the host's polling starves the other.
int32_t run_blocking(Manager& m, int index, HWND hwnd, BlockingCall& call, uint32_t timeout_ms) {
    const uint32_t start = qvr::kernel::get_tick_count();
    bool timed_out = false;
    for (;;) {
        MSG msg;
        // The data moves here: P1284WndProc runs inside DispatchMessage, on this thread and with
        // the port already held. The filter on hwnd leaves the thread's other windows undisturbed
        // until the call returns.
        while (PeekMessage(&msg, hwnd, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
        // Tested before the clock, so a call that finishes in its last pass succeeds. Even a
        // time-out of 0 gets one round of dispatching first, which takes what can be moved at
        // once.
        if (call.remaining == 0 || call.error)
            break;
        if (timeout_ms != kNoTimeout && qvr::kernel::get_tick_count() - start >= timeout_ms) {
            timed_out = true;
            break;
        }
        // The channel can vanish while the port is let go or when a packet closes it. The flag
        // makes the next pass leave the loop through the test above.
        if (m.slot_of(call.handle, nullptr) < 0) {
            call.error = true;
            continue;
        }
        // The port is given up only after an empty poll. After a handled packet the loop goes
        // straight back to dispatch the notice that packet may have posted.
        if (m.read_packet(index) == ReadOutcome::Nothing) {
            m.unlock_port(index);
            qvr::kernel::sleep_ms(1);
            m.lock_port(index);
        }
    }
    // The slot is looked up again because the channel may be gone. Its window field is cleared
    // before the window is destroyed, so later notices go to the owner again.
    if (const int slot = m.slot_of(call.handle, nullptr); slot >= 0)
        set_blocking_window(m, index, slot, 0);
    end_blocking_window(hwnd);
    // Completion outranks an error seen in the same pass. On a time-out the result is the error
    // code alone, without the bytes already moved.
    if (call.remaining == 0)
        return call.message ? call.received : call.capacity;
    if (call.error)
        return MlcErrorPortIo;
    return timed_out ? MlcErrorTimeout : MlcErrorPortIo;
}

} // namespace

namespace qvr::mlc {

void Manager::notify_data(int index, int slot) {
    auto* c = channel<MlcStreamChannel>(index, slot);
    // One notice per has_read: it is cleared before posting, so further data stays silent until it
    // is set again. This keeps a slow owner's queue from filling with data notices.
    if (!c || !c->has_read)
        return;
    c->has_read = 0;
    deliver(*this, index, slot, MlcEventData, c->waiting);
}

void Manager::notify_credit(int index, int slot) {
    // Message channels get no credit notice, so CallBackWndProc can treat every notice to a
    // message callback as news of a message.
    if (channel_type(index, slot) == MlcStream)
        deliver(*this, index, slot, MlcEventCredit, 0);
}

void Manager::notify_message(int index, int slot, uint16_t length) {
    deliver(*this, index, slot, MlcEventMessage, length);
}

// A waiting blocking call is told of every close. The owner or callback hears of it only when a
// reset closed a confirmed channel. The fields are copied out first, and nothing posted here
// refers to the record.
void Manager::notify_closed(int index, int slot, bool by_reset) {
    const Owner o = owner_of(*this, index, slot);
    if (o.blocking && IsWindow(o.blocking))
        PostMessage(o.blocking, MlcNotifyMessage, o.user, MlcEventClosed);
    // The callback form carries the port in the message number and the callback token in lparam,
    // because the record may be freed before the window handles it. For port index 2 the message
    // is MlcCallbackCloseMessage + 2.
    if (by_reset && o.confirmed) {
        if (o.owner && IsWindow(o.owner))
            PostMessage(o.owner, o.notice, o.user, MlcEventClosed);
        else if (o.callback && o.callback_window && IsWindow(o.callback_window))
            PostMessage(o.callback_window, MlcCallbackCloseMessage + index, o.user, static_cast<LPARAM>(o.callback));
    }
    // Posted last: the window must handle the close notice above before WM_CLOSE destroys it.
    if (o.callback_window && IsWindow(o.callback_window))
        PostMessage(o.callback_window, WM_CLOSE, 0, 0);
}

// The window belongs to the calling thread, so callbacks run only while that thread dispatches
// messages. The class is registered at the first need in the process.
HWND Manager::make_callback_window(int index, MlcChannelHandle handle) {
    WNDCLASS wc{};
    if (!GetClassInfo(m_instance, kCallbackClass, &wc)) {
        wc = WNDCLASS{};
        wc.style = CS_GLOBALCLASS;
        wc.lpfnWndProc = CallBackWndProc;
        wc.hInstance = m_instance;
        wc.lpszClassName = kCallbackClass;
        if (!RegisterClass(&wc))
            return 0;
    }
    const HWND hwnd = CreateWindow(kCallbackClass, "", WS_OVERLAPPED, 0, 0, 0, 0, 0, nullptr, m_instance, nullptr);
    if (hwnd) {
        // The map keeps the handle instead of a slot number, so each notice can check through
        // slot_of that the channel is still open.
        std::lock_guard guard(callback_windows().mutex);
        callback_windows().channel[hwnd] = handle;
    }
    (void)index;
    return hwnd;
}

// Called with the port held and a slot that has an open channel; the record is used without a null
// test. It returns at once when the request can be met in full and otherwise waits on a hidden
// window. A stream read of 512 bytes with 600 waiting is immediate; with 200 waiting it takes
// those first and waits for 312 more.
int32_t blocking_read(Manager& m, int index, int slot, uint8_t* buffer, int32_t length, uint32_t timeout_ms,
                      bool* emptied) {
    auto* c = m.channel<MlcStreamChannel>(index, slot);
    BlockingCall call;
    call.handle = static_cast<MlcChannelHandle>(index << 8 | c->host_socket);
    call.message = c->type == MlcMessage;
    if (!call.message) {
        if (!(c->flags & 1))
            return MlcErrorNoRing;
        if (c->waiting >= length)
            return read_now(m, index, slot, buffer, length, emptied);
    } else if (reinterpret_cast<MlcMessageChannel*>(c)->next >= 0) {
        return read_now(m, index, slot, buffer, length, emptied);
    }
    call.read_to = buffer;
    call.capacity = length;
    call.remaining = call.message ? 1 : length;
    const HWND hwnd = make_blocking_window(m, call);
    if (!hwnd)
        return MlcErrorWindow;
    set_blocking_window(m, index, slot, hwnd);
    // Data already in the ring may bring no new notice, so the call posts the first one itself. A
    // message read needs none: with nothing queued it can only wait for the next arrival.
    if (!call.message)
        PostMessage(hwnd, MlcNotifyMessage, 0, MlcEventData);
    return run_blocking(m, index, hwnd, call, timeout_ms);
}

int32_t blocking_write(Manager& m, int index, int slot, const uint8_t* data, int32_t length, uint32_t timeout_ms) {
    auto* c = m.channel<MlcStreamChannel>(index, slot);
    // A message write never waits. It is sent now, or refused with MlcErrorCannotSendNow when
    // there is no credit or other messages are queued.
    if (c->type == MlcMessage) {
        if (const int32_t r = prepare_message_write(m, index, slot, length); r < 0)
            return r;
        auto* mc = m.channel<MlcMessageChannel>(index, slot);
        if (mc->send_credit == 0 || mc->queue_first)
            return MlcErrorCannotSendNow;
        return write_now(m, index, slot, data, length);
    }
    BlockingCall call;
    call.handle = static_cast<MlcChannelHandle>(index << 8 | c->host_socket);
    call.write_from = data;
    call.capacity = length;
    call.remaining = length;
    const HWND hwnd = make_blocking_window(m, call);
    if (!hwnd)
        return MlcErrorWindow;
    set_blocking_window(m, index, slot, hwnd);
    // Starts the first write with whatever credit is at hand. After that, credit notices from the
    // engine drive the call.
    PostMessage(hwnd, MlcNotifyMessage, 0, MlcEventCredit);
    return run_blocking(m, index, hwnd, call, timeout_ms);
}

// Without a live host window the message is dropped, and the caller is not told.
void Manager::post_host(UINT message, WPARAM wparam, LPARAM lparam) {
    const HWND host = global().host_window;
    if (host && IsWindow(host))
        PostMessage(host, message, wparam, lparam);
}

// The state is recorded and posted under one global lock, so processes changing it at the same
// time cannot leave the record and the host's last message in disagreement. State 0 is stored as 0
// but posted as MlcPollStop.
void Manager::set_poll_state(int16_t state, uint32_t interval) {
    GlobalLock lock(*this);
    global().poll_state = state;
    post_host(MlcPollControlMessage, state ? static_cast<WPARAM>(state) : static_cast<WPARAM>(MlcPollStop),
              static_cast<LPARAM>(interval));
}

void Manager::close_host_when_idle() {
    // The count is read and the close posted under the same lock, so no process can count a new
    // channel in between.
    GlobalLock lock(*this);
    if (global().channels_open != 0)
        return;
    post_host(WM_CLOSE, 0, 0);
    global().poll_state = 0;
}

void Manager::wake_host() {
    GlobalLock lock(*this);
    if (processes().wake_posted)
        return;
    const HWND host = global().host_window;
    // Marked only when the post succeeded, so a failed one can be tried again by the next read.
    // MLCPollChannels clears the mark when called from the timer, and MLCSetup when a new host
    // registers.
    if (host && IsWindow(host) && PostMessage(host, WM_TIMER, 0, 0))
        processes().wake_posted = 1;
}

} // namespace qvr::mlc

extern "C" {

// Carries out the transfers of a blocking call. Each notice moves as much as is possible now and
// updates the BlockingCall, whose remaining and error fields run_blocking tests after dispatching.
LRESULT P1284WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) {
        DestroyWindow(hwnd);
        return 0;
    }
    if (message != MlcNotifyMessage)
        return DefWindowProc(hwnd, message, wparam, lparam);
    auto* call = qvr::kernel::token_pointer<BlockingCall>(static_cast<Token>(GetWindowLong(hwnd, 4)));
    Manager* m = Manager::instance();
    if (!call || !m)
        return 0;
    const int index = call->handle >> 8;
    // Nested when run_blocking dispatches, as that thread already holds the port. The unlock at
    // the end must therefore match this lock exactly.
    m->lock_port(index);
    const int slot = m->slot_of(call->handle, nullptr);
    const uint32_t event = static_cast<uint32_t>(lparam) & 0xFFFF;
    if (slot < 0 || event == MlcEventClosed) {
        call->error = true;
    } else if (event == MlcEventData && call->read_to && !call->message) {
        const int32_t n = read_now(*m, index, slot, call->read_to, call->remaining, nullptr);
        if (n < 0) {
            call->error = true;
        } else {
            // With 1000 bytes wanted and 300 in the ring, the pointer moves on by 300 and 700
            // remain for the next data notice. A result of 0 changes nothing, and the call keeps
            // waiting.
            call->read_to += n;
            call->remaining -= n;
        }
    } else if (event == MlcEventMessage && call->message) {
        // A message is taken whole, so any positive length completes the call. MlcErrorNoMessage
        // means there was nothing to take, and the call waits on.
        const int32_t n = read_now(*m, index, slot, call->read_to, call->capacity, nullptr);
        if (n > 0) {
            call->received = n;
            call->remaining = 0;
        } else if (n != MlcErrorNoMessage) {
            call->error = true;
        }
    } else if (event == MlcEventCredit && call->write_from) {
        const int32_t n = write_now(*m, index, slot, call->write_from, call->remaining);
        if (n < 0) {
            call->error = true;
        } else {
            call->write_from += n;
            call->remaining -= n;
            // The record is looked up again after the write. Another round is posted only when
            // this one moved bytes and credit is left; without the n > 0 test, a write that makes
            // no progress would keep posting to itself.
            auto* c = m->channel<MlcStreamChannel>(index, slot);
            if (call->remaining > 0 && n > 0 && c && c->send_credit > 0)
                PostMessage(hwnd, MlcNotifyMessage, wparam, MlcEventCredit);
        }
    }
    SetWindowWord(hwnd, 8, static_cast<WORD>(std::min(call->message ? call->received : call->remaining, 0xFFFF)));
    SetWindowWord(hwnd, 10, call->error ? 1 : 0);
    m->unlock_port(index);
    return 0;
}

LRESULT CallBackWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) {
        {
            // The entry goes before the window does, since the system may give the same window
            // handle to a later window.
            std::lock_guard guard(callback_windows().mutex);
            callback_windows().channel.erase(hwnd);
        }
        DestroyWindow(hwnd);
        return 0;
    }
    // Handled from the message alone: port from the number, user value in wparam, callback token
    // in lparam. The record may already be freed, so neither the port nor the map is consulted.
    if (message >= MlcCallbackCloseMessage && message < MlcCallbackCloseMessage + kPorts) {
        if (auto* callback = qvr::kernel::token_pointer<void(uint32_t, uint32_t, uint32_t, uint32_t)>(
                static_cast<Token>(lparam)))
            callback(message - MlcCallbackCloseMessage, MlcEventClosed, wparam, 0);
        return 0;
    }
    if (message != MlcCallbackMessage)
        return DefWindowProc(hwnd, message, wparam, lparam);
    Manager* m = Manager::instance();
    MlcChannelHandle handle = 0;
    {
        std::lock_guard guard(callback_windows().mutex);
        auto found = callback_windows().channel.find(hwnd);
        if (found == callback_windows().channel.end() || !m)
            return 0;
        handle = found->second;
    }
    // The notice names the record it was posted for; when the channel has
    // gone meanwhile (a reset freed it) or another took its slot, the
    // notice is stale and dropped, and nothing of the record is read.
    const int index = handle >> 8;
    MlcCallback callback = nullptr;
    uint32_t user = 0;
    uint32_t next_length = 0;
    bool stream = true;
    m->lock_port(index);
    const int slot = m->slot_of(handle, nullptr);
    // Both tests are needed: the handle must still name an open channel, and its record must be
    // the one the notice was posted for. The callback_window tests below also reject a record now
    // tied to a different window.
    if (slot >= 0 && m->channel_table(index)[slot] == static_cast<uint32_t>(lparam)) {
        auto* c = m->channel<MlcStreamChannel>(index, slot);
        if (c->type == MlcStream && c->callback_window == hwnd) {
            callback = qvr::kernel::token_pointer<void(uint32_t, uint32_t, uint32_t, uint32_t)>(c->callback);
            user = c->user_value;
        } else if (c->type == MlcMessage) {
            auto* mc = reinterpret_cast<MlcMessageChannel*>(c);
            if (mc->callback_window == hwnd) {
                callback = qvr::kernel::token_pointer<void(uint32_t, uint32_t, uint32_t, uint32_t)>(mc->callback);
                user = mc->user_value;
                stream = false;
                // Taken at delivery time, so the callback learns the length of the message that is
                // next now.
                next_length = mc->next >= 0 ? mc->length[mc->next] : 0;
            }
        }
    }
    // Released before the callback runs, so client code does not hold up other users of the port,
    // however long it takes.
    m->unlock_port(index);
    // A message callback is skipped when its message has already been taken, as there would be no
    // length to report.
    if (callback && (stream || next_length > 0))
        callback(static_cast<uint32_t>(index), wparam, user, stream ? 0 : next_length);
    return 0;
}

// Returns 1 when host_window becomes the registered host, 0 when a live host is already registered
// or the class cannot be registered.
int32_t MLCSetup(uint32_t host_window) {
    Manager* m = Manager::instance();
    if (!m)
        return 0;
    GlobalLock lock(*m);
    // A registration whose window died with its host is no registration.
    if (m->global().setup && m->global().host_window != 0 && IsWindow(m->global().host_window))
        return 0;
    WNDCLASS wc{};
    if (!GetClassInfo(m->module_instance(), kBlockingClass, &wc)) {
        wc = WNDCLASS{};
        wc.style = CS_GLOBALCLASS;
        wc.lpfnWndProc = P1284WndProc;
        // Room for the layout make_blocking_window writes: the last word starts at byte 10 and
        // ends at 12.
        wc.cbWndExtra = 12;
        wc.hInstance = m->module_instance();
        wc.lpszClassName = kBlockingClass;
        if (!RegisterClass(&wc))
            return 0;
    }
    m->global().host_window = host_window;
    m->global().setup = 1;
    m->processes().wake_posted = 0;
    // A host taking over from one that died starts with the poll state of
    // its own: busy while channels are open, so its timer runs.
    m->global().poll_state = 0;
    // Must follow the change of host_window, since set_poll_state posts to the window recorded
    // there. It takes the global lock a second time on this thread.
    if (m->global().channels_open > 0)
        m->set_poll_state(MlcPollBusy, m->settings().max_poll_ms);
    return 1;
}

void MLCCleanup(void) {
    Manager* m = Manager::instance();
    if (!m)
        return;
    GlobalLock lock(*m);
    // Without a registration nothing is touched, so a repeated call does no harm.
    if (!m->global().setup)
        return;
    UnregisterClass(kBlockingClass, m->module_instance());
    UnregisterClass(kCallbackClass, m->module_instance());
    m->global().host_window = 0;
    m->global().setup = 0;
    m->global().poll_state = 0;
}

// Returns 0 when at least one polled port had nothing to read, otherwise 1, also when no port
// could be polled.
int32_t MLCPollChannels(int32_t from_timer) {
    Manager* m = Manager::instance();
    if (!m)
        return 1;
    if (from_timer) {
        GlobalLock lock(*m);
        // Cleared before the ports are read, so a ring emptied during this poll can queue a fresh
        // wake-up.
        m->processes().wake_posted = 0;
    }
    bool active = false;
    bool idle = false;
    for (int index = 0; index < kPorts; ++index) {
        // A port held elsewhere is passed over, not waited for, so one long operation does not
        // stall polling of the others.
        if (!m->try_lock_port(index))
            continue;
        MlcPort& p = m->port(index);
        if (p.link_up && p.channel_table && p.channels_open) {
            m->credit_check(index);
            // credit_check can bring the link down, so link_up is tested again before reading.
            const ReadOutcome r = p.link_up ? m->read_packet(index) : ReadOutcome::Error;
            if (r == ReadOutcome::Handled || r == ReadOutcome::Refused) {
                active = true;
            } else if (r == ReadOutcome::Nothing) {
                idle = true;
                if (!from_timer)
                    p.idle_polls = 0;
                else if (p.idle_polls > m->settings().ping_interval) {
                    // An idle link whose owners died would be kept up (and
                    // the host with it) until the next open: give it back.
                    m->drop_dead_owners(index);
                    // drop_dead_owners may have closed the port; the ping is sent only if a link
                    // handle is left.
                    if (p.link_handle)
                        m->ping_port(index);
                }
            }
        }
        // Taken and cleared while the port is held, acted on after the release, because
        // close_host_when_idle must run with no port mutex held.
        const bool close_host = m->close_host_pending();
        m->close_host_pending() = false;
        m->unlock_port(index);
        if (close_host)
            m->close_host_when_idle();
    }
    if (!active && !idle)
        return 1;
    GlobalLock lock(*m);
    const HWND host = m->global().host_window;
    const bool host_alive = host && IsWindow(host);
    // Idle outranks active: if one port handled a packet and another was empty, the host is set to
    // idle. It is posted to only when the state changes, so steady polling adds no messages.
    if (idle) {
        if (m->global().poll_state == MlcPollBusy && host_alive) {
            PostMessage(host, MlcPollControlMessage, MlcPollIdle, static_cast<LPARAM>(m->settings().min_poll_ms));
            m->global().poll_state = MlcPollIdle;
        }
        return 0;
    }
    if (m->global().poll_state == MlcPollIdle && host_alive) {
        PostMessage(host, MlcPollControlMessage, MlcPollBusy, static_cast<LPARAM>(m->settings().max_poll_ms));
        m->global().poll_state = MlcPollBusy;
    }
    return 1;
}

uint32_t GetHportVal(uint8_t port) {
    Manager* m = Manager::instance();
    if (!m || port > 2)
        return 0;
    return m->port(port).link_handle;
}

int32_t RetrieveData(uint8_t port, uint8_t* buffer, int32_t* length) {
    Manager* m = Manager::instance();
    // Only port indexes 0 to 2 exist. A bad port and a missing manager give the same result, 3.
    if (!m || port > 2)
        return 3;
    PortLock lock(*m, port);
    return m->retrieve_data(port, buffer, length);
}

// Asks the printer for its device ID now instead of using the cached one. Returns 0 when
// device_id_lists finds the value, -7 when it does not, and MlcErrorPortIo when no usable ID was
// read.
int32_t MLCCompareDevID(uint8_t port, const char* key1, const char* key2, const char* value) {
    if (port > 2)
        return MlcErrorBadPort;
    Manager* m = Manager::instance();
    if (!m || !key1 || !key2 || !value)
        return MlcErrorPortIo;
    uint8_t id[kDeviceIdBytes] = {};
    int32_t got = kDeviceIdBytes;
    bool read = false;
    {
        PortLock lock(*m, port);
        MlcPort& p = m->port(port);
        int32_t link = static_cast<int32_t>(p.link_handle);
        // An open link is borrowed; a closed port is opened just for this query. Only a handle
        // opened here is closed again, otherwise the running link would lose its port.
        const bool opened_here = link == 0;
        if (opened_here)
            link = m->link().open(port_name(port), -1);
        if (link > 0) {
            read = m->link().escape(link, ESC1284_DEVICE_ID, &got, id) != 0;
            if (opened_here)
                m->link().close(link);
        }
    }
    if (!read)
        return MlcErrorPortIo;
    // Keeps the reported length inside the buffer before it is used as a bound.
    got = std::clamp<int32_t>(got, 0, kDeviceIdBytes);
    // The ID begins with its own length, high byte first: 0x01 0x03 is 259.
    const int32_t field = id[0] << 8 | id[1];
    if (got < 3 || field < got)
        return MlcErrorPortIo;
    // The text starts after the two length bytes. With 259 bytes read and a length field of 300,
    // end is 259 and the text has 257 characters.
    const int32_t end = std::min(got, field);
    const std::string_view text(reinterpret_cast<const char*>(id) + 2, static_cast<size_t>(end - 2));
    return device_id_lists(text, key1, key2, value) ? 0 : -7;
}

void MLCRedirect(uint8_t, int32_t) {}

} // extern "C"
