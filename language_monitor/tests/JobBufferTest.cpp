// The job buffer: the writer and the reader on two threads, the block limits
// and recycling, replay, copy-through, the output block and the parser's readers.

#include "language_monitor/JobBuffer.h"
#include "platform/testing/TestMachine.h"
#include "platform/user/tests/Watchdog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace qvr::monitor::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// The same seed gives the same bytes on every run, as the standard fixes the output of mt19937.
// With random content a lost, repeated or swapped block shows up in the comparison, which it would
// not in a constant fill.
Bytes pattern(size_t length, uint32_t seed = 1) {
    Bytes bytes(length);
    std::mt19937 random(seed);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// The input buffer carries the job from a writer thread to a reader, and the output buffer
// collects what is to be printed. The output's callback appends to printed and the input's message
// callback to messages. Both can run on a reader's or writer's thread, hence the locks; the tests
// look at the results after joining the threads.
class JobBufferTest : public qvr::testing::MachineTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(input.init(0));
        ASSERT_TRUE(input.create_sync_objects());
        // The answer 2 cancels the job, so a test that provokes a message also sees the buffer's
        // cancel path.
        input.set_message_function([this](int id, unsigned) {
            std::lock_guard guard(messages_lock);
            messages.push_back(id);
            return 2; // Cancel
        });
        // True tells the output that its bytes were taken; they are copied because the span
        // belongs to the output's block.
        ASSERT_TRUE(output.init(JobBuffer::kOutputBlockSize, [this](std::span<const uint8_t> bytes) {
            std::lock_guard guard(printed_lock);
            printed.insert(printed.end(), bytes.begin(), bytes.end());
            return true;
        }));
    }

    // Appends the job in chunks on a thread of its own, then ends it.
    std::thread writer(const Bytes& job, size_t chunk) {
        // The job is captured by reference and not copied: it must outlive the thread, so callers
        // keep it in a local variable and join before returning.
        return std::thread([this, &job, chunk] {
            for (size_t at = 0; at < job.size(); at += chunk) {
                uint32_t written = 0;
                const size_t n = std::min(chunk, job.size() - at);
                if (!input.append({job.data() + at, n}, written)) {
                    append_failed = true;
                    break;
                }
            }
            // The end is set after a failed append too, so that a reader waiting for more data is
            // not left waiting.
            input.set_end();
        });
    }

    // On the reader's thread: reads from `position` to the end of the data
    // into `read`, with one raster copy of `copy_count` bytes (none when 0)
    // where the data reaches `copy_at`; the copy's result goes to `results`.
    void read_with_copy(uint32_t position, uint32_t copy_at, uint32_t copy_count, Bytes& read,
                        std::vector<int>& results, uint8_t* preview = nullptr) {
        // With a count of 0 the copy counts as done from the start. Otherwise bytes are read one
        // at a time until the position reaches copy_at, the copy runs once, and reading goes on
        // behind it. The copied bytes do not appear in read.
        for (bool copy_done = copy_count == 0;;) {
            if (!copy_done && position == copy_at) {
                uint32_t copied = 0;
                results.push_back(input.copy_through(output, copy_count, copied, preview));
                // The copy has moved the reader on by this many bytes, so the position follows it.
                position += copied;
                copy_done = true;
                continue;
            }
            // A negative value means that no more data will come, by the job's end or by a cancel.
            const int b = input.get_byte();
            if (b < 0)
                break;
            read.push_back(static_cast<uint8_t>(b));
            ++position;
        }
    }

    JobBuffer input;
    JobBuffer output;
    std::mutex printed_lock;
    Bytes printed;
    std::mutex messages_lock;
    std::vector<int> messages;
    // Written by the writer's thread and read by the test's, so it is atomic.
    std::atomic<bool> append_failed{false};
    user::testing::Watchdog watchdog{std::chrono::seconds(60)};
};

TEST_F(JobBufferTest, AJobThatFitsBlockZeroNeedsNoSecondBlock) {
    const Bytes job = pattern(JobBuffer::kFirstBlockSize);
    uint32_t written = 0;
    // Nobody is reading, and still the append must return: a job of exactly the first block's size
    // must not wait for a second block.
    ASSERT_TRUE(input.append(job, written));
    EXPECT_EQ(written, job.size());
    input.set_end();
    Bytes read(job.size());
    EXPECT_EQ(input.get_bytes(read.data(), static_cast<uint32_t>(read.size())), job.size());
    EXPECT_EQ(read, job);
    EXPECT_EQ(input.get_byte(), -1);
    // The writer is still in block 0, so filling it to the last byte did not move it on.
    EXPECT_EQ(input.write_block(), 0);
}

