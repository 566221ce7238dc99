// The print-stream parser: stream tables (input stream -> the bytes for the
// printer, the records and the messages), the escapes with data, and a seeded
// random run over streams built from the grammar.

#include "language_monitor/JobParser.h"
#include "platform/kernel/Kernel.h"
#include "platform/testing/TestMachine.h"
#include "platform/user/tests/Watchdog.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace qvr::monitor::testing {
namespace {

using namespace std::string_literals;
using Strings = std::vector<std::string>;

const std::string kEsc = "\x1b";
// Later tests compute offsets from these sizes: 9 bytes for the exit sequence and 25 for the
// language line, newline included.
const std::string kExit = kEsc + "%-12345X";
const std::string kRavl = "@PJL ENTER LANGUAGE=RAVL\n";

// The number in the header is the count of data bytes that follow: row(4) gives ESC, "*b4W" and
// four letters, 9 bytes in all. Tests that need a row cut short write the header by hand.
std::string row(size_t n, char fill = 'r') { return kEsc + "*b" + std::to_string(n) + "W" + std::string(n, fill); }
// The code goes ahead of the "&l-2H" that opens the page, because a page opened without one is
// recorded with code 0. Each row gets its own letter, 'a' then 'b' and so on, so a lost or swapped
// row shows up when the printed bytes are compared.
std::string page(uint32_t code, size_t rows = 2, size_t width = 4) {
    std::string s = kEsc + "&l" + std::to_string(code) + "A" + kEsc + "&l-2H";
    for (size_t i = 0; i < rows; ++i)
        s += row(width, static_cast<char>('a' + i));
    return s + kEsc + "&l0H";
}
// A well-formed job: exit, language line, reset, body, reset, exit. Streams that must be cut or
// malformed are put together from the constants instead.
std::string job(const std::string& body) { return kExit + kRavl + kEsc + "E" + body + kEsc + "E" + kExit; }

// Keeps what the parser reports as lines of text in one list, so a test checks content and order
// together. The plain flags choose the answers the parser gets; it reads them on its own thread
// without the lock, so set them before parse() and leave them alone until it returns.
class FakePort : public JobParserPort {
public:
    bool job_active() override { return false; }
    bool emf_job() override { return emf; }
    bool write_failed() override { return false; }
    void launch_toolbox() override { ++launches; }
    // Reached both through the port and through the input buffer's message function, so two
    // threads may come here at once. The answer is Cancel, which means a message is not retried.
    int show_message(int id, unsigned) override {
        std::lock_guard guard(lock);
        messages.push_back(id);
        return 2;
    }
    void clear_wait_counters() override {}
    void switch_to_direct_port() override { event("Direct"); }
    SpoolerJob spooler_job() override { return failed ? SpoolerJob::Failed : SpoolerJob::Running; }
    bool spooler_cancelled() override { return spooler_cancel; }
    std::tm local_time() override {
        std::tm t{}; // Monday 5 March 2001, 14:07:09
        // tm counts months from 0 and weekdays from Sunday as 0, so March is 2 and Monday is 1.
        // The clock block test expects them as 3 and 2.
        t.tm_year = years_since_1900, t.tm_mon = 2, t.tm_mday = 5, t.tm_wday = 1, t.tm_hour = 14, t.tm_min = 7, t.tm_sec = 9;
        return t;
    }
    // The numbers are page, code, copy and value: "PageStart 1 26 3 0" is the third copy of page 1
    // with code 26.
    int page_start(uint32_t page, uint32_t code, uint32_t copy, uint32_t value) override {
        return event("PageStart " + std::to_string(page) + " " + std::to_string(code) + " " + std::to_string(copy) +
                     " " + std::to_string(value));
    }
    int page_end(uint32_t page) override { return event("PageEnd " + std::to_string(page)); }
    int progress(uint32_t row) override { return event("Progress " + std::to_string(row)); }
    // Records the position, the byte count, the width and the format, but not the bytes
    // themselves: "Row 0 11 48 16 0" is x 0, row 11, 48 bytes, width 16, format 0.
    int raster_row(int32_t x, uint32_t row, std::span<const uint8_t> source, uint32_t width,
                   uint32_t format) override {
        return event("Row " + std::to_string(x) + " " + std::to_string(row) + " " + std::to_string(source.size()) +
                     " " + std::to_string(width) + " " + std::to_string(format));
    }
    int job_end(uint8_t status) override { return event("JobEnd " + std::to_string(status)); }
    int generating(bool on, uint32_t code) override {
        return event("Generating " + std::to_string(on) + " " + std::to_string(code));
    }
    bool receiver_cancelled() override { return cancelled; }
    void acknowledge_cancel() override {}

