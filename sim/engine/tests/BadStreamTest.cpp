// Streams that are broken, cut, hostile or merely odd: each ends in an
// error recorded with its job, and the engine prints the next job as usual.

#include "EngineFixture.h"

#include <random>

namespace qvr::sim::testing {
namespace {

// How the stream stops after the body. UniversalExit appends ESC E and a universal exit;
// ChannelClosed appends nothing, so the job stays open until the test resets the engine.
enum class Ending { UniversalExit, ChannelClosed };

// One row of the table. The error is matched as a substring of any recorded error, while the end
// and the page count must match exactly.
struct BadStream {
    const char* name;
    std::vector<uint8_t> body; // after the job's opening
    Ending ending;
    JobEnd end;
    const char* error; // a part of the error recorded
    uint32_t pages;
};

// The chained calls return a reference to the temporary B(), so the builder is copied into the
// parameter and its bytes are returned by value.
std::vector<uint8_t> bytes_of(JobStreamBuilder b) { return b.bytes; }

// Fatal errors expect Failed, recoverable ones Complete, and a closed channel Cut. The last entry
// shows the precedence: its negative count has already failed the job, so the later cut does not
// turn Failed into Cut. A page whose header was read counts even if its end never arrives.
std::vector<BadStream> bad_streams() {
    using B = JobStreamBuilder;
    // 14 characters plus 300 make 314, of which 313 follow the "@", past the limit of 253.
    const std::string long_line = "@PJL SET NAME=" + std::string(300, 'x');
    // Holds no 0x1B, so it cannot start a universal exit while a broken job is being dropped. Its
    // 300 bytes also fill the "&b300W" block exactly, leaving nothing over to be read as text.
    std::vector<uint8_t> junk(300, 0xA5);
    // Counts are picked to reach one particular check: 4294967295 has ten digits, so it passes the
    // digit limit and is refused by the block limit, while 12345678901 has eleven and fails as a
    // number.
    return {
        {"a raster row of 4 GB", bytes_of(B().page_header().esc("*b4294967295W").data(junk)), Ending::UniversalExit,
         JobEnd::Failed, "more than the 1048576", 1},
        {"a number of eleven digits", bytes_of(B().esc("*p12345678901X")), Ending::UniversalExit, JobEnd::Failed,
         "more than 10 digits", 0},
        {"a negative count", bytes_of(B().page_header().esc("*b-5W").data(junk).page_end()), Ending::UniversalExit,
         JobEnd::Failed, "negative count", 1},
        {"a raster configuration of 21 bytes", bytes_of(B().esc("*g21W").data(std::vector<uint8_t>(21, 1))),
         Ending::UniversalExit, JobEnd::Failed, "more than the 20", 0},
        {"a data block of 2 MB", bytes_of(B().esc("*o2000000W").data(junk)), Ending::UniversalExit, JobEnd::Failed,
         "more than the 1048576", 0},
        {"an unknown escape with 99 MB of data", bytes_of(B().esc("*r99999999W")), Ending::UniversalExit,
         JobEnd::Failed, "more than the 1048576", 0},
        {"a PJL line of 300 characters", bytes_of(B().pjl(long_line).page_header().row({1, 2, 3}).page_end()),
         Ending::UniversalExit, JobEnd::Complete, "more than 253 characters", 1},
        {"a clock block of 300 bytes", bytes_of(B().esc("&b300W").data(junk)), Ending::UniversalExit,
         JobEnd::Complete, "more than 256: skipped", 0},
        {"a clock block without the clock object", bytes_of(B().esc("&b5W").raw("ABCDE")), Ending::UniversalExit,
         JobEnd::Complete, "without the clock object", 0},
        {"text where escapes belong", bytes_of(B().raw("hello")), Ending::UniversalExit, JobEnd::Complete,
         "unexpected byte 0x68", 0},
        {"an unknown language", bytes_of(B().pjl("@PJL ENTER LANGUAGE=ravl").page_header().page_end()),
         Ending::UniversalExit, JobEnd::Complete, "is not one the printer speaks", 1},
        {"an unknown page size", bytes_of(B().page_size(99).page_header().page_end()), Ending::UniversalExit,
         JobEnd::Complete, "page size 99 unknown", 1},
        {"a page end without a page", bytes_of(B().page_end()), Ending::UniversalExit, JobEnd::Complete,
         "page end without a page", 0},
        {"rows beyond the paper",
         bytes_of(B().page_header().config(1, 16).position(2550, 3599).row({0xFF, 0xFF}).row({0xFF}).esc("*p-3000X")
                      .row({0xFF}).page_end()),
         Ending::UniversalExit, JobEnd::Complete, "pixels of page 1 outside the paper", 1},
        {"ESC * followed by a digit", bytes_of(B().esc("*5")), Ending::UniversalExit, JobEnd::Complete,
         "followed by 0x35 ignored", 0},
        {"an escape ended by a blank", bytes_of(B().esc("*p10 ")), Ending::UniversalExit, JobEnd::Complete,
         "ended by 0x20", 0},
        {"an escape cut short by the next one",
         bytes_of(B().esc("*p10").page_header().config(1, 8).row({0x80}).page_end()), Ending::UniversalExit,
         JobEnd::Complete, "ended by 0x1B", 1},
        {"a raster format the printer does not draw",
         bytes_of(B().page_header().config(7, 8).row({1}).page_end()), Ending::UniversalExit, JobEnd::Complete,
         "raster format 7", 1},
        {"cut inside a PJL line", bytes_of(B().raw("@PJL SET X=")), Ending::ChannelClosed, JobEnd::Cut,
         "channel closed", 0},
        {"cut inside a number", bytes_of(B().page_header().esc("*b12")), Ending::ChannelClosed, JobEnd::Cut,
         "channel closed", 1},
        {"cut inside a clock block", bytes_of(B().esc("&b20W").raw("CLO")), Ending::ChannelClosed, JobEnd::Cut,
         "channel closed", 0},
        {"cut after a page, inside the open PJL job", bytes_of(B().page_header().page_end()), Ending::ChannelClosed,
         JobEnd::Cut, "channel closed", 1},
        {"cut while the rest of a broken job is dropped", bytes_of(B().esc("*b-1W").raw("\x1B%-123")),
         Ending::ChannelClosed, JobEnd::Failed, "negative count", 0},
    };
}

// All cases share one engine, so state left behind by a broken stream would show up in the good
// job that follows it.
TEST_F(EngineTest, EachBadStreamEndsItsJobWithAnErrorAndTheNextJobPrints) {
    make();
    JobStreamBuilder good;
    good.begin_job().page_header().config(1, 8).row({0xF0}).page_end().end_job();
    for (const auto& bad : bad_streams()) {
        SCOPED_TRACE(bad.name);
        JobStreamBuilder s;
        s.begin_job().data(bad.body);
        if (bad.ending == Ending::UniversalExit)
            s.end_job();
        print(s.bytes);
        // Nothing in a cut stream ends its job, so the reset must come before the record is read.
        if (bad.ending == Ending::ChannelClosed)
            engine->reset(ResetCause::ChannelClosed);
        // An assertion that stops the test, because last_job() calls back() on the list, which is
        // undefined when it is empty.
        ASSERT_FALSE(log.jobs().empty());
        // Refers into the log, so it is used only before the good job is printed; after that
        // last_job() is called afresh.
        const JobRecord& job = last_job();
        EXPECT_EQ(job.end, bad.end) << job.describe();
        EXPECT_TRUE(has_error(job, bad.error)) << job.describe();
        EXPECT_EQ(job.pages, bad.pages) << job.describe();
        // Dropped bytes count too, as do the universal exits that open and close the stream.
        EXPECT_EQ(job.bytes, s.bytes.size()) << job.describe();
        EXPECT_EQ(engine->current_job(), nullptr);

        print(good.bytes);
        EXPECT_EQ(last_job().end, JobEnd::Complete) << last_job().describe();
        EXPECT_TRUE(last_job().errors.empty()) << last_job().describe();
        EXPECT_EQ(last_job().pages, 1u);
    }
}

TEST_F(EngineTest, TheRecordOfAJobKeepsItsErrorsAndLinesWithinBounds) {
    make();
    JobStreamBuilder s;
    // pjl() adds "\n", so the second "\r" goes with the line end and only the first stays in the
    // recorded line, as the \x0D expected below.
    s.begin_job().pjl("@PJL COMMENT \x01\x1B\r\r");
    // Each round sends a PJL line, a page end without a page and a stray byte, so 100 rounds
    // overrun both the line and the error limit.
    for (int i = 0; i < 100; ++i)
        s.pjl("@PJL COMMENT " + std::to_string(i)).page_end().raw("?");
    s.end_job();
    print(s.bytes);
    const JobRecord& job = last_job();
    EXPECT_EQ(job.pjl.size(), JobRecord::kMaxRecordedLines);
    EXPECT_EQ(job.errors.size(), JobRecord::kMaxRecordedErrors);
    // The last slot sums up the errors that were left out, so it counts towards the limit.
    EXPECT_NE(job.errors.back().find("errors more"), std::string::npos) << job.describe();
    // The journal's line shows the stream's control bytes as text.
    const std::string line = job.describe();
    EXPECT_NE(line.find("[@PJL COMMENT \\x01\\x1B\\x0D]"), std::string::npos) << line;
    // The cast keeps bytes from 0x80 up from comparing as negative where char is signed. Newlines
    // are covered as well, so a record stays on one line.
    EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char c) { return uint8_t(c) < 0x20; })) << line;
}

