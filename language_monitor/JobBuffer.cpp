/*
 * Carries a print job's bytes from a writer thread to a reader thread through numbered memory
 * blocks, and serves as a one-block output buffer. append fills the write block and makes or takes
 * over further ones; get_byte and copy_through consume the read block and free it, keep it behind
 * a mark, or hand its memory to a waiting writer. m_lock guards the block state, while the events
 * and the reader mutex let each side sleep without it. init must run before data moves,
 * create_sync_objects before either side has to wait, and reader_started and reader_ended bracket
 * the reader's work.
 */
#include "language_monitor/JobBuffer.h"

#include "language_monitor/MonitorMessages.h"
#include "platform/kernel/Kernel.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace qvr::monitor {
namespace {

constexpr int kIdRetry = 4;

// Statuses of getting a next write block, and of stepping the reader.
enum : int {
    kBlockOk = 0,
    kNoBlockNoRoom = 1, // nothing to allocate or recycle now
    kNoBlockHanded = 2, // woken without a block
    kTooManyBlocks = 3, // a replay needs more blocks than the ring holds
    kBlockTooSmall = 4,
};

// Block numbers count up from 0 for the whole job, so the largest 64-bit value cannot be confused
// with a real block.
constexpr uint64_t kNoBlock = UINT64_MAX;

// An empty block: the read and write positions both stand at the start, and the end is one past
// the last byte.
JobBufferBlock block_of(uint8_t* memory, uint32_t size) { return {size, memory, memory, memory, memory + size}; }

} // namespace

JobBuffer::~JobBuffer() {
    free_blocks();
    close_sync_objects();
}

// The product is taken in 64 bits: 2 blocks of 2,147,483,648 bytes would multiply to 0 in 32 bits
// and pass the limit.
bool JobBuffer::may_allocate(uint32_t count, uint32_t size) {
    return count <= kMaxBlocks && uint64_t{count} * size <= kMaxBytes;
}

// Takes m_lock and then calls free_blocks, which takes it again, so the lock has to be re-entrant.
// If the allocation fails, block 0 keeps a null start, which append, get_byte and put_byte answer
// with a failure.
bool JobBuffer::init(uint32_t size, WriteFunction write) {
    Lock lock(m_lock);
    free_blocks();
    m_growable = size == 0;
    if (size == 0)
        size = kFirstBlockSize;
    // free_blocks and the reader release blocks with std::free, so block memory has to come from
    // the C allocator.
    auto* memory = static_cast<uint8_t*>(std::calloc(size, 1));
    if (!memory)
        return false;
    reset(memory, size);
    m_write = std::move(write);
    return true;
}

bool JobBuffer::reinit(uint32_t size) {
    Lock lock(m_lock);
    WriteFunction write = std::move(m_write);
    return init(size, std::move(write));
}

// Overwrites every descriptor without freeing its memory, so free_blocks has to run first, as init
// does. The events, the mutex and the write function are not touched.
void JobBuffer::reset(uint8_t* memory, uint32_t size) {
    m_block_count = 1;
    m_read_block = m_write_block = 0;
    m_block_size = size;
    m_hold = false;
    m_mark_position = nullptr;
    m_mark_block = 0;
    m_copy_waiting = false;
    m_copy_left = 0;
    m_size_wanted = 0;
    m_handed_block = kNoBlock;
    m_waits_for_descriptor = false;
    m_threshold = 0;
    m_blocks.fill({});
    m_blocks[0] = block_of(memory, size);
}

void JobBuffer::free_blocks() {
    Lock lock(m_lock);
    for (auto& block : m_blocks) {
        std::free(block.start);
        block = {};
    }
    m_block_count = 0;
    m_read_block = m_write_block = 0;
    m_mark_position = nullptr;
}