    // The text is recorded even when the job is cancelled; the 1 returned then is how a record
    // tells the parser of the cancel.
    int event(std::string text) {
        std::lock_guard guard(lock);
        events.push_back(std::move(text));
        return cancelled ? 1 : 0;
    }
    // Searching backwards from position 0 matches only at the start of a line, and an empty prefix
    // returns every record. The list is read without the lock, so call this only after the parser
    // has ended.
    Strings records(const std::string& prefix = "") {
        Strings out;
        for (const auto& e : events)
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }

    // Leaves years_since_1900 as it is, and cannot touch the fixture's printed bytes or
    // printer_takes. A test that parses more than once sets or clears those itself.
    void reset() {
        events.clear();
        messages.clear();
        launches = 0;
        emf = failed = cancelled = spooler_cancel = false;
    }

    std::mutex lock;
    Strings events;
    std::vector<int> messages;
    int launches = 0;
    bool emf = false;
    bool failed = false;
    bool cancelled = false;
    bool spooler_cancel = false;
    int years_since_1900 = 101;
};

// Both buffers and the parser are new for each parse(), while the port, the printed bytes and the
// printer's limit carry over. A second run therefore adds to the records and output of the first
// unless the test clears them.
class JobParserTest : public qvr::testing::MachineTest {
protected:
    // Runs the parser over the stream, appended in chunks from this thread.
    void parse(const std::string& stream, size_t chunk = 997) {
        JobBuffer input;
        JobBuffer output;
        ASSERT_TRUE(input.init(0));
        ASSERT_TRUE(input.create_sync_objects());
        input.set_message_function([this](int id, unsigned style) { return port.show_message(id, style); });
        // A write that would pass the limit is refused whole, so the printed bytes end at the last
        // write that fitted and not exactly at the limit. The sum may equal the limit: a limit of
        // the stream's own size lets everything through.
        ASSERT_TRUE(output.init(JobBuffer::kOutputBlockSize, [this](std::span<const uint8_t> bytes) {
            if (printed.size() + bytes.size() > printer_takes)
                return false;
            printed.append(bytes.begin(), bytes.end());
            return true;
        }));
        JobParser parser(port, input, output);
        // The parser has to be reading before the appends begin, because a writer that reaches the
        // end of the first block waits there while nobody reads.
        std::thread thread([&] { parser.run(); });
        for (size_t at = 0; at < stream.size(); at += chunk) {
            uint32_t written = 0;
            const auto* data = reinterpret_cast<const uint8_t*>(stream.data()) + at;
            // An append fails once the job is cancelled; the rest of the stream is then not sent,
            // but the end below is still set.
            if (!input.append({data, std::min(chunk, stream.size() - at)}, written))
                break;
        }
        // Needed after a failed append too: without it a parser waiting for its next byte would
        // not return, and the join would hang.
        input.set_end();
        thread.join();
        // Read only after the join, when the parser's thread can no longer change the count.
        errors = parser.errors();
    }