TEST_F(JobBufferTest, EverythingWrittenIsReadInOrderWithRandomChunksAndBandSizes) {
    std::mt19937 random(7);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // The buffer is initialized again in each round, so this also checks that nothing of the
        // previous job stays behind.
        ASSERT_TRUE(input.init(0));
        ASSERT_TRUE(input.create_sync_objects());
        // With 40,000 bytes or more each job goes well beyond the 8,192 bytes of block 0, so the
        // later blocks are used in every round.
        const Bytes job = pattern(40000 + random() % 300000, round);
        const size_t chunk = 1 + random() % 20000;
        // Rounds 0 and 3 leave the band size unset and must end up with the default block size;
        // the others choose one from 5,000 to 74,999.
        const uint32_t band = round % 3 == 0 ? 0 : 5000 + random() % 70000;
        Bytes read;
        std::thread reader([&] {
            input.reader_started();
            for (int c; (c = input.get_byte()) >= 0;) {
                read.push_back(static_cast<uint8_t>(c));
                // The size is set while the reader is still inside block 0, because the blocks
                // after it are made in that size.
                if (read.size() == 100 && band)
                    input.set_threshold(band); // the job's header gave the band size
            }
            input.reader_ended();
        });
        auto w = writer(job, chunk);
        w.join();
        reader.join();
        EXPECT_FALSE(append_failed);
        EXPECT_EQ(input.block_size(), band ? band : JobBuffer::kDefaultBlockSize);
        EXPECT_EQ(read.size(), job.size());
        EXPECT_TRUE(read == job);
    }
}

TEST(JobBufferLimitsTest, BlockCountAndByteLimits) {
    EXPECT_TRUE(JobBuffer::may_allocate(457, 65535)); // 29,949,495 bytes
    // 458 times 65,535 is 30,015,030, just over the limit of 30,000,000 bytes.
    EXPECT_FALSE(JobBuffer::may_allocate(458, 65535));
    EXPECT_TRUE(JobBuffer::may_allocate(999, 1));
    // Refused for the number of blocks alone, since 1001 bytes are far below the byte limit.
    EXPECT_FALSE(JobBuffer::may_allocate(1001, 1));
}

TEST_F(JobBufferTest, AReplayNeedingMoreDescriptorsThanTheRingIsTooLarge) {
    // A mark at the job's start holds every block: one-byte blocks fill the
    // ring's 1,000 descriptors after 999 of them, and the reader that needs
    // the next one finds the job too large.
    input.set_mark();
    input.set_threshold(1);
    input.release_writer();
    const Bytes job = pattern(JobBuffer::kFirstBlockSize + 2000);
    uint32_t read = 0;
    std::thread reader([&] {
        input.reader_started();
        read = input.get_bytes(nullptr, 100000);
        input.reader_ended();
    });
    uint32_t written = 1;
    EXPECT_FALSE(input.append(job, written));
    EXPECT_EQ(written, 0u);
    reader.join();
    EXPECT_EQ(messages, std::vector<int>{2});
    EXPECT_EQ(read, JobBuffer::kFirstBlockSize + 999u) << "then the cancel ends reading";
}

TEST_F(JobBufferTest, AReplayThatFillsTheRingExactlyReadsTheSameBytesTwice) {
    // One-byte blocks behind a mark at the start: block 0 and 999 more use
    // every descriptor. The reader at the last one must not take the mark's
    // descriptor for the next block.
    input.set_mark();
    input.set_threshold(1);
    input.release_writer();
    const Bytes job = pattern(JobBuffer::kFirstBlockSize + 999, 4);
    uint32_t written = 0;
    ASSERT_TRUE(input.append(job, written));
    input.set_end();
    Bytes first(job.size() + 100), again(job.size() + 100);
    first.resize(input.get_bytes(first.data(), uint32_t(first.size())));
    input.rewind();
    again.resize(input.get_bytes(again.data(), uint32_t(again.size())));
    EXPECT_TRUE(first == job) << first.size() << " bytes in the first pass";
    EXPECT_TRUE(again == job) << again.size() << " bytes in the second pass";
    EXPECT_TRUE(messages.empty());
}