// A megabyte of random bytes, with escapes, PJL lines and universal exits
// sprinkled in: the engine takes every byte, and prints the next job.
TEST_F(EngineTest, RandomBytesAreTakenWithoutEndAndThePrinterStillPrints) {
    make();
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(16);
    std::vector<uint8_t> noise(1 << 20);
    // About a quarter of the bytes come from this set, which makes escape prefixes, groups, digits
    // and terminators meet far more often than in uniform noise.
    const uint8_t specials[] = {0x1B, '*', '&', 'b', 'W', 'l', 'H', '@', '\n', '%', 'X', '-', '2', '9'};
    for (auto& b : noise)
        b = random() % 4 == 0 ? specials[random() % sizeof specials] : uint8_t(random());
    // feed() gives up as soon as the engine takes nothing, so equal sizes show that it never
    // stalled, without the clock being moved on.
    EXPECT_EQ(feed(noise, 4096), noise.size());
    engine->settle();
    // The noise can stop inside a block or a dropped job, which would swallow the start of the
    // good job; the reset closes whatever is open.
    engine->reset(ResetCause::ChannelClosed);
    JobStreamBuilder good;
    good.begin_job().page_header().row({1, 2, 3}).page_end().end_job();
    print(good.bytes);
    // Only completion and the page count are checked here; unlike in the first test, recorded
    // errors are not.
    EXPECT_EQ(last_job().end, JobEnd::Complete) << last_job().describe();
    EXPECT_EQ(last_job().pages, 1u);
}

} // namespace
} // namespace qvr::sim::testing