    FakePort port;
    std::string printed;
    size_t printer_takes = SIZE_MAX; // the printer's writes fail beyond this many bytes
    uint32_t errors = 0;
    user::testing::Watchdog watchdog{std::chrono::seconds(120)};
};

// One stream and everything it must cause. The records are compared as a whole list, so an extra,
// missing or misplaced one fails the case.
struct StreamCase {
    const char* name;
    std::string input;
    std::string printed;
    Strings records;
    std::vector<int> messages;
    bool emf = false;
};

TEST_F(JobParserTest, StreamTable) {
    // The last row announces 10 bytes and brings 4, so the parser adds 6 zeros to complete it,
    // then a reset and an exit. The second page has no code of its own and is recorded with code
    // 0.
    const std::string cut = kExit + kRavl + kEsc + "E" + page(26) + kEsc + "&l-2H" + row(4) + kEsc + "*b10W" + "abcd";
    // The language name is case-sensitive: "ravl" brings message 15, and printing stops before the
    // first row with no page recorded.
    const std::string lowercase = kExit + "@PJL ENTER LANGUAGE=ravl\n" + kEsc + "&l-2H" + row(4);
    // 11 characters of key and 289 of filler make 300 before the newline. The whole line is kept
    // from the printer, although a short SET line is passed on.
    const std::string long_line = "@PJL SET X=" + std::string(289, 'Q') + "\n";
    // After this language line the rest is passed through unparsed: even the COPIES line, dropped
    // from other jobs, reaches the printer, and the page start gives no record.
    const std::string firmware_body = "@PJL ENTER LANGUAGE=ZEPHRIN FLASH BOOT LANGUAGE\n"s + "@PJL COPIES=3\n" +
                                      kEsc + "&l-2H" + "\x01\x02xyz";
    // The LANDSCAPE line itself is not printed. On an EMF job the page is read twice, first
    // between the two Generating records and then for the printer, so its row is recorded twice
    // but printed once.
    const std::string landscape = kExit + kRavl + "@PJL LANDSCAPE=1\n" + page(26, 1) + kExit;
    const std::string printed_landscape = kExit + kRavl + page(26, 1) + kExit;
    // The band size is taken from the stream and its line dropped; on an EMF job this leaves no
    // extra records.
    const std::string band = kExit + kRavl + "@PJL BAND SIZE=15300\n" + page(2, 5) + kExit;
    const std::string printed_band = kExit + kRavl + page(2, 5) + kExit;
    // A dropped PJL line between an escape and a raster row.
    const std::string dropped = kExit + kRavl + kEsc + "&l-2H" + kEsc + "&l26A" + "@PJL COPIES=1\n" + row(3) +
                                kEsc + "&l0H" + kExit;
    const std::string printed_dropped = kExit + kRavl + kEsc + "&l-2H" + kEsc + "&l26A" + row(3) + kEsc + "&l0H" + kExit;

    // The copies case shows that a count applies to the next page only: page 1 is printed three
    // times under the same page number, with copies 1 to 3, and page 2 once, still recorded with
    // copy 3. Of each page's rows only the first is recorded, as the next record comes ten rows
    // later.
    const StreamCase cases[] = {
        {"canonical", job(page(26) + page(2)), job(page(26) + page(2)),
         {"PageStart 1 26 1 0", "Row 0 1 4 0 0", "PageEnd 1", "PageStart 2 2 1 0", "Row 0 1 4 0 0", "PageEnd 2",
          "JobEnd 0"},
         {}},
        {"cut inside its last row", cut, cut + std::string(6, '\0') + kEsc + "E" + kExit,
         {"PageStart 1 26 1 0", "Row 0 1 4 0 0", "PageEnd 1", "PageStart 2 0 1 0", "Row 0 1 4 0 0", "JobEnd 3"},
         {}},
        {"enter language with blanks", kExit + "@PJL ENTER LANGUAGE = RAVL\n" + page(26, 0) + kExit,
         kExit + "@PJL ENTER LANGUAGE = RAVL\n" + page(26, 0) + kExit,
         {"PageStart 1 26 1 0", "PageEnd 1", "JobEnd 0"},
         {}},
        {"language in lower case", lowercase, kExit + "@PJL ENTER LANGUAGE=ravl\n" + kEsc + "&l-2H", {}, {15}},
        {"copies", job("@PJL COPIES=3\n" + page(26, 1) + page(2, 1)),
         job(page(26, 1) + page(26, 1) + page(26, 1) + page(2, 1)),
         {"PageStart 1 26 1 0", "Row 0 1 4 0 0", "PageEnd 1", "PageStart 1 26 2 0", "Row 0 1 4 0 0", "PageEnd 1",
          "PageStart 1 26 3 0", "Row 0 1 4 0 0", "PageEnd 1", "PageStart 2 2 3 0", "Row 0 1 4 0 0", "PageEnd 2",
          "JobEnd 0"},
         {}},
        {"copies without = and another key", job("@PJL COPIES 3\n@PJL SET RESOLUTION = 600\r\n" + page(2, 0)),
         job("@PJL SET RESOLUTION = 600\r\n" + page(2, 0)),
         {"PageStart 1 2 1 0", "PageEnd 1", "JobEnd 0"},
         {}},
        {"a line of 300 characters", long_line + job(page(2, 0)), job(page(2, 0)),
         {"PageStart 1 2 1 0", "PageEnd 1", "JobEnd 0"},
         {}},
        {"ESC ( stays an escape", job(kEsc + "(s" + kEsc + "E" + page(2, 0)), job(kEsc + "(s" + kEsc + "E" + page(2, 0)),
         {"PageStart 1 2 1 0", "PageEnd 1", "JobEnd 0"},
         {}},
        {"firmware language", kExit + firmware_body, kExit + firmware_body, {}, {}},
        {"unexpected bytes", job("zz" + page(2, 0)), job("zz" + page(2, 0)),
         {"PageStart 1 2 1 0", "PageEnd 1", "JobEnd 0"},
         {13}},
        {"too many unexpected bytes", kRavl + std::string(150, 'z'), kRavl + std::string(102, 'z'), {"JobEnd 0"}, {13}},
        {"landscape on an EMF job", landscape, printed_landscape,
         {"Generating 1 26", "Row 0 1 4 0 0", "Generating 0 0", "PageStart 1 26 1 0", "Row 0 1 4 0 0", "PageEnd 1", "JobEnd 0"},
         {},
         true},
        {"landscape on another job", landscape, printed_landscape,
         {"PageStart 1 26 1 0", "Row 0 1 4 0 0", "PageEnd 1", "JobEnd 0"},
         {}},
        {"band pre-read on an EMF job", band, printed_band,
         {"PageStart 1 2 1 0", "Row 0 1 4 0 0", "PageEnd 1", "JobEnd 0"},
         {},
         true},
        {"a dropped line before a row", dropped, printed_dropped,
         {"PageStart 1 0 1 0", "Row 0 1 3 0 0", "PageEnd 1", "JobEnd 0"},
         {}},
        {"page value", job(kEsc + "*o2q3Q" + kEsc + "*o-1Q" + page(2, 0)), job(kEsc + "*o2q3Q" + kEsc + "*o-1Q" + page(2, 0)),
         {"PageStart 1 2 1 3", "PageEnd 1", "JobEnd 0"},
         {}},
    };
    for (const auto& c : cases) {
        // Names the case in a failure, since all of them share the checks below.
        SCOPED_TRACE(c.name);
        port.reset();
        port.emf = c.emf;
        printed.clear();
        parse(c.input);
        EXPECT_EQ(printed.size(), c.printed.size());
        // Long streams are compared as a plain true or false, so a failure does not dump thousands
        // of bytes; the size check above still tells how far apart they are.
        if (printed.size() < 2000)
            EXPECT_EQ(printed, c.printed);
        else
            EXPECT_TRUE(printed == c.printed);
        EXPECT_EQ(port.events, c.records);
        EXPECT_EQ(port.messages, c.messages);
    }
}

// A raw job may ask for any number of copies: each page is replayed at most 999 times.
TEST_F(JobParserTest, CopiesAreBoundedAtNineHundredNinetyNine) {
    // The last value is 2^32 + 1, which would become 1 if cut to 32 bits; it must be held at 999
    // like the others.
    for (const char* copies : {"999", "1000", "2147483647", "4294967297"}) {
        SCOPED_TRACE(copies);
        port.reset();
        parse(job("@PJL COPIES="s + copies + "\n" + page(26, 1)));
        const Strings starts = port.records("PageStart");
        EXPECT_EQ(starts.size(), 999u);
        EXPECT_EQ(starts.empty() ? "" : starts.back(), "PageStart 1 26 999 0");
        EXPECT_EQ(port.records("JobEnd"), Strings{"JobEnd 0"});
    }
}

// A configuration block of 21 bytes is more than the parser accepts. Its announced length still
// goes to the printer, but as 21 zeros in place of the data, so the printer's count stays right.
// The row and page end that follow are not printed, and the job closes with status 3.
TEST_F(JobParserTest, AnOversizedConfigurationEndsTheJob) {
    const std::string head = kExit + kRavl + page(2, 0) + kEsc + "&l-2H" + kEsc + "*g21W";
    parse(head + std::string(21, '\1') + row(4) + kEsc + "&l0H" + kExit);
    EXPECT_GT(errors, 0u);
    EXPECT_EQ(printed, head + std::string(21, '\0') + kEsc + "E" + kExit);
    EXPECT_EQ(port.records("JobEnd"), Strings{"JobEnd 3"});
}

TEST_F(JobParserTest, PreviewAndProgressRows) {
    // Format 0, 16 pixels of 3 bytes a row.
    const std::string config = kEsc + "*g8W" + "\0\2\0\0\0\1\0\x10"s;
    std::string body = config + kEsc + "&l-2H";
    for (int i = 0; i < 130; ++i)
        body += row(48);
    // Moves the cursor back from row 130 to row 100, so the 60 rows that follow are rows 101 to
    // 160.
    body += kEsc + "*p100Y";
    for (int i = 0; i < 60; ++i)
        body += row(48);
    body += kEsc + "&l0H";
    parse(job(body), 4096);
    EXPECT_EQ(printed, job(body));
    const Strings progress = port.records("Progress");
    // The third record is at 160, which is 60 rows after the position set to 100, and not at 180,
    // 60 after the record before it.
    EXPECT_EQ(progress, (Strings{"Progress 60", "Progress 120", "Progress 160"}));
    const Strings rows = port.records("Row");
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0], "Row 0 1 48 16 0");
    EXPECT_EQ(rows[1], "Row 0 11 48 16 0");
    // The first 130 rows give 13 records, at 1, 11 and so on to 121. Rows 101 to 130 are passed a
    // second time after the move back without new records.
    EXPECT_EQ(rows[12], "Row 0 121 48 16 0");
    EXPECT_EQ(rows[13], "Row 0 131 48 16 0"); // 10 after the last preview row
}

