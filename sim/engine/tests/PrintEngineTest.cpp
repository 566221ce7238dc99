#include "EngineFixture.h"

#include <array>
#include <set>

namespace qvr::sim::testing {
namespace {

using Rgb = std::array<uint8_t, 3>;
constexpr Rgb kWhite{255, 255, 255};

// The picture the job draws on an A4 page (2480 x 3507 pixels), in three
// raster formats, and what each pixel of the page must then be.
struct Picture {
    // 24-bit rows: 64 x 40 pixels at (200, 100), a gradient.
    static constexpr int kRgbX = 200, kRgbY = 100, kRgbW = 64, kRgbH = 40;
    // 1-bit rows: 40 x 16 pixels at (400, 300), a checkerboard of 4-pixel squares.
    static constexpr int kMonoX = 400, kMonoY = 300, kMonoW = 40, kMonoH = 16;
    // Half-resolution rows: 30 x 10 source pixels at (600, 500), 60 x 20 on paper.
    static constexpr int kHalfX = 600, kHalfY = 500, kHalfW = 30, kHalfH = 10;

    static Rgb rgb(int x, int y) { return {uint8_t(x * 4), uint8_t(y * 6), 128}; }
    static bool mono_black(int x, int y) { return ((x / 4 + y / 4) & 1) != 0; }
    static Rgb half(int x, int y) { return {0, uint8_t(10 * x), uint8_t(255 - 8 * y)}; }

    static Rgb expected(int x, int y) {
        if (x >= kRgbX && x < kRgbX + kRgbW && y >= kRgbY && y < kRgbY + kRgbH)
            return rgb(x - kRgbX, y - kRgbY);
        if (x >= kMonoX && x < kMonoX + kMonoW && y >= kMonoY && y < kMonoY + kMonoH)
            return mono_black(x - kMonoX, y - kMonoY) ? Rgb{0, 0, 0} : kWhite;
        if (x >= kHalfX && x < kHalfX + 2 * kHalfW && y >= kHalfY && y < kHalfY + 2 * kHalfH)
            return half((x - kHalfX) / 2, (y - kHalfY) / 2);
        return kWhite;
    }