TEST_F(JobBufferTest, AJobOfManyMoreBlocksThanDescriptorsIsReadWhole) {
    // 100-byte blocks: the job goes round the ring of descriptors three
    // times, with a replay of 200 blocks on the way.
    const Bytes job = pattern(JobBuffer::kFirstBlockSize + 300'000, 9);
    const uint32_t mark_at = 150'000, replayed = 20'000;
    Bytes read;
    std::thread reader([&] {
        input.reader_started();
        input.set_threshold(100);
        for (int c; (c = input.get_byte()) >= 0;) {
            read.push_back(static_cast<uint8_t>(c));
            if (read.size() == mark_at)
                input.set_mark();
            if (read.size() == mark_at + replayed) {
                input.rewind();
                input.clear_mark();
            }
        }
        input.reader_ended();
    });
    auto w = writer(job, 3000);
    w.join();
    reader.join();
    EXPECT_FALSE(append_failed);
    EXPECT_TRUE(messages.empty());
    EXPECT_GT(input.write_block(), 2 * JobBuffer::kMaxBlocks);
    Bytes expected(job.begin(), job.begin() + mark_at + replayed);
    expected.insert(expected.end(), job.begin() + mark_at, job.end());
    ASSERT_EQ(read.size(), expected.size());
    EXPECT_TRUE(read == expected);
}

TEST_F(JobBufferTest, ARetryAnsweredAtOnceWaitsAndACancelMeanwhileEndsTheAppend) {
    // Blocks of 10,000,000 bytes behind a mark: the reader reads all three the
    // byte limit allows and stands on the next, which the writer cannot make:
    // message 3. Its Retry comes at once, and the job is cancelled meanwhile.
    std::vector<int> boxes;
    input.set_message_function([&](int id, unsigned) {
        boxes.push_back(id);
        input.set_cancel();
        return boxes.size() < 5 ? 4 : 2; // Retry, then Cancel
    });
    input.set_mark();
    input.set_threshold(10'000'000);
    input.release_writer();
    const Bytes job(JobBuffer::kFirstBlockSize + 30'000'000, 7);
    std::thread reader([&] {
        input.reader_started();
        (void)input.get_bytes(nullptr, UINT32_MAX);
        input.reader_ended();
    });
    uint32_t written = 0;
    ASSERT_TRUE(input.append(job, written));
    while (input.read_block() != 4) // the reader has stepped onto the block not yet made
        std::this_thread::yield();
    EXPECT_FALSE(input.append(Bytes(1, 1), written));
    EXPECT_EQ(written, 0u);
    reader.join();
    EXPECT_EQ(boxes, std::vector<int>{3}) << "the cancel came during the Retry's pace";
}

TEST_F(JobBufferTest, BlocksAreRecycledOnceTheByteLimitIsReached) {
    // Blocks of 10,000,000 bytes: three fit the 30,000,000-byte limit, the
    // rest of the job goes through blocks the reader has consumed.
    const Bytes job = pattern(7650 * 5883, 5); // whole rows of 7,650 bytes
    std::thread reader([&] {
        input.reader_started();
        input.set_threshold(10'000'000);
        // Starts at 1 just to enter the loop. At the end of the data a call copies 0 bytes, which
        // ends it.
        for (uint32_t copied = 1; copied > 0;) {
            if (input.copy_through(output, 7650, copied) < 0)
                break;
        }
        input.reader_ended();
    });
    auto w = writer(job, 1'000'000);
    w.join();
    reader.join();
    EXPECT_FALSE(append_failed);
    // Block 0 and the three large blocks that fit the limit.
    EXPECT_LE(input.block_count(), 4);
    ASSERT_EQ(printed.size(), job.size());
    EXPECT_TRUE(printed == job);
    // Reaching the byte limit must make the writer wait for a consumed block, not report the job
    // as too large.
    EXPECT_TRUE(messages.empty());
}

TEST_F(JobBufferTest, RewindReadsTheSameBytesAgainAcrossBlocks) {
    // With blocks of 100 bytes the 450 bytes read from position 8000 take 192 from block 0, then
    // 100, 100 and 58 from the next three, so the rewind has to go back over three block
    // boundaries.
    input.set_threshold(100);
    input.release_writer();
    const Bytes job = pattern(JobBuffer::kFirstBlockSize + 1000);
    uint32_t written = 0;
    ASSERT_TRUE(input.append(job, written));
    input.set_end();
    ASSERT_EQ(input.get_bytes(nullptr, 8000), 8000u);
    input.set_mark();
    Bytes first(450), again(450);
    ASSERT_EQ(input.get_bytes(first.data(), 450), 450u);
    input.rewind();
    ASSERT_EQ(input.get_bytes(again.data(), 450), 450u);
    EXPECT_EQ(first, Bytes(job.begin() + 8000, job.begin() + 8450));
    EXPECT_EQ(again, first);
    // Clearing the mark must not move the reader: the rest is expected to start at 8450, where the
    // second reading stopped.
    input.clear_mark();
    Bytes rest(job.size() - 8450);
    EXPECT_EQ(input.get_bytes(rest.data(), static_cast<uint32_t>(rest.size())), rest.size());
    EXPECT_EQ(rest, Bytes(job.begin() + 8450, job.end()));
    // Stepping back works even after all the data has been read, and needs no mark.
    EXPECT_EQ(input.step_back(5), 5u);
    EXPECT_EQ(input.get_byte(), job[job.size() - 5]);
}

TEST_F(JobBufferTest, CancelAndEndEndEitherSidesWait) {
    // The reader waits for data: a cancel ends it.
    std::thread reader([&] {
        input.reader_started();
        // Nothing was appended and no end was set, so only the cancel can bring the -1.
        EXPECT_EQ(input.get_byte(), -1);
        input.reader_ended();
    });
    input.set_cancel();
    reader.join();

    // The writer waits at the end of block 0 (nobody reads): a cancel ends it.
    ASSERT_TRUE(input.init(0));
    // The buffer is initialized again after each part, which also takes back the cancel; otherwise
    // the next part would end at once for the wrong reason.
    ASSERT_TRUE(input.create_sync_objects());
    const Bytes job = pattern(JobBuffer::kFirstBlockSize + 10);
    auto w = writer(job, job.size());
    // This merely gives the writer a chance to reach its wait. The test does not depend on it: the
    // append must fail whether the cancel comes before or during the wait.
    std::this_thread::yield();
    input.set_cancel();
    w.join();
    EXPECT_TRUE(append_failed);

    // A raster copy waits for its data: the end ends it.
    ASSERT_TRUE(input.init(0));
    ASSERT_TRUE(input.create_sync_objects());
    uint32_t written = 0;
    ASSERT_TRUE(input.append(Bytes(10, 1), written));
    std::thread copier([&] {
        uint32_t copied = 0;
        // Ten of the 100 bytes are there. The copy waits for the rest and fails when the end shows
        // that they won't come.
        EXPECT_EQ(input.copy_through(output, 100, copied), -1);
    });
    input.set_end();
    copier.join();
}

// Where the job's 8,192nd byte lies when the reader gets there.
struct BlockZeroCase {
    const char* name;
    uint32_t copy_at;    // where a raster copy starts
    uint32_t copy_count; // its length, 0 for none
};

class BlockZeroTest : public JobBufferTest, public ::testing::WithParamInterface<BlockZeroCase> {};

TEST_P(BlockZeroTest, ALongJobNeverHangsWriterAndReader) {
    const BlockZeroCase c = GetParam();
    // At 24,699 bytes the job leaves block 0 in every case. No test here calls set_threshold, so
    // the writer has to get past the end of block 0 without being told a band size.
    const Bytes job = pattern(3 * JobBuffer::kFirstBlockSize + 123, 3);
    Bytes read, preview(c.copy_count);
    std::vector<int> copy_results;
    std::thread reader([&] {
        input.reader_started();
        read_with_copy(0, c.copy_at, c.copy_count, read, copy_results, preview.data());
        input.reader_ended();
    });
    auto w = writer(job, 5000);
    w.join();
    reader.join();
    EXPECT_FALSE(append_failed);
    // One copy with the result 1, or no result in the case without a copy.
    EXPECT_EQ(copy_results, c.copy_count ? std::vector<int>{1} : std::vector<int>{});
    Bytes expected = job;
    if (c.copy_count) {
        const auto copy_begin = job.begin() + c.copy_at;
        // Nothing flushes the output here, so copy_through itself must have passed the row on.
        EXPECT_EQ(printed, Bytes(copy_begin, copy_begin + c.copy_count));
        EXPECT_EQ(preview, printed);
        // The copied range went to the printer and the preview, so it is missing from what was
        // read byte by byte.
        expected.erase(expected.begin() + c.copy_at, expected.begin() + c.copy_at + c.copy_count);
    }
    EXPECT_TRUE(read == expected);
}

// The second block starts at 8192. A copy from 8000 of 1000 bytes takes 192 from block 0 and 808
// from the next; one from 7192 ends exactly at the boundary; one from 8192 starts exactly on it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockZeroTest,
    ::testing::Values(BlockZeroCase{"PlainData", 0, 0}, BlockZeroCase{"InsideARasterCopy", 8000, 1000},
                      BlockZeroCase{"CopyEndsAtTheBlockEnd", 7192, 1000},
                      BlockZeroCase{"CopyStartsAfterBlockZero", 8192, 500},
                      BlockZeroCase{"CopyLaterInTheJob", 12000, 7000}),
    [](const auto& info) { return std::string(info.param.name); });