TEST_F(JobParserTest, HalfResolutionRowsAdvanceByTwo) {
    // The block's last byte comes back as the format, 2, in the records. Six rows then stand at 2,
    // 4, 6, 8, 10 and 12, of which the first and the one ten further on are recorded.
    const std::string body = kEsc + "*g5W" + "\0\1\0\0\2"s + kEsc + "&l-2H" + row(6) + row(6) + row(6) + row(6) +
                             row(6) + row(6) + kEsc + "&l0H";
    parse(job(body));
    EXPECT_EQ(port.records("Row"), (Strings{"Row 0 2 6 0 2", "Row 0 12 6 0 2"}));
}

TEST_F(JobParserTest, PositionSetsOrMovesTheCursor) {
    const std::string body =
        kEsc + "&l-2H" + kEsc + "*p100X" + row(4) + kEsc + "*p+100X" + kEsc + "*p-20x5Y" + row(4) + kEsc + "&l0H";
    parse(job(body));
    EXPECT_EQ(printed, job(body));
    EXPECT_EQ(port.records("Row"), (Strings{"Row 100 1 4 0 0"}));
    // Here x is 100 + 50 = 150, and the row after position 10 is row 11. The records of the first
    // run are still in the list, so only the last one is checked.
    parse(job(kEsc + "&l-2H" + kEsc + "*p100X" + kEsc + "*p+50x10Y" + row(4) + kEsc + "&l0H"));
    EXPECT_EQ(port.records("Row").back(), "Row 150 11 4 0 0");
}