// All or nothing: one failed creation closes whatever was made. Existing objects are closed first,
// so no thread may be waiting on them.
bool JobBuffer::create_sync_objects() {
    close_sync_objects();
    using kernel::InitialState;
    using kernel::Reset;
    auto event = [](Reset reset) {
        auto made = kernel::create_event("", reset, InitialState::Clear);
        return made ? made->handle : kernel::kNullHandle;
    };
    m_data_event = event(Reset::Auto);
    // Cancel and end are manual-reset because they are lasting states: once set, every later wait
    // by either side must see them. The auto-reset events are single hand-overs, used up by the
    // wait they wake.
    m_cancel_event = event(Reset::Manual);
    m_acknowledge_event = event(Reset::Auto);
    m_end_event = event(Reset::Manual);
    m_space_event = event(Reset::Auto);
    m_copy_event = event(Reset::Auto);
    auto reader = kernel::create_mutex("", kernel::InitialOwner::No);
    m_reader_mutex = reader ? reader->handle : kernel::kNullHandle;
    if (m_data_event && m_cancel_event && m_acknowledge_event && m_end_event && m_space_event && m_copy_event &&
        m_reader_mutex)
        return true;
    close_sync_objects();
    return false;
}

void JobBuffer::close_sync_objects() {
    for (kernel::Handle* h : {&m_data_event, &m_cancel_event, &m_acknowledge_event, &m_end_event, &m_space_event,
                              &m_copy_event, &m_reader_mutex}) {
        if (*h)
            (void)kernel::close_handle(*h);
        *h = kernel::kNullHandle;
    }
}

// The reader owns this mutex whenever it runs and gives it up only inside underflow or at its end.
// append relies on that to tell a waiting reader from a busy one.
void JobBuffer::reader_started() {
    if (m_reader_mutex)
        (void)kernel::wait_for_single(m_reader_mutex, kernel::kInfinite);
}

// Lets go of a writer in either of its waits on the reader: for the acknowledgement at the end of
// append, or for space.
void JobBuffer::reader_ended() {
    if (m_reader_mutex)
        (void)kernel::release_mutex(m_reader_mutex);
    if (m_acknowledge_event)
        (void)kernel::set_event(m_acknowledge_event);
    release_writer();
}

// The size is not applied here: append takes it over once, when it next needs a further block, and
// clears it. Blocks already made keep their size.
void JobBuffer::set_threshold(uint32_t size) {
    Lock lock(m_lock);
    m_threshold = size;
}

void JobBuffer::release_writer() {
    if (m_space_event)
        (void)kernel::set_event(m_space_event);
}

void JobBuffer::set_end() {
    if (m_end_event)
        (void)kernel::set_event(m_end_event);
}

void JobBuffer::set_cancel() {
    if (m_cancel_event)
        (void)kernel::set_event(m_cancel_event);
}

// Returns on a cancel as well as on the end, so a caller cannot take the return as proof that the
// job is complete.
void JobBuffer::wait_end() {
    if (!m_end_event || !m_cancel_event)
        return;
    const kernel::Handle waits[] = {m_end_event, m_cancel_event};
    (void)kernel::wait_for_multiple(waits, kernel::kInfinite);
}

// Enter with m_lock held exactly once, since a single unlock must really free it for the other
// side. It is held again on return, but block state read before the call may have changed. The
// index is set only when the result is true; a missing handle fails without waiting.
bool JobBuffer::wait_for(std::initializer_list<kernel::Handle> handles, Lock& lock, size_t& index) {
    for (kernel::Handle h : handles)
        if (!h)
            return false;
    lock.unlock();
    auto woke = kernel::wait_for_multiple(std::span(handles.begin(), handles.size()), kernel::kInfinite);
    lock.lock();
    if (!woke)
        return false;
    index = woke->index;
    return true;
}

// ---- writer ----