// A replay mark (a COPIES line) and a raster copy near the end of block 0:
// blocks stepped past behind the mark stay, so the reader may stand on a
// block the writer has not made yet.
struct ReplayCase {
    const char* name;
    uint32_t length;     // the job's
    uint32_t mark_at;    // where the replay mark is set
    uint32_t copy_at;    // where a raster copy starts
    uint32_t copy_count; // its length
};

class ReplayAcrossBlocksTest : public JobBufferTest, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(ReplayAcrossBlocksTest, BothPassesGiveTheWholeJob) {
    const ReplayCase c = GetParam();
    const Bytes job = pattern(c.length, 11);
    Bytes read;
    std::vector<int> copy_results;
    std::thread reader([&] {
        input.reader_started();
        // Read to the mark, then the rest twice: the second pass from the rewind.
        for (uint32_t position = 0; position < c.mark_at; ++position)
            read.push_back(static_cast<uint8_t>(input.get_byte()));
        input.set_mark();
        for (int pass = 0; pass < 2; ++pass) {
            // Both passes count from the mark, because that is where set_mark and then rewind
            // leave the reader.
            read_with_copy(c.mark_at, c.copy_at, c.copy_count, read, copy_results);
            input.rewind();
        }
        // The mark is cleared before the reader ends, as blocks behind it are kept for a replay
        // while it is set.
        input.clear_mark();
        input.reader_ended();
    });
    auto w = writer(job, 5000);
    w.join();
    reader.join();
    EXPECT_FALSE(append_failed);
    EXPECT_EQ(copy_results, (std::vector<int>{1, 1}));
    const Bytes row(job.begin() + c.copy_at, job.begin() + c.copy_at + c.copy_count);
    // The row is printed once in each pass, so it is expected twice in a row.
    Bytes expected_printed = row;
    expected_printed.insert(expected_printed.end(), row.begin(), row.end());
    EXPECT_TRUE(printed == expected_printed) << printed.size() << " bytes printed";
    Bytes expected(job.begin(), job.begin() + c.mark_at);
    // Each pass reads the bytes from the mark to the row and those after the row; the bytes before
    // the mark were read once.
    for (int pass = 0; pass < 2; ++pass) {
        expected.insert(expected.end(), job.begin() + c.mark_at, job.begin() + c.copy_at);
        expected.insert(expected.end(), job.begin() + c.copy_at + c.copy_count, job.end());
    }
    EXPECT_TRUE(read == expected) << read.size() << " bytes read";
    EXPECT_TRUE(messages.empty());
}