TEST_F(JobParserTest, ClockBlockGetsThePcsTime) {
    // The two blocks differ in one byte, 0x11 against 0x12, and only the first gets the time. Its
    // last seven bytes are the place for it.
    const std::string stamp = "CLOCK \0\0\x04\x01\x01\x02\x11\0\0"s + std::string(7, '\0');
    const std::string other = "CLOCK \0\0\x04\x01\x01\x02\x12\0\0"s + std::string(7, '\0');
    const auto block = [](const std::string& payload) {
        return kEsc + "&b" + std::to_string(payload.size()) + "W" + payload;
    };
    // The time from the port as year, month, day, weekday, hour, minute and second: 1, 3, 5, 2,
    // 14, 7, 9.
    const std::string stamped = "CLOCK \0\0\x04\x01\x01\x02\x11\0\0\x01\x03\x05\x02\x0e\x07\x09"s;
    const std::string big(300, 'C'); // longer than a clock block: passed on unchanged
    parse(job(block(stamp) + block(other) + block(big) + block("CLOCK \x04") + page(2, 0)));
    EXPECT_EQ(printed, job(block(stamped) + block(other) + block(big) + block("CLOCK \x04") + page(2, 0)));
    EXPECT_EQ(errors, 0u);
}

TEST_F(JobParserTest, ClockBlockYearIsTheYearSince1900LessAHundredFrom2000On) {
    const std::string stamp = "CLOCK \0\0\x04\x01\x01\x02\x11\0\0"s + std::string(7, '\0');
    const std::string block = kEsc + "&b" + std::to_string(stamp.size()) + "W" + stamp;
    // The year is the first of the seven time bytes at the block's end; the 2 is the reset that
    // job() puts before the body. With a block of 6 + 22 bytes this is 9 + 25 + 2 + 28 - 7 = 57.
    const size_t year_at = kExit.size() + kRavl.size() + 2 + block.size() - 7;
    // A hundred is taken off once, not as often as it fits: 227 gives 127 and not 27.
    for (const auto& [since_1900, byte] : {std::pair{99, 99}, {100, 0}, {101, 1}, {199, 99}, {227, 127}}) {
        port.reset();
        port.years_since_1900 = since_1900;
        printed.clear();
        parse(job(block));
        ASSERT_GT(printed.size(), year_at);
        EXPECT_EQ(uint8_t(printed[year_at]), byte) << since_1900;
    }
}