bool JobBuffer::append(std::span<const uint8_t> bytes, uint32_t& written) {
    Lock lock(m_lock);
    written = static_cast<uint32_t>(bytes.size());
    const uint8_t* from = bytes.data();
    size_t left = bytes.size();
    const auto copy_into_write_block = [&] {
        JobBufferBlock& b = block(m_write_block);
        const size_t n = std::min<size_t>(left, static_cast<size_t>(b.end - b.write));
        if (n > 0)
            std::memcpy(b.write, from, n);
        b.write += n;
        from += n;
        left -= n;
    };
    if (!block(m_write_block).start) {
        written = 0;
        return false;
    }
    copy_into_write_block();
    while (left > 0) {
        // The writer is about to wait: a reader waiting for what has been
        // written so far must get it first, or neither would go on.
        wake_copy_if_there();
        // A full write block may be just what the reader sleeps for, and only its progress brings
        // the release or the memory awaited below.
        wake_waiting_reader();
        if (m_write_block == 0) {
            // Block 0 holds the job's header: more blocks come once the
            // parser has read it (and set the band size) or has gone past it.
            size_t woke = 0;
            if (!wait_for({m_space_event, m_cancel_event}, lock, woke) || woke == 1) {
                written = 0;
                return false;
            }
            // Without a size from the parser, blocks after the first grow to the default; a size
            // given to init that differs from the first-block size is kept.
            if (m_block_size == kFirstBlockSize && m_threshold == 0)
                m_block_size = kDefaultBlockSize;
        }
        if (m_threshold) {
            m_block_size = m_threshold;
            m_threshold = 0;
        }
        const int status = next_write_block(lock);
        if (status == kNoBlockNoRoom && retry_after_box(lock))
            continue;
        if (status != kBlockOk) {
            fail_append(status, lock);
            written = 0;
            return false;
        }
        // The number moves on only once the new block's memory is in its descriptor, so the reader
        // never finds the write block without memory.
        ++m_write_block;
        copy_into_write_block();
    }
    wake_copy_if_there();

    // Wake a reader that waits for data, and let it run before returning.
    if (!m_reader_mutex)
        return true;
    // The time-out must be zero: m_lock is held here, and a running reader, which owns the mutex,
    // may need m_lock to go on. A time-out therefore means that the reader is busy and needs no
    // wake.
    auto taken = kernel::wait_for_single(m_reader_mutex, 0);
    if (!taken || taken->status == kernel::WaitStatus::TimedOut)
        return true;
    // Owning the mutex does not prove that a reader waits, since it may not have started or may
    // have ended. The flag decides, and it cannot be cleared meanwhile because underflow clears it
    // only after taking the mutex back.
    const bool waiting = m_reader_waiting.load();
    lock.unlock();
    if (waiting)
        (void)kernel::set_event(m_data_event);
    (void)kernel::release_mutex(m_reader_mutex);
    // The reader acknowledges after it has the mutex again, so the next append finds it running.
    if (waiting)
        (void)kernel::wait_for_single(m_acknowledge_event, kernel::kInfinite);
    return true;
}

// Paces the retries: an answer quicker than kRetryPaceMs waits out the remainder on the cancel
// event. Only a time-out there means retry; a cancel gives false, and append then fails. The tick
// difference is unsigned, so it stays right across a wrap of the clock.
bool JobBuffer::retry_after_box(Lock& lock) {
    const uint32_t shown = kernel::get_tick_count();
    if (show(kMessageOutOfMemoryRetry, kStyleRetryCancel) != kIdRetry)
        return false;
    const uint32_t spent = kernel::get_tick_count() - shown;
    if (spent >= kRetryPaceMs || !m_cancel_event)
        return true;
    lock.unlock();
    auto woke = kernel::wait_for_single(m_cancel_event, kRetryPaceMs - spent);
    lock.lock();
    return woke && woke->status == kernel::WaitStatus::TimedOut;
}

// Turns a status into its box and, for two of them, a cancel that also stops the reader.
// kNoBlockHanded, the result of a cancelled wait, adds no box.
bool JobBuffer::fail_append(int status, Lock&) {
    switch (status) {
    case kNoBlockNoRoom:
        set_cancel(); // the user chose Cancel
        break;
    case kTooManyBlocks:
        show(kMessageJobTooLarge, kStyleStopOk);
        set_cancel();
        break;
    case kBlockTooSmall:
        show(kMessageOutOfMemory, kStyleStopOk);
        break;
    default:
        break;
    }
    return false;
}

