#pragma once
// JobBuffer: a chain of memory blocks with one writer and one reader.
//
// The input buffer of a port takes the spool data that the spooler's thread
// appends and gives it byte by byte to the parser thread: the writer blocks
// while the buffer is full, the reader waits while it is empty, blocks stepped
// past behind a replay mark stay for a rewind, and a raster row goes from the
// input blocks straight to the printer (copy_through). The output buffer is
// one block that collects the parser's edited command stream and hands each
// full block to the printer channel through its write function.
//
// Threads: the spooler's thread appends, the parser thread reads; one lock
// (recursive) guards every field and each wait releases it first. The cancel
// and end events are manual-reset: once set, every later wait of the reader
// ends at once. The output buffer is used by the parser thread alone.
//
// Blocks are counted from 0 for the whole job and kept in a ring of
// kMaxBlocks descriptors, so a job's size has no bound: only what the buffer
// holds at once is bounded (kMaxBlocks descriptors, kMaxBytes of memory). A
// replay (a mark) holds every block from the mark on, and a replay that would
// need more descriptors than the ring has makes the job too large.
//
// Messages: a block that cannot be had shows the monitor's message 1 to 4
// through the buffer's message function (Retry/Cancel for message 3).

#include "platform/kernel/Handle.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

namespace qvr::monitor {

struct JobBufferBlock {
    uint32_t size = 0;
    uint8_t* start = nullptr; // null: no memory
    uint8_t* read = nullptr;
    uint8_t* write = nullptr;
    uint8_t* end = nullptr;
};

class JobBuffer {
public:
    static constexpr size_t kMaxBlocks = 1000;
    static constexpr uint32_t kMaxBytes = 30'000'000;
    static constexpr uint32_t kFirstBlockSize = 8192;
    static constexpr uint32_t kDefaultBlockSize = 65535;
    static constexpr uint32_t kOutputBlockSize = 7650;
    static constexpr uint32_t kNumberTextLength = 20;

    // Writes bytes to the port's channel (the job write); false when it failed.
    using WriteFunction = std::function<bool(std::span<const uint8_t>)>;
    // Shows monitor message `id` with `style`; the answer (IDRETRY, IDCANCEL, IDOK).
    using MessageFunction = std::function<int(int id, unsigned style)>;

    JobBuffer() = default;
    ~JobBuffer();
    JobBuffer(const JobBuffer&) = delete;
    JobBuffer& operator=(const JobBuffer&) = delete;

    // Memory for block 0 (0: 8,192 bytes, growable), then reset; false when
    // there is no memory. `write` is the owner's channel (the output buffer).
    bool init(uint32_t size, WriteFunction write = {});
    // Frees the blocks and makes block 0 again with `size` bytes, keeping the
    // write function (the output's switch to a firmware download).
    bool reinit(uint32_t size);
    void free_blocks();
    void set_message_function(MessageFunction message) { m_message = std::move(message); }

    // The input's synchronisation objects (the parser's start); false when one fails.
    bool create_sync_objects();
    void close_sync_objects();
    // On the parser thread: it owns the reader mutex while it runs.
    void reader_started();
    void reader_ended();

    // ---- writer side (input) ----
    // Blocks while the buffer is full. false (written 0) when the job must end.
    bool append(std::span<const uint8_t> bytes, uint32_t& written);
    // Block size from the next block on (the PJL band size, or the firmware size).
    void set_threshold(uint32_t size);
    // Lets a writer waiting at the end of block 0 go on (a firmware download, the parser's end).
    void release_writer();
    void set_end();
    void set_cancel();
    // Waits until the spooler has ended the job (or the buffer is cancelled).
    void wait_end();

    // ---- reader side (input) ----
    int get_byte();
    // Reads count bytes into out (may be null); the count read.
    uint32_t get_bytes(uint8_t* out, uint32_t count);
    void set_mark(uint32_t offset = 0);
    void clear_mark();
    void rewind();
    uint32_t step_back(uint32_t count);
    // count bytes of the input straight to the output's channel: 1, -1 (no
    // data: end, cancel or a failed step), -2 (a write failed).
    int copy_through(JobBuffer& output, uint32_t count, uint32_t& copied, uint8_t* preview = nullptr);