// In the first case the row runs from 8000 to 9000, 808 bytes into block 1, and 500 more bytes
// follow. The other cases move the row's end, the job's end or the mark onto the boundary at 8192,
// or just before it, where the reader can get ahead of the writer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayAcrossBlocksTest,
    ::testing::Values(ReplayCase{"RowIntoBlockOneJobEndsThere", 9500, 100, 8000, 1000},
                      ReplayCase{"RowIntoBlockOneJobEndsWithIt", 9000, 100, 8000, 1000},
                      ReplayCase{"RowEndsAtBlockZerosEnd", 9500, 100, 7192, 1000},
                      ReplayCase{"JobEndsAtBlockZerosEnd", 8192, 100, 7192, 1000},
                      ReplayCase{"RowStartsInBlockOne", 9500, 100, 8192, 1000},
                      ReplayCase{"MarkJustBeforeTheBoundary", 9500, 8191, 8191, 1000},
                      ReplayCase{"MarkAtTheBoundary", 9500, 8192, 8192, 1000},
                      ReplayCase{"RowIntoBlockOneJobGoesOn", 80000, 100, 8000, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JobBufferTest, OutputTakesBackAndPutsBackReversed) {
    const Bytes escape{0x1B, '*', 'b'};
    ASSERT_EQ(output.put_bytes(escape), 1);
    uint8_t taken[3];
    // Bytes come back newest first: b, * and then the escape byte.
    EXPECT_EQ(output.take_back_bytes(3, taken), 3u);
    EXPECT_EQ(output.pending_count(), 0u);
    // The pointer is one past the last byte, as the bytes are put from the end towards the start.
    // This undoes the reversal of take_back_bytes and restores the original order.
    ASSERT_EQ(output.put_bytes_reversed(taken + 3, 3), 1);
    ASSERT_EQ(output.put_line("1M"), 1);
    ASSERT_EQ(output.put_zeros(2), 1);
    // Three escape bytes, the line's two characters with the newline that put_line adds, and two
    // zeros.
    EXPECT_EQ(output.pending_count(), 8u);
    ASSERT_EQ(output.flush(), 1);
    EXPECT_EQ(printed, (Bytes{0x1B, '*', 'b', '1', 'M', '\n', 0, 0}));
    // Once flushed, bytes can't be taken back.
    EXPECT_EQ(output.take_back_byte(), -1);

    // A full block flushes itself; a held output drops what it flushes.
    const Bytes full = pattern(JobBuffer::kOutputBlockSize);
    ASSERT_EQ(output.put_bytes(full), 1);
    EXPECT_EQ(printed.size(), 8u + full.size());
    output.set_hold(true);
    ASSERT_EQ(output.put_bytes(Bytes{1, 2, 3}), 1);
    // A held output still reports success, so callers go on as usual while nothing is printed.
    ASSERT_EQ(output.flush(), 1);
    EXPECT_EQ(printed.size(), 8u + full.size());
    // Initialized without an output function, so a flush has nowhere to send its bytes and returns
    // -2.
    JobBuffer unowned;
    ASSERT_TRUE(unowned.init(16));
    EXPECT_EQ(unowned.flush(), -2);
}

TEST_F(JobBufferTest, ReadNumberLineAndCopyToCapital) {
    const std::string text = "12WW-3Y+Q" + std::string(300, 'a') + "\nshort\nabcD";
    uint32_t written = 0;
    ASSERT_TRUE(input.append({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, written));
    input.set_end();
    struct Case {
        int32_t value;
        int terminator;
        const char* copied;
    };
    // The text is read on from case to case: 12 ends at the first W, the second W has no digits
    // before it and gives 0, then come -3 with Y and a lone plus sign with Q. The terminator is
    // consumed and copied too.
    for (const Case c : {Case{12, 'W', "12W"}, Case{0, 'W', "W"}, Case{-3, 'Y', "-3Y"}, Case{0, 'Q', "+Q"}}) {
        // Starts at 99 so that a 0 in the cases without digits must have been written by the call.
        int32_t value = 99;
        EXPECT_EQ(input.read_number(output, value), c.terminator);
        EXPECT_EQ(value, c.value);
        const uint32_t n = output.pending_count();
        std::string copied(n, '\0');
        // This also empties the output, so the next case counts its own characters and no others.
        output.take_back_bytes(n, reinterpret_cast<uint8_t*>(copied.data()));
        EXPECT_EQ(std::string(copied.rbegin(), copied.rend()), c.copied);
    }
    char line[255];
    // The first character has already been read and is handed in with the buffer. A line that does
    // not fit returns 0, although its beginning is stored with a terminator.
    EXPECT_EQ(input.read_line(input.get_byte(), line, sizeof line), 0u);
    EXPECT_EQ(std::strlen(line), 253u);
    // 253 stored, one more read and dropped: 46 of the 300 are left.
    char rest[255];
    EXPECT_EQ(input.read_line(input.get_byte(), rest, sizeof rest), 46u);
    // The newline ends the line but is neither counted nor stored.
    EXPECT_EQ(input.read_line(input.get_byte(), rest, sizeof rest), 5u);
    EXPECT_STREQ(rest, "short");
    char capital[16];
    // The text is taken up to and including the first capital letter, which is also the result.
    // The a was read by the caller, so b, c and D are what reaches the output.
    EXPECT_EQ(input.copy_to_capital(output, input.get_byte(), capital, sizeof capital), 'D');
    EXPECT_STREQ(capital, "abcD");
    EXPECT_EQ(output.pending_count(), 3u) << "the characters after the first go to the output";
}

} // namespace
} // namespace qvr::monitor::testing