// Tries a fresh allocation first, then asks the reader for a used block. The caller advances
// m_write_block on success only.
int JobBuffer::next_write_block(Lock& lock) {
    const uint64_t next_number = m_write_block + 1;
    // The blocks held at once run from the mark (a replay reads them again),
    // else from the reader, to the next block: their descriptors must not meet.
    const uint64_t oldest = m_mark_position ? std::min(m_mark_block, m_read_block) : m_read_block;
    // With the mark in block 2, the reader in 5 and the writer in 9, the next block is 10 and the
    // span 10 - 2 = 8, which must be below kMaxBlocks. The inner minimum keeps the unsigned
    // subtraction from wrapping.
    const bool descriptor_free = next_number - std::min(oldest, next_number) < kMaxBlocks;
    JobBufferBlock& next = block(next_number);
    if (descriptor_free && may_allocate(m_block_count, m_block_size)) {
        if (auto* memory = static_cast<uint8_t*>(std::calloc(m_block_size, 1))) {
            // Drops a release left over from earlier, which would otherwise end a later wait for a
            // handed block too soon.
            if (m_space_event)
                (void)kernel::reset_event(m_space_event);
            ++m_block_count;
            next = block_of(memory, m_block_size);
            return kBlockOk;
        }
    }
    if (!descriptor_free && m_mark_position && m_read_block >= m_write_block)
        return kTooManyBlocks; // the reader waits at the writer's block: nothing will be freed
    // Waiting would hang both sides: a reader already on the next block has none to hand over, and
    // one inside copy_through sleeps on the copy event, not the data event.
    if (m_read_block == next_number || m_copy_waiting)
        return kNoBlockNoRoom;
    // Wait for the reader to hand over a block it has consumed (behind a
    // mark: until the replay is over, or it finds the ring too small).
    m_waits_for_descriptor = !descriptor_free;
    // A non-zero size is the request itself. read_block_stepped looks for it when a block is used
    // up and sets it to 0 only when it hands over one large enough.
    m_size_wanted = m_block_size;
    m_handed_block = kNoBlock;
    wake_waiting_reader();
    size_t woke = 0;
    // A cancel first: the reader that gives up also lets a waiting writer go.
    if (!wait_for({m_cancel_event, m_space_event}, lock, woke) || woke == 0) {
        m_size_wanted = 0;
        return kNoBlockHanded;
    }
    // The reader woke the writer but left the request standing, which is its refusal.
    if (m_size_wanted > 0) {
        m_size_wanted = 0;
        return kBlockTooSmall;
    }
    if (m_handed_block == kNoBlock)
        return kNoBlockHanded;
    // The handed block may be the next block's own descriptor (a full ring).
    JobBufferBlock& handed = block(m_handed_block);
    // The memory is moved, not added, so m_block_count stays as it is. The positions start afresh,
    // and the block keeps its real size, which may exceed the size asked for.
    const JobBufferBlock memory = block_of(handed.start, handed.size);
    handed = {};
    next = memory;
    m_handed_block = kNoBlock;
    return kBlockOk;
}

void JobBuffer::wake_waiting_reader() {
    if (m_reader_waiting && m_data_event)
        (void)kernel::set_event(m_data_event);
}

void JobBuffer::wake_copy_if_there() {
    if (m_copy_waiting && copy_data_there()) {
        // Cleared under m_lock along with the signal, so one wait of the copy gets one wake.
        m_copy_waiting = false;
        (void)kernel::set_event(m_copy_event);
    }
}

// With 1,000 bytes left to copy and 300 to the block's end, the part is 300; with 100 left it is
// 100.
uint32_t JobBuffer::copy_part_in_read_block() const {
    const JobBufferBlock& b = block(m_read_block);
    return std::min<uint32_t>(m_copy_left, static_cast<uint32_t>(b.end - b.read));
}