    // The page's stream: header, the three parts, page end.
    static void draw(JobStreamBuilder& s) {
        s.page_size(26).page_header();
        s.config(0, kRgbW).position(kRgbX, kRgbY);
        for (int y = 0; y < kRgbH; ++y) {
            std::vector<uint8_t> row;
            for (int x = 0; x < kRgbW; ++x) {
                const Rgb c = rgb(x, y);
                row.insert(row.end(), {c[0], c[1], c[2]}); // the stream's order: red, green, blue
            }
            s.row(row);
        }
        s.config(1, kMonoW).position(kMonoX, kMonoY);
        for (int y = 0; y < kMonoH; ++y) {
            std::vector<uint8_t> row(kMonoW / 8, 0);
            for (int x = 0; x < kMonoW; ++x)
                if (mono_black(x, y))
                    row[x / 8] |= uint8_t(0x80 >> (x % 8));
            s.row(row);
        }
        s.config(2, 2 * kHalfW).position(kHalfX, kHalfY);
        for (int y = 0; y < kHalfH; ++y) {
            std::vector<uint8_t> row;
            for (int x = 0; x < kHalfW; ++x) {
                const Rgb c = half(x, y);
                row.insert(row.end(), {c[0], c[1], c[2]});
            }
            s.row(row);
        }
        s.page_end();
    }
};

void expect_picture(const PngFile& png) {
    ASSERT_EQ(png.width, 2480u);
    ASSERT_EQ(png.length, 3507u);
    int wrong = 0;
    for (uint32_t y = 0; y < png.length; ++y)
        for (uint32_t x = 0; x < png.width; ++x)
            if (png.at(x, y) != Picture::expected(int(x), int(y)) && ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
    EXPECT_EQ(wrong, 0);
}

// The whole job, as the host sends it, in pieces of every size: each gives
// the same page, pixel for pixel, and the same record.
TEST_F(EngineTest, DrawsThePictureTheJobDescribesWhateverPiecesItComesIn) {
    JobStreamBuilder s;
    s.begin_job().pjl("@PJL SET RESOLUTION=300").clock({1, 3, 5, 2, 14, 7, 9});
    Picture::draw(s);
    s.end_job();

    make();
    std::vector<std::vector<uint8_t>> requests;
    engine->on_clock_block([&](std::span<const uint8_t> r) { requests.emplace_back(r.begin(), r.end()); });
    uint32_t job = 0;
    std::optional<PngFile> first;
    for (const size_t piece : {size_t(0), size_t(1), size_t(7), size_t(4093)}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        print(s.bytes, piece);
        ++job;
        ASSERT_EQ(log.jobs().size(), job);
        const JobRecord& r = last_job();
        EXPECT_EQ(r.number, job);
        EXPECT_EQ(r.end, JobEnd::Complete) << r.describe();
        EXPECT_TRUE(r.errors.empty()) << r.describe();
        EXPECT_EQ(r.bytes, s.bytes.size());
        EXPECT_EQ(r.pages, 1u);
        EXPECT_EQ(r.pjl, (std::vector<std::string>{"@PJL ENTER LANGUAGE=RAVL", "@PJL SET RESOLUTION=300"}));
        EXPECT_EQ(r.clock, (ClockValue{1, 3, 5, 2, 14, 7, 9}));
        ASSERT_EQ(r.page_files.size(), 1u);
        EXPECT_EQ(r.page_files[0], pages / ("job000" + std::to_string(job) + "-page001.png"));
        // Pixel for pixel against the picture once; the other pieces give the same page.
        const auto png = PngFile::read(r.page_files[0]);
        ASSERT_TRUE(png);
        if (!first)
            expect_picture(*(first = png));
        else
            EXPECT_TRUE(png->rgb == first->rgb);
        EXPECT_EQ(std::filesystem::status(r.page_files[0]).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    EXPECT_EQ(engine->status().pages_printed, 4u);
    EXPECT_EQ(engine->status().clock, (ClockValue{1, 3, 5, 2, 14, 7, 9}));
    EXPECT_EQ(engine->current_job(), nullptr);
    // Each clock block's request: what follows its blank.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], (std::vector<uint8_t>{0, 0, 4, 1, 1, 2, 17, 0x15, 7, 1, 3, 5, 2, 14, 7, 9}));
}

TEST_F(EngineTest, PagesOfAJobAreNumberedAndANewEngineGoesOnAfterTheJobsInTheFolder) {
    JobStreamBuilder s;
    s.begin_job();
    for (int page = 0; page < 3; ++page)
        s.page_size(2).page_header().config(1, 8).row({0xFF}).page_end();
    s.end_job();
    make();
    print(s.bytes);
    ASSERT_EQ(last_job().page_files.size(), 3u);
    EXPECT_EQ(last_job().page_files[2].filename(), "job0001-page003.png");
    const auto png = PngFile::read(last_job().page_files[1]);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 2548u); // letter
    EXPECT_EQ(png->length, 3300u);
    EXPECT_EQ(png->at(7, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(png->at(8, 0), kWhite);

    make(); // the printer starts again on the same machine
    print(s.bytes);
    EXPECT_EQ(last_job().number, 2u);
    EXPECT_EQ(last_job().page_files[0].filename(), "job0002-page001.png");
}

TEST(JobRecordTest, TheJournalLineNamesTheFirstPagesAndCountsTheRest) {
    JobRecord job;
    job.number = 5;
    job.end = JobEnd::Complete;
    for (uint32_t page = 1; page <= JobRecord::kMaxDescribedPages + 4; ++page)
        job.page_files.push_back("/m/printer/pages/job0005-page" + std::to_string(100 + page).substr(1) + ".png");
    job.pages = uint32_t(job.page_files.size());
    const std::string line = job.describe();
    EXPECT_NE(line.find("(job0005-page01.png "), std::string::npos) << line;
    EXPECT_NE(line.find(" job0005-page16.png and 4 more)"), std::string::npos) << line;
    EXPECT_EQ(line.find("page17"), std::string::npos) << line;
}

// Cursor moves absolute and relative, escapes that go on after a lower-case
// terminator (a w with data included), and half resolution's double rows.
TEST_F(EngineTest, RowsGoWhereTheCursorAndCombinedEscapesPutThem) {
    JobStreamBuilder s;
    s.begin_job().page_size(71).page_header().config(1, 8);
    s.position(10, 0).row({0x80});       // (10, 0)
    s.esc("*p+5X").row({0x80});          // (15, 1)
    s.esc("*p-15x+3Y").row({0x80});      // (0, 5)
    s.esc("*b1w").data({0x80}).raw("1W").data({0x40}); // (0, 6) and (1, 7)
    s.config(2, 2).position(20, 10).row({0, 0, 0}).row({0, 0, 0}); // (20-21, 10-13)
    s.page_end().end_job();
    make();
    print(s.bytes);
    ASSERT_EQ(last_job().end, JobEnd::Complete) << last_job().describe();
    EXPECT_TRUE(last_job().errors.empty()) << last_job().describe();
    const auto png = PngFile::read(last_job().page_files.at(0));
    ASSERT_TRUE(png);
    std::set<std::pair<int, int>> black;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            if (png->at(x, y) == Rgb{0, 0, 0})
                black.insert({x, y});
    const std::set<std::pair<int, int>> expected = {{10, 0}, {15, 1}, {0, 5}, {0, 6}, {1, 7}, {20, 10}, {21, 10},
                                                    {20, 11}, {21, 11}, {20, 12}, {21, 12}, {20, 13}, {21, 13}};
    EXPECT_EQ(black, expected);
}

// The host's driver version line (ESC * o n W, 0x09 0x02 and the text) is
// printed in the printer's font at the cursor; other blocks of the escape
// print nothing.
TEST_F(EngineTest, ALineOfTextIsPrintedAtTheCursor) {
    JobStreamBuilder s;
    s.begin_job().page_size(71).page_header().position(100, 40);
    s.esc("*o5W").data({0x09, 0x02, '4', '.', '0'});
    s.position(100, 200).esc("*o3W").data({0x01, 0x02, 'I'});
    s.page_end().end_job();
    make();
    print(s.bytes);
    ASSERT_EQ(last_job().end, JobEnd::Complete) << last_job().describe();
    EXPECT_TRUE(last_job().errors.empty()) << last_job().describe();
    const auto png = PngFile::read(last_job().page_files.at(0));
    ASSERT_TRUE(png);
    // Dots of 6 pixels: the upright of the '4' is its fourth column, all seven
    // rows; the '.' is the next glyph's second and third columns, bottom rows.
    for (int row = 0; row < 7; ++row)
        EXPECT_EQ(png->at(100 + 3 * 6 + 2, 40 + row * 6 + 3), (Rgb{0, 0, 0})) << row;
    EXPECT_EQ(png->at(100 + 6 * 6 + 1 * 6 + 3, 40 + 5 * 6 + 3), (Rgb{0, 0, 0})) << "the dot";
    EXPECT_EQ(png->at(100 + 6 * 6 + 1 * 6 + 3, 40 + 3 * 6 + 3), (Rgb{255, 255, 255}));
    EXPECT_EQ(png->at(100 + 5 * 6 + 3, 40 + 3 * 6 + 3), (Rgb{255, 255, 255})) << "the gap between glyphs";
    for (int y = 190; y < 260; ++y)
        for (int x = 90; x < 140; ++x)
            ASSERT_EQ(png->at(x, y), (Rgb{255, 255, 255})) << "another block printed at " << x << "," << y;
}

// The channel closes inside a raster row: the job is cut, the page that was
// on paper comes out as far as it got, and the next job prints.
TEST_F(EngineTest, AJobCutOffInsideARowEndsAsCutWithItsPageAsFarAsItGot) {
    JobStreamBuilder s;
    s.begin_job().page_size(2).page_header().config(1, 16);
    for (int y = 0; y < 10; ++y)
        s.row({0xFF, 0xFF});
    s.esc("*b2W").data({0xFF}); // one byte of the two
    make();
    print(s.bytes);
    ASSERT_NE(engine->current_job(), nullptr);
    EXPECT_EQ(engine->current_job()->bytes, s.bytes.size());
    EXPECT_TRUE(engine->status().busy); // a page is on paper
    EXPECT_EQ(engine->status().page, 1u);

    engine->reset(ResetCause::ChannelClosed);
    ASSERT_EQ(log.jobs().size(), 1u);
    EXPECT_EQ(last_job().end, JobEnd::Cut);
    EXPECT_EQ(last_job().bytes, s.bytes.size());
    EXPECT_TRUE(has_error(last_job(), "channel closed")) << last_job().describe();
    ASSERT_EQ(last_job().page_files.size(), 1u);
    const auto png = PngFile::read(last_job().page_files[0]);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->at(15, 9), (Rgb{0, 0, 0}));
    EXPECT_EQ(png->at(7, 10), (Rgb{0, 0, 0})); // the byte that came of the cut row
    EXPECT_EQ(png->at(8, 10), kWhite);
    EXPECT_FALSE(engine->status().busy);
    EXPECT_EQ(engine->status().job, 0u);

    // The same start of a job, then the printer resets: the job ends as reset.
    print(s.bytes);
    engine->reset(ResetCause::PrinterReset);
    EXPECT_EQ(last_job().end, JobEnd::Reset);

    JobStreamBuilder good;
    good.begin_job().page_header().row({1, 2, 3}).page_end().end_job();
    print(good.bytes);
    EXPECT_EQ(last_job().end, JobEnd::Complete) << last_job().describe();
    EXPECT_EQ(last_job().pages, 1u);
}

// The host's close of a job it gave up (a cancel): zeros for the rest of a
// row, a reset inside the page, the universal exit. The page comes out as far
// as it got; a reset after the page's end is an ordinary close.
TEST_F(EngineTest, AResetInsideAPageEndsTheJobAsCancelledWithThePageAsFarAsItGot) {
    JobStreamBuilder cut;
    cut.begin_job().page_size(2).page_header().config(1, 16).row({0xFF, 0xFF});
    cut.esc("*b2W").data({0xFF}).data({0}).raw(std::string(20, '\0')).reset().universal_exit();
    make();
    print(cut.bytes);
    ASSERT_EQ(log.jobs().size(), 1u);
    EXPECT_EQ(last_job().end, JobEnd::Cancelled) << last_job().describe();
    EXPECT_STREQ(to_string(last_job().end), "cancelled");
    EXPECT_TRUE(has_error(last_job(), "page 1 ended by a reset before its end")) << last_job().describe();
    ASSERT_EQ(last_job().page_files.size(), 1u);
    const auto png = PngFile::read(last_job().page_files[0]);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->at(15, 0), (Rgb{0, 0, 0}));

    JobStreamBuilder whole;
    whole.begin_job().page_header().row({1, 2, 3}).page_end().reset().universal_exit();
    print(whole.bytes);
    EXPECT_EQ(last_job().end, JobEnd::Complete) << last_job().describe();
}

TEST_F(EngineTest, AJobThatClosesBetweenConstructsWithoutAUniversalExitIsComplete) {
    JobStreamBuilder s;
    s.reset().page_header().row({1, 2, 3}).page_end().reset();
    make();
    print(s.bytes);
    engine->reset(ResetCause::ChannelClosed);
    ASSERT_EQ(log.jobs().size(), 1u);
    EXPECT_EQ(last_job().end, JobEnd::Complete);
    EXPECT_TRUE(has_error(last_job(), "before the job chose the raster language"));
}

// A firmware download: after its language line every byte is the image,
// passed over unparsed, escapes and universal exits included.
TEST_F(EngineTest, AFirmwareDownloadTakesEveryByteUnparsedUntilTheChannelCloses) {
    JobStreamBuilder s;
    s.universal_exit().esc("&i24W").raw("FIRMWARE MARKER 24 CHARS");
    s.pjl("@PJL ENTER LANGUAGE=ZEPHRIN FLASH BOOT LANGUAGE");
    s.page_header().esc("*b99999999999W").universal_exit().raw("image");
    make();
    print(s.bytes);
    ASSERT_NE(engine->current_job(), nullptr);
    engine->reset(ResetCause::ChannelClosed);
    ASSERT_EQ(log.jobs().size(), 1u);
    EXPECT_EQ(last_job().end, JobEnd::Complete) << last_job().describe();
    EXPECT_TRUE(last_job().firmware);
    EXPECT_EQ(last_job().pages, 0u);
    EXPECT_EQ(last_job().bytes, s.bytes.size());
    EXPECT_TRUE(last_job().errors.empty()) << last_job().describe();
}

// Pacing: each row takes its time on the model clock, and meanwhile the
// engine takes no bytes; then the page dries.
TEST_F(EngineTest, PacedRowsAndDryingHoldTheStreamOnTheModelClock) {
    EngineConfig c;
    c.rows_per_second = 100; // 10 ms a row
    c.drying_ms = 500;
    make(c);
    std::vector<EngineStatus> seen;
    engine->on_status_change([&](const EngineStatus& s) { seen.push_back(s); });

    JobStreamBuilder s;
    s.begin_job().page_header();
    for (int y = 0; y < 5; ++y)
        s.row({1, 2, 3});
    s.page_end().end_job();

    size_t done = feed(s.bytes);
    EXPECT_LT(done, s.bytes.size());
    EXPECT_EQ(engine->room(), 0u);
    EXPECT_EQ(engine->accept(std::span(s.bytes).subspan(done)), 0u);
    EXPECT_TRUE(engine->status().busy);
    EXPECT_EQ(engine->next_change_ns(), clock.now_ns() + 10'000'000);

    clock.advance_ms(9);
    engine->advance();
    EXPECT_EQ(engine->room(), 0u);
    clock.advance_ms(1);
    engine->advance();
    EXPECT_GT(engine->room(), 0u);
    done += feed(std::span(s.bytes).subspan(done)); // the second row
    EXPECT_LT(done, s.bytes.size());
    for (int rows = 2; rows < 5; ++rows) {
        clock.advance_ms(10);
        done += feed(std::span(s.bytes).subspan(done));
    }
    // The fifth row prints: busy, and the page end waits for it.
    EXPECT_TRUE(engine->status().busy);
    EXPECT_EQ(engine->status().pages_printed, 0u);
    clock.advance_ms(10);
    done += feed(std::span(s.bytes).subspan(done));
    EXPECT_LT(done, s.bytes.size());
    // The page is out and dries: not busy, no bytes taken.
    EXPECT_FALSE(engine->status().busy);
    EXPECT_TRUE(engine->status().drying);
    EXPECT_EQ(engine->room(), 0u);
    EXPECT_EQ(engine->status().pages_printed, 1u);
    EXPECT_EQ(engine->next_change_ns(), clock.now_ns() + 500'000'000);
    clock.advance_ms(499);
    engine->advance();
    EXPECT_TRUE(engine->status().drying);
    clock.advance_ms(1);
    engine->advance();
    EXPECT_FALSE(engine->status().drying);
    done += feed(std::span(s.bytes).subspan(done));
    ASSERT_EQ(done, s.bytes.size());
    ASSERT_EQ(log.jobs().size(), 1u);
    EXPECT_EQ(last_job().end, JobEnd::Complete);

    // The callback saw the drying begin and end.
    const auto drying = std::count_if(seen.begin(), seen.end(), [](const EngineStatus& st) { return st.drying; });
    EXPECT_GT(drying, 0);
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(seen.back().drying);
    EXPECT_FALSE(seen.back().busy);
}

TEST_F(EngineTest, PaperRunsOutAfterTheConfiguredSheetsAndAHeldPageGoesOnWhenPaperIsLoaded) {
    EngineConfig c;
    c.sheets = 1;
    make(c);
    JobStreamBuilder s;
    s.begin_job();
    for (int page = 0; page < 2; ++page)
        s.page_header().config(1, 8).row({0x80}).page_end();
    s.end_job();

    size_t done = feed(s.bytes);
    EXPECT_LT(done, s.bytes.size());
    EXPECT_TRUE(engine->status().paper_out);
    EXPECT_EQ(engine->status().pages_printed, 1u);
    EXPECT_EQ(engine->status().page, 2u);
    EXPECT_EQ(engine->room(), 0u);
    EXPECT_FALSE(engine->next_change_ns()); // nothing but paper ends it

    engine->set_paper_out(false);
    done += feed(std::span(s.bytes).subspan(done));
    EXPECT_EQ(done, s.bytes.size());
    EXPECT_FALSE(engine->status().paper_out);
    EXPECT_EQ(last_job().pages, 2u);
    EXPECT_EQ(last_job().end, JobEnd::Complete);

    // Paper out set by hand: the next page header holds.
    engine->set_paper_out(true);
    EXPECT_LT(feed(s.bytes), s.bytes.size());
    EXPECT_EQ(engine->status().pages_printed, 2u);
}

TEST_F(EngineTest, EjectPutsOutThePageAsItStandsAndDropsTheRestOfItsRows) {
    EngineConfig c;
    c.drying_ms = 1000;
    make(c);
    JobStreamBuilder head;
    head.begin_job().page_header().config(1, 8).row({0xFF});
    print(head.bytes);
    EXPECT_TRUE(engine->eject());
    EXPECT_TRUE(log.jobs().empty());
    ASSERT_NE(engine->current_job(), nullptr);
    ASSERT_EQ(engine->current_job()->page_files.size(), 1u);
    EXPECT_TRUE(engine->status().drying);
    EXPECT_TRUE(engine->eject()); // a drying page: done drying
    EXPECT_FALSE(engine->status().drying);
    EXPECT_FALSE(engine->eject()); // nothing left to eject

    JobStreamBuilder rest;
    rest.row({0xFF}).page_end().page_header().config(1, 8).row({0x01}).page_end().end_job();
    print(rest.bytes);
    ASSERT_EQ(log.jobs().size(), 1u);
    EXPECT_EQ(last_job().pages, 2u);
    EXPECT_TRUE(last_job().errors.empty()) << last_job().describe();
    const auto first = PngFile::read(last_job().page_files[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at(0, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(first->at(0, 1), kWhite); // the row after the eject was dropped
    const auto second = PngFile::read(last_job().page_files[1]);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->at(7, 0), (Rgb{0, 0, 0}));
}

TEST_F(EngineTest, AStoppedOrCleaningPrinterTakesNoBytesUntilItGoesOn) {
    EngineConfig c;
    c.clean_ms = 2000;
    make(c);
    JobStreamBuilder s;
    s.begin_job().page_header().row({1, 2, 3}).page_end().end_job();

    engine->stop();
    EXPECT_TRUE(engine->status().stopped);
    EXPECT_EQ(engine->room(), 0u);
    EXPECT_EQ(engine->accept(s.bytes), 0u);
    engine->resume();
    EXPECT_GT(engine->room(), 0u);

    engine->clean(CleanLevel::SuperClean);
    EXPECT_TRUE(engine->status().busy);
    EXPECT_TRUE(engine->status().cleaning);
    EXPECT_EQ(engine->accept(s.bytes), 0u);
    clock.advance_ms(3999);
    engine->advance();
    EXPECT_TRUE(engine->status().cleaning);
    engine->settle();
    EXPECT_EQ(clock.now_ns(), 4000 * 1'000'000ull);
    EXPECT_FALSE(engine->status().busy);
    EXPECT_EQ(feed(s.bytes), s.bytes.size());
    EXPECT_EQ(last_job().end, JobEnd::Complete);
}

} // namespace
} // namespace qvr::sim::testing