TEST_F(JobParserTest, FirmwareMarkerSwitchesToTheDirectPort) {
    const std::string marker = JobParser::kFirmwareMarker;
    const auto block = [](const std::string& payload) {
        return kEsc + "&i" + std::to_string(payload.size()) + "W" + payload;
    };
    // Another payload passes unchanged over the channel.
    parse(job(block("QVR FIRMWARE DOWNLOAD 02") + block(std::string(400, 'f')) + page(2, 0)));
    EXPECT_EQ(printed, job(block("QVR FIRMWARE DOWNLOAD 02") + block(std::string(400, 'f')) + page(2, 0)));
    EXPECT_TRUE(port.records("Direct").empty());

    port.reset();
    printed.clear();
    // Since 7 is odd, the low byte of i * 7 runs through all 256 values, escapes and newlines
    // among them. The image arrives unchanged only if the parser stops interpreting the stream.
    std::string image(200'000, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 7);
    const std::string download =
        kExit + block(marker) + "@PJL ENTER LANGUAGE=ZEPHRIN FLASH BOOT LANGUAGE\n" + image + kExit;
    parse(download, 8192);
    EXPECT_EQ(printed, download);
    EXPECT_EQ(port.records("Direct"), Strings{"Direct"});
    // After the switch to the direct port the job ends without a JobEnd record, unlike a job that
    // stays on the channel.
    EXPECT_TRUE(port.records("JobEnd").empty());
}

TEST_F(JobParserTest, AJobCutAfterAHugeRowHeaderIsPaddedBoundedly) {
    // Three of the 2,000,000,000 announced bytes arrive. The padding stops at kMaxPad, so a number
    // in the stream cannot make the parser print zeros without end.
    const std::string cut = kExit + kRavl + kEsc + "&l-2H" + kEsc + "*b2000000000W" + "abc";
    parse(cut);
    const std::string expected = cut + std::string(JobParser::kMaxPad, '\0') + kEsc + "E" + kExit;
    EXPECT_EQ(printed.size(), expected.size());
    EXPECT_TRUE(printed == expected);
    EXPECT_EQ(port.records("JobEnd"), Strings{"JobEnd 3"});
}

TEST_F(JobParserTest, CancelAndFailedSpoolerJob) {
    // The first page start already returns the cancel, so the second page is never begun; the end
    // is still recorded, with status 1.
    port.cancelled = true;
    parse(job(page(2, 3) + page(2, 3)));
    EXPECT_EQ(port.records("JobEnd"), Strings{"JobEnd 1"});
    EXPECT_EQ(port.records("PageStart").size(), 1u);

    port.reset();
    port.failed = true;
    printed.clear();
    // The first row goes out whole. The failure then ends the job before anything of the second
    // row is printed, with 20 zeros, a reset and an exit as the close, and status 2.
    const std::string head = kExit + kRavl + kEsc + "&l-2H" + row(4);
    parse(head + row(4) + kEsc + "&l0H" + kExit);
    EXPECT_EQ(printed, head + std::string(20, '\0') + kEsc + "E" + kExit);
    EXPECT_EQ(port.records("JobEnd"), Strings{"JobEnd 2"});
}

TEST_F(JobParserTest, AWriteGivingUpOnTheSpoolersCancelEndsTheJobAsFailedWhereverItIs) {
    // Where the printer stops taking the job: at the page header's flush, in
    // a raster row, at the closing universal exit; or nowhere (all went out).
    const std::string stream = job(page(2, 3) + page(2, 3));
    // The 2 is the reset and the 11 the page's opening, 5 bytes of "&l2A" and 6 of "&l-2H" with
    // their escapes. Three bytes more lies inside the first row's header.
    const size_t header_end = kExit.size() + kRavl.size() + 2 + 11;
    // The spooler's cancel is set in all four cases. The last one shows that it does not by itself
    // make the job a failure: when every write succeeds, the status is 0.
    for (const auto& [takes, end] : {std::pair{kExit.size(), "JobEnd 2"}, {header_end + 3, "JobEnd 2"},
                                     {stream.size() - 5, "JobEnd 2"}, {stream.size(), "JobEnd 0"}}) {
        port.reset();
        port.spooler_cancel = true;
        printed.clear();
        printer_takes = takes;
        parse(stream);
        EXPECT_EQ(port.records("JobEnd"), Strings{end}) << takes;
    }
}

TEST_F(JobParserTest, RowsAcrossInputBlocksArriveWhole) {
    // Rows larger than block 0 and a band size that makes small blocks.
    std::string body = "@PJL BAND SIZE=7650\n" + kEsc + "&l-2H";
    // Rows of 5,000 to 6,443 bytes, appended 1,500 at a time, so each row comes from at least four
    // appends and must be put together without a gap.
    for (int i = 0; i < 40; ++i)
        body += row(5000 + i * 37, static_cast<char>('A' + i % 26));
    body += kEsc + "&l0H";
    const std::string stream = job(body);
    parse(stream, 1500);
    std::string expected = stream;
    // The band size line is for the parser alone and is the only part of the stream that is not
    // printed.
    expected.erase(expected.find("@PJL BAND"), std::string("@PJL BAND SIZE=7650\n").size());
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(errors, 0u);
}

// The parser on a thread of its own, started as the port starts it: the
// spooler's side appends and ends the job, then waits for the thread's end.
TEST_F(JobParserTest, StartedThreadParsesTheJobAndSignalsItsEnd) {
    // The flags are atomic because the parser's thread may change them while the test reads them.
    struct FlagPort : FakePort {
        void parser_starting() override { flags |= 0x8; }
        void parser_running() override { flags |= 0x10; }
        void parser_ended() override { flags &= ~0x18u; }
        std::atomic<uint32_t> flags{0};
    } flag_port;
    JobBuffer input;
    JobBuffer output;
    ASSERT_TRUE(input.init(0));
    ASSERT_TRUE(output.init(JobBuffer::kOutputBlockSize, [this](std::span<const uint8_t> bytes) {
        printed.append(bytes.begin(), bytes.end());
        return true;
    }));
    auto thread_event = kernel::create_event("", kernel::Reset::Auto, kernel::InitialState::Clear);
    ASSERT_TRUE(thread_event);
    ASSERT_TRUE(StartJobParser(flag_port, input, output, thread_event->handle));
    // Both bits must be set by the time the start returns. The parser cannot have ended and
    // cleared them yet, as the input has neither data nor an end.
    EXPECT_EQ(flag_port.flags.load(), 0x18u);
    const std::string stream = job(page(26, 30, 2000) + page(2, 3));
    uint32_t written = 0;
    for (size_t at = 0; at < stream.size(); at += 4096)
        ASSERT_TRUE(input.append(
            {reinterpret_cast<const uint8_t*>(stream.data()) + at, std::min<size_t>(4096, stream.size() - at)}, written));
    input.set_end();
    // The test does not join the thread; this event is what makes it valid to read the printed
    // bytes and the records below.
    ASSERT_TRUE(kernel::wait_for_single(thread_event->handle, kernel::kInfinite));
    EXPECT_EQ(flag_port.flags.load(), 0u);
    EXPECT_TRUE(printed == stream);
    EXPECT_EQ(flag_port.records("JobEnd"), Strings{"JobEnd 0"});
    (void)kernel::close_handle(thread_event->handle);
}

// Streams from the grammar, with every construct's numbers and blocks
// chosen at random (and some cut or malformed): the parser always ends and
// never prints more than the stream and a bounded close.
TEST_F(JobParserTest, SeededRandomStreamsAlwaysEnd) {
    // The fixed seed gives the same streams on every run, so a failure can be repeated by its
    // iteration number.
    std::mt19937 random(20011);
    const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    const auto number = [&]() -> std::string {
        switch (pick(6)) {
        case 0:
            return "";
        case 1:
            return "-" + std::to_string(pick(5));
        case 2:
            return "+" + std::to_string(pick(300));
        case 3:
            // 25 to 34 nines, more than 64 bits can hold, so number reading meets overflow.
            return std::string(25 + pick(10), '9');
        default:
            return std::to_string(pick(64));
        }
    };
    const std::string pieces[] = {"@PJL ENTER LANGUAGE=RAVL\n", "@PJL COPIES=2\n", "@PJL LANDSCAPE=1\n",
                                  "@PJL BAND SIZE=7650\n", "@PJL SET A=1\n", "@PJL BAND SIZE=0\n"};
    const char* escapes[] = {"*b", "*o", "*p", "*g", "*z", "&l", "&b", "&i", "&q", "%", "E", "("};
    const char terminators[] = "WQqXxYyAaHhZb";
    for (int iteration = 0; iteration < 1500; ++iteration) {
        std::string stream;
        const uint32_t parts = 1 + pick(60);
        for (uint32_t i = 0; i < parts; ++i) {
            switch (pick(5)) {
            case 0:
                stream += pieces[pick(std::size(pieces))];
                break;
            case 1:
                stream += page(pick(30), pick(4), pick(60));
                break;
            case 2: {
                stream += kEsc + escapes[pick(std::size(escapes))] + number();
                // The minus 1 leaves out the terminating zero of the array.
                stream += terminators[pick(sizeof terminators - 1)];
                // The length is drawn independently of the number in the escape, so a block may be
                // cut short, or may take the pieces that follow as its data.
                const uint32_t data = pick(40);
                for (uint32_t k = 0; k < data; ++k)
                    stream += static_cast<char>(random());
                break;
            }
            case 3:
                stream += static_cast<char>(random());
                break;
            default:
                stream += row(pick(300));
                break;
            }
        }
        port.reset();
        port.emf = pick(2) == 0;
        printed.clear();
        // The chunk is 1 to 3,000 bytes, so pieces are split at arbitrary places. That the call
        // returns is the first half of the test. In the bound, the 11 is the closing reset of 2
        // bytes and the exit of 9.
        parse(stream, 1 + pick(3000));
        // Copies replay pages; what comes beyond that is the bounded close.
        EXPECT_LE(printed.size(), 4 * stream.size() + JobParser::kMaxPad + 11) << "iteration " << iteration;
    }
}

} // namespace
} // namespace qvr::monitor::testing