bool JobBuffer::copy_data_there() const {
    if (m_write_block != m_read_block)
        return m_write_block > m_read_block; // past the read block, or not yet come to it
    // An all-read block of the writer's has none of the copy: it waits for the next block.
    const uint32_t part = copy_part_in_read_block();
    // In a shared block the whole part must have been written. If 300 bytes remain in the block
    // and 1,000 are wanted, this becomes true only when the writer has filled the block.
    return part > 0 && block(m_read_block).write >= block(m_read_block).read + part;
}

// ---- reader ----

JobBufferBlock* JobBuffer::read_block_stepped() {
    for (;;) {
        JobBufferBlock& b = block(m_read_block);
        if (!b.start || b.read != b.end)
            return &b;
        const uint64_t r = m_read_block;
        int status = kBlockOk;
        const bool writer_waits = m_size_wanted > 0;
        if (m_mark_position) {
            if (writer_waits && m_write_block == r && m_waits_for_descriptor) {
                // The replay needs more blocks than the ring holds.
                show(kMessageJobTooLarge, kStyleStopOk);
                set_cancel();
                return nullptr;
            }
            if (writer_waits && m_write_block == r) {
                // The mark still needs this block, so m_size_wanted stays set and the writer takes
                // the wake as a refusal.
                m_handed_block = r;
                (void)kernel::set_event(m_space_event);
                status = kNoBlockHanded;
            } else {
                // A replay enters later blocks at their start. For the mark's own block, rewind
                // then sets the marked position.
                b.read = b.start; // kept for the replay
            }
        } else if (writer_waits && b.size >= m_size_wanted) {
            // The memory stays in the descriptor until the writer, woken by the event, gets m_lock
            // and moves it. The reader only steps on.
            m_handed_block = r;
            m_size_wanted = 0;
            (void)kernel::set_event(m_space_event);
        } else if (writer_waits && m_write_block == r) {
            m_handed_block = r;
            (void)kernel::set_event(m_space_event);
            status = kBlockTooSmall;
        } else if (m_write_block == r) {
            return &b; // the writer's block, full and all read: caught up, not released
        } else {
            // Also reached while a writer waits, when this block is too small for it: the block is
            // freed and the search goes on towards the writer's block.
            std::free(b.start);
            b = {};
            --m_block_count;
        }
        if (status != kBlockOk) {
            show(status == kNoBlockHanded ? kMessageReplayMemory : kMessageOutOfMemory, kStyleStopOk);
            return nullptr;
        }
        ++m_read_block;
    }
}

// Sleeps until there may be more data: 1 after a data wake, 0 at the end, -1 on a cancel or failed
// wait. A 1 does not promise a new byte, as the writer also wakes the reader to ask for a block,
// so get_byte checks again.
int JobBuffer::underflow(Lock& lock) {
    if (!m_data_event)
        return -1;
    // A writer that has filled block 0 waits for the reader to get past it:
    // the reader has read all of it and needs more.
    if (m_write_block == 0 && (m_read_block > 0 || block(0).read == block(0).end))
        release_writer();
    // Set before the mutex is released, so a writer that gets the mutex sees the flag.
    m_reader_waiting = true;
    (void)kernel::release_mutex(m_reader_mutex);
    lock.unlock();
    const kernel::Handle waits[] = {m_cancel_event, m_end_event, m_data_event};
    auto woke = kernel::wait_for_multiple(waits, kernel::kInfinite);
    (void)kernel::wait_for_single(m_reader_mutex, kernel::kInfinite);
    // Cleared only with the mutex owned again, then acknowledged, because append may be waiting
    // for exactly this.
    m_reader_waiting = false;
    (void)kernel::set_event(m_acknowledge_event);
    lock.lock();
    if (!woke || woke->index == 0)
        return -1;
    return woke->index == 2 ? 1 : 0;
}