    // ---- output side ----
    int put_byte(uint8_t byte);
    int put_bytes(std::span<const uint8_t> bytes);
    // The bytes before `end`, last first.
    int put_bytes_reversed(const uint8_t* end, uint32_t count);
    int put_line(const char* text);
    int put_zeros(uint32_t count);
    int take_back_byte();
    uint32_t take_back_bytes(uint32_t count, uint8_t* out);
    uint32_t pending_count() const;
    int flush();
    void set_hold(bool hold) { m_hold = hold; }
    bool hold() const { return m_hold; }

    // ---- the parser's readers (input to output) ----
    // `length` (when given) gets the count of bytes copied to the output.
    int read_number(JobBuffer& output, int32_t& value, char* text = nullptr, uint32_t* length = nullptr);
    uint32_t read_line(int first, char* buffer, uint32_t size);
    int copy_to_capital(JobBuffer& output, int first, char* buffer, uint32_t size);

    // The block-count limit: whether a further block of `size` may be allocated
    // when `count` blocks exist.
    static bool may_allocate(uint32_t count, uint32_t size);

    uint16_t block_count() const { return m_block_count; }
    // The job's block numbers (from 0, never wrapping).
    uint64_t write_block() const { return m_write_block; }
    uint64_t read_block() const { return m_read_block; }
    uint32_t block_size() const { return m_block_size; }

private:
    using Lock = std::unique_lock<std::recursive_mutex>;
    // The descriptor of the job's block `number`.
    JobBufferBlock& block(uint64_t number) { return m_blocks[number % kMaxBlocks]; }
    const JobBufferBlock& block(uint64_t number) const { return m_blocks[number % kMaxBlocks]; }
    // Frees the blocks a replay mark held behind the reader (a mark moved or cleared).
    void release_behind_reader();
    void reset(uint8_t* memory, uint32_t size);
    int next_write_block(Lock& lock);
    bool fail_append(int status, Lock& lock);
    // Message 3's Retry/Cancel: true to try again. A Retry that came at once
    // waits the rest of the box's pace; a cancel meanwhile ends the append.
    bool retry_after_box(Lock& lock);
    JobBufferBlock* read_block_stepped();
    // 1 data came, 0 the job ended, -1 cancelled (or no wait possible).
    int underflow(Lock& lock);
    // The bytes of the read block a raster copy takes next (at most m_copy_left).
    uint32_t copy_part_in_read_block() const;
    bool copy_data_there() const;
    // Writes part bytes at the block's read cursor to the output's channel
    // (unless it holds) and the preview; false when the write failed.
    bool copy_part(JobBuffer& output, JobBufferBlock& b, uint32_t part, uint32_t& copied, uint8_t* preview,
                   Lock& lock);
    void wake_copy_if_there();
    void wake_waiting_reader();
    void put_number_char(char*& text, uint32_t& length, int c);
    bool wait_for(std::initializer_list<kernel::Handle> handles, Lock& lock, size_t& index);
    int show(int id, unsigned style) { return m_message ? m_message(id, style) : 2; }

    uint32_t m_block_size = 0;
    bool m_hold = false;
    uint64_t m_read_block = 0;
    uint64_t m_write_block = 0;
    std::array<JobBufferBlock, kMaxBlocks> m_blocks{};
    uint16_t m_block_count = 0;
    // The bytes a raster copy still has to copy (while it runs).
    uint32_t m_copy_left = 0;
    bool m_copy_waiting = false;
    uint32_t m_size_wanted = 0;
    uint64_t m_handed_block = UINT64_MAX;
    bool m_waits_for_descriptor = false; // the waiting writer finds the ring full
    bool m_growable = false;
    uint64_t m_mark_block = 0;
    uint8_t* m_mark_position = nullptr;
    mutable std::recursive_mutex m_lock;
    kernel::Handle m_data_event = kernel::kNullHandle;
    kernel::Handle m_cancel_event = kernel::kNullHandle;
    kernel::Handle m_reader_mutex = kernel::kNullHandle;
    kernel::Handle m_acknowledge_event = kernel::kNullHandle;
    kernel::Handle m_end_event = kernel::kNullHandle;
    kernel::Handle m_space_event = kernel::kNullHandle;
    kernel::Handle m_copy_event = kernel::kNullHandle;
    std::atomic<bool> m_reader_waiting{false};
    uint32_t m_threshold = 0;
    WriteFunction m_write;
    MessageFunction m_message;
    char m_number_text[kNumberTextLength + 1] = {};
};

} // namespace qvr::monitor