int JobBuffer::get_byte() {
    Lock lock(m_lock);
    bool ended = false;
    for (;;) {
        JobBufferBlock* b = read_block_stepped();
        // A missing block at or before the writer's means there is no buffer. Past the writer's
        // block it only means that the block is not made yet, which counts as caught up.
        if (!b || (!b->start && m_read_block <= m_write_block))
            return -1;
        const bool caught_up = m_read_block > m_write_block || (m_read_block == m_write_block && b->read == b->write);
        if (!caught_up)
            return *b->read++;
        if (ended)
            return -1;
        // After the end, what was appended before it is still read.
        const int woke = underflow(lock);
        if (woke < 0)
            return -1;
        ended = woke == 0;
    }
}

// A null destination skips the bytes. A count below the one asked for means the end, a cancel or a
// failure.
uint32_t JobBuffer::get_bytes(uint8_t* out, uint32_t count) {
    uint32_t n = 0;
    for (; n < count; ++n) {
        const int c = get_byte();
        if (c < 0)
            break;
        if (out)
            out[n] = static_cast<uint8_t>(c);
    }
    return n;
}

// The mark may lie ahead of the reader: at byte 100 with offset 10, a replay starts at 110. It
// never passes the end of the read block. Blocks kept only for an earlier mark are released first.
void JobBuffer::set_mark(uint32_t offset) {
    Lock lock(m_lock);
    release_behind_reader();
    JobBufferBlock& b = block(m_read_block);
    m_mark_block = m_read_block;
    m_mark_position = b.start ? std::min(b.read + offset, b.end) : nullptr;
}

void JobBuffer::clear_mark() {
    Lock lock(m_lock);
    release_behind_reader();
    m_mark_position = nullptr;
}

void JobBuffer::release_behind_reader() {
    if (!m_mark_position)
        return;
    for (uint64_t n = m_mark_block; n < m_read_block; ++n) {
        JobBufferBlock& b = block(n);
        // Behind a mark the reader can stand one past the writer's block. That block must keep its
        // memory, since append takes a null start for a missing buffer.
        if (b.start && n != m_write_block) {
            std::free(b.start);
            b = {};
            --m_block_count;
        }
    }
    m_mark_block = m_read_block;
}

void JobBuffer::rewind() {
    Lock lock(m_lock);
    if (!m_mark_position)
        return;
    JobBufferBlock& current = block(m_read_block);
    // Must precede the last line: when the mark lies in the current block, the marked position has
    // to win over the start.
    current.read = current.start;
    m_read_block = m_mark_block;
    block(m_read_block).read = m_mark_position;
}

// Stays within the current block: asked for 20 with only 5 bytes read there, it goes back 5 and
// returns 5.
uint32_t JobBuffer::step_back(uint32_t count) {
    Lock lock(m_lock);
    JobBufferBlock& b = block(m_read_block);
    const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(b.read - b.start));
    b.read -= n;
    return n;
}

// Sends count bytes straight from the input blocks to the output's write function. Returns 1 when
// done, -1 when the input ends, is cancelled or fails, and -2 when the output fails; copied tells
// how far it came. A closing step releases a used-up block or hands it to a waiting writer.
int JobBuffer::copy_through(JobBuffer& output, uint32_t count, uint32_t& copied, uint8_t* preview) {
    copied = 0;
    // The copied bytes bypass the output's own block, so what is pending there must go out first
    // to keep the order.
    if (output.flush() < 0)
        return -2;
    Lock lock(m_lock);
    while (copied < count) {
        JobBufferBlock* b = read_block_stepped();
        if (!b || (!b->start && m_read_block <= m_write_block))
            return -1;
        // What the copy takes of the read block is known only once the block
        // is there: behind a replay mark the reader may stand on a block the
        // writer has not made yet.
        m_copy_left = count - copied;
        while (!copy_data_there()) {
            if (m_write_block == 0 && (m_read_block > 0 || copy_part_in_read_block() < m_copy_left))
                release_writer(); // the row runs beyond block 0
            // Set with m_lock held, before wait_for lets it go, so the writer cannot add the data
            // unnoticed in between.
            m_copy_waiting = true;
            size_t woke = 0;
            const bool waited = wait_for({m_cancel_event, m_end_event, m_copy_event}, lock, woke);
            if (!waited || woke == 0) {
                m_copy_waiting = false;
                return -1;
            }
            // After the end, data appended before it is still copied, and
            // what of the row there is goes on before the copy fails.
            if (woke == 1 && !copy_data_there()) {
                m_copy_waiting = false;
                if (b->start && m_read_block == m_write_block && b->write > b->read) {
                    const auto there = std::min<uint32_t>(m_copy_left, static_cast<uint32_t>(b->write - b->read));
                    (void)copy_part(output, *b, there, copied, preview, lock);
                }
                return -1;
            }
        }
        m_copy_waiting = false;
        // The part is 0 when the wait began on the writer's used-up block and the writer has since
        // moved on; the next round then steps to the new block.
        const uint32_t part = copy_part_in_read_block();
        if (part > 0 && !copy_part(output, *b, part, copied, preview, lock))
            return -2;
    }
    (void)read_block_stepped();
    return 1;
}

bool JobBuffer::copy_part(JobBuffer& output, JobBufferBlock& b, uint32_t part, uint32_t& copied, uint8_t* preview,
                          Lock& lock) {
    const uint8_t* from = b.read;
    if (!output.m_hold) {
        // The input's writer can go on appending during a slow output. The source bytes stay put,
        // because a block is released or handed over only by the reader, which is busy here.
        lock.unlock();
        const bool ok = output.m_write && output.m_write({from, part});
        lock.lock();
        if (!ok)
            return false;
    }
    // While the output is held nothing is sent, but the bytes still reach the preview and count as
    // copied.
    if (preview)
        std::memcpy(preview + copied, from, part);
    b.read += part;
    copied += part;
    return true;
}

// ---- output ----

int JobBuffer::put_byte(uint8_t byte) {
    Lock lock(m_lock);
    JobBufferBlock& b = m_blocks[0];
    if (!b.start)
        return -2;
    *b.write++ = byte;
    // Output uses block 0 alone. The byte that fills it triggers the flush, whose result is
    // returned, so a failure can concern bytes put earlier.
    return b.write == b.end ? flush() : 1;
}

int JobBuffer::put_bytes(std::span<const uint8_t> bytes) {
    for (uint8_t byte : bytes)
        if (const int r = put_byte(byte); r != 1)
            return r;
    return 1;
}

// The pointer is one past the last byte: for the bytes A B C it points behind C, and C B A is put.
int JobBuffer::put_bytes_reversed(const uint8_t* end, uint32_t count) {
    for (uint32_t i = 1; i <= count; ++i)
        if (const int r = put_byte(end[-static_cast<ptrdiff_t>(i)]); r != 1)
            return r;
    return 1;
}

int JobBuffer::put_line(const char* text) {
    if (const int r = put_bytes({reinterpret_cast<const uint8_t*>(text), std::strlen(text)}); r != 1)
        return r;
    return put_byte('\n');
}

int JobBuffer::put_zeros(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (const int r = put_byte(0); r != 1)
            return r;
    return 1;
}

// Reaches only bytes not yet flushed; -1 when none are pending.
int JobBuffer::take_back_byte() {
    Lock lock(m_lock);
    JobBufferBlock& b = m_blocks[0];
    if (!b.start || b.write == b.start)
        return -1;
    return *--b.write;
}

// The bytes come out last first: after putting A B C, taking 2 gives C B.
uint32_t JobBuffer::take_back_bytes(uint32_t count, uint8_t* out) {
    uint32_t n = 0;
    for (; n < count; ++n) {
        const int c = take_back_byte();
        if (c < 0)
            break;
        out[n] = static_cast<uint8_t>(c);
    }
    return n;
}

uint32_t JobBuffer::pending_count() const {
    Lock lock(m_lock);
    const JobBufferBlock& b = m_blocks[0];
    return static_cast<uint32_t>(b.write - b.start);
}

int JobBuffer::flush() {
    Lock lock(m_lock);
    if (!m_write)
        return -2;
    JobBufferBlock& b = m_blocks[0];
    int result = 1;
    // A held output discards its pending bytes and still reports 1. Once a write function is set,
    // the block is emptied whether or not the write succeeds, so failed bytes are not sent again.
    if (!m_hold && b.write > b.start)
        result = m_write({b.start, static_cast<size_t>(b.write - b.start)}) ? 1 : -2;
    b.write = b.start;
    return result;
}

// ---- the parser's readers ----

void JobBuffer::put_number_char(char*& text, uint32_t& length, int c) {
    // Digits beyond the limit are dropped from the text, so the buffer needs kNumberTextLength + 1
    // bytes.
    if (length < kNumberTextLength)
        text[length++] = static_cast<char>(c);
    text[length] = '\0';
}

// Echoes all it reads to the output, including the character that ends the number, which it
// returns. "-12;" gives value -12, text "-12", copied 4 and result ';'. A first character that
// starts no number gives value 0 and is returned itself. Input ending after digits returns -1 with
// value already set. A null text uses m_number_text, which the next such call overwrites.
int JobBuffer::read_number(JobBuffer& output, int32_t& value, char* text, uint32_t* copied) {
    char* t = text ? text : m_number_text;
    uint32_t length = 0;
    uint32_t scratch = 0;
    uint32_t& out = copied ? *copied : scratch;
    out = 0;
    t[0] = '\0';
    value = 0;
    int c = get_byte();
    if (c < 0)
        return -1;
    if (std::isdigit(c) || c == '-' || c == '+') {
        do {
            if (output.put_byte(static_cast<uint8_t>(c)) < 0)
                return -2;
            ++out;
            put_number_char(t, length, c);
            c = get_byte();
        } while (c >= 0 && std::isdigit(c));
        const long long number = std::strtoll(t, nullptr, 10);
        // strtoll stops at its own limits on overflow, and the clamp then narrows the value to 32
        // bits without wrapping.
        value = static_cast<int32_t>(std::clamp<long long>(number, INT32_MIN, INT32_MAX));
    }
    if (c < 0)
        return -1;
    if (output.put_byte(static_cast<uint8_t>(c)) < 0)
        return -2;
    ++out;
    return c;
}

// Starts with a character the caller has already read. Returns the length without the newline, and
// 0 alike for an empty line, the end of input and a line that is too long. A size of 10 takes at
// most 8 characters; the character found to be too many is consumed.
uint32_t JobBuffer::read_line(int first, char* buffer, uint32_t size) {
    if (!buffer || size < 2)
        return 0;
    uint32_t n = 0;
    for (int c = first;; c = get_byte()) {
        if (c < 0 || n >= size - 2 || c == '\n') {
            buffer[n] = '\0';
            return c == '\n' ? n : 0;
        }
        buffer[n++] = static_cast<char>(c);
    }
}

// Stores bytes up to and including the first capital letter: with first '*' and input "b25M" the
// buffer holds "*b25M" and 'M' is returned. The first character is stored but not put to the
// output. If the buffer fills up, the last byte read is returned, so the result need not be a
// capital.
int JobBuffer::copy_to_capital(JobBuffer& output, int first, char* buffer, uint32_t size) {
    if (!buffer || size < 2)
        return -1;
    uint32_t n = 0;
    buffer[n++] = static_cast<char>(first);
    int c = first;
    while (n < size - 2) {
        c = get_byte();
        if (c < 0 || output.put_byte(static_cast<uint8_t>(c)) < 0)
            break;
        buffer[n++] = static_cast<char>(c);
        if (std::isupper(c))
            break;
    }
    buffer[n] = '\0';
    return c < 0 ? -1 : c;
}

} // namespace qvr::monitor
