// The job writer: its stream read by the language monitor's parser and drawn
// by the simulated printer's engine comes out as the pictures it encoded,
// page for page and pixel for pixel; copies, landscape, sheets; its inputs.

#include "host/jobwriter/JobWriter.h"
#include "host/jobwriter/tests/MonitorParser.h"
#include "host/jobwriter/tests/Pictures.h"
#include "platform/testing/TestMachine.h"
#include "sim/ModelClock.h"
#include "sim/engine/PrintEngine.h"

#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <optional>
#include <string>

namespace qvr::jobwriter::testing {
namespace {

using Strings = std::vector<std::string>;
using namespace std::string_literals;

const std::filesystem::path kTestData = QVR_JOBWRITER_TEST_DATA;

class JobWriterTest : public qvr::testing::MachineTest {
protected:
    // The stream through the monitor's parser (an EMF job when `emf`) into
    // the print engine; the monitor's records. The bytes the monitor sent
    // are kept in `sent`.
    Strings print(const std::vector<uint8_t>& stream, bool emf = false) {
        sim::EngineConfig config;
        config.pages_dir = machine_root() / "printer" / "pages";
        sim::PrintEngine engine(config, clock, log);
        sent.clear();
        uint32_t errors = 0;
        Strings records = parse_job(
            stream, emf,
            [&](std::span<const uint8_t> bytes) {
                sent.insert(sent.end(), bytes.begin(), bytes.end());
                while (!bytes.empty()) {
                    bytes = bytes.subspan(engine.accept(bytes));
                    engine.settle();
                }
                return true;
            },
            &errors);
        EXPECT_EQ(errors, 0u);
        return records;
    }

    // The pages of the last job the printer finished, read back.
    std::vector<sim::testing::PngFile> printed_pages() {
        std::vector<sim::testing::PngFile> pages;
        if (log.jobs().empty())
            return pages;
        const auto& job = log.jobs().back();
        EXPECT_EQ(job.end, sim::JobEnd::Complete) << job.describe();
        EXPECT_TRUE(job.errors.empty()) << job.describe();
        for (const auto& file : job.page_files) {
            auto png = sim::testing::PngFile::read(file);
            EXPECT_TRUE(png) << file;
            if (png)
                pages.push_back(std::move(*png));
        }
        return pages;
    }

    sim::ModelClock clock;
    sim::JobLog log;
    std::vector<uint8_t> sent;
};

std::string text(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST_F(JobWriterTest, AJobIsAPjlJobInTheRasterLanguageWithOneRowEscapePerRow) {
    PageImage image = PageImage::blank(3, 2);
    std::copy_n("\x10\x20\x30\x40\x50\x60", 6, image.pixel(0, 0)); // row 0: two pixels, then white
    std::copy_n("\x01\x02\x03", 3, image.pixel(2, 1));             // row 1: white, white, a pixel
    const std::string expected = "\x1b%-12345X@PJL ENTER LANGUAGE=RAVL\n\x1b"
                                 "E"
                                 "\x1b&l2A\x1b&l-2H\x1b*g8W\0\2\0\0\0\1\0\3"s
                                 "\x1b*b6W\x30\x20\x10\x60\x50\x40"
                                 "\x1b*b9W\xff\xff\xff\xff\xff\xff\x03\x02\x01"
                                 "\x1b&l0H\x1b"
                                 "E\x1b%-12345X";
    EXPECT_EQ(text(encode({image}, {})), expected);

    // Half resolution: format 2 and a row width in printer pixels; copies and
    // landscape as PJL lines before the page.
    const std::string half = text(encode({PageImage::blank(5, 1)}, {2, Orientation::Landscape, 150}));
    EXPECT_NE(half.find("@PJL LANDSCAPE=1\n@PJL COPIES=2\n\x1b&l2A\x1b&l-2H\x1b*g8W\0\2\0\0\2\1\0\2"s),
              std::string::npos);
    EXPECT_NE(half.find("\x1b*b0W\x1b*b0W\x1b*b0W\x1b*b0W\x1b*b0W\x1b&l0H"),
              std::string::npos); // 5 white rows
}

TEST_F(JobWriterTest, PagesComeOutOfTheMonitorAndThePrinterAsEncoded) {
    struct Case {
        const char* name;
        uint32_t resolution;
        std::vector<PageImage> pages;
    };
    const Case cases[] = {
        {"300 dpi", 300, {picture(300, 200, 1), picture(640, 90, 2)}},
        {"150 dpi", 150, {picture(211, 140, 3)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JobOptions options{1, Orientation::Portrait, c.resolution};
        const auto stream = encode(c.pages, options);
        Strings expected_records;
        for (size_t i = 1; i <= c.pages.size(); ++i)
            expected_records.insert(expected_records.end(), {"PageStart " + std::to_string(i) + " copy 1",
                                                             "PageEnd " + std::to_string(i)});
        expected_records.push_back("JobEnd 0");
        EXPECT_EQ(print(stream), expected_records);
        EXPECT_TRUE(sent == stream) << "the monitor changed the stream";
        const auto pages = printed_pages();
        ASSERT_EQ(pages.size(), c.pages.size());
        for (size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(pages[i].width, 2548u); // letter
            EXPECT_EQ(pages[i].length, 3300u);
            EXPECT_EQ(wrong_pixels(pages[i], c.pages[i], options), 0) << "page " << i + 1;
        }
    }
}

// The job (about 280 KB) runs past the input's second block (see the test below for one that ends in it).
TEST_F(JobWriterTest, ThreePagesWithTwoCopiesGiveSixPagesInOrder) {
    const std::vector<PageImage> pictures = {picture(400, 120, 1), picture(360, 100, 2),
                                             picture(300, 130, 3)};
    const JobOptions options{2, Orientation::Portrait, 300};
    const Strings records = print(encode(pictures, options));
    EXPECT_EQ(records,
              (Strings{"PageStart 1 copy 1", "PageEnd 1", "PageStart 1 copy 2", "PageEnd 1",
                       "PageStart 2 copy 1", "PageEnd 2", "PageStart 2 copy 2", "PageEnd 2",
                       "PageStart 3 copy 1", "PageEnd 3", "PageStart 3 copy 2", "PageEnd 3", "JobEnd 0"}));
    const auto pages = printed_pages();
    ASSERT_EQ(pages.size(), 6u);
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(wrong_pixels(pages[i], pictures[i / 2], options), 0) << "page " << i + 1;
}

// With the replay mark set in block 0 (the COPIES line), a row runs into the
// input's block 1 before the writer has made it, and the job ends there.
TEST_F(JobWriterTest, CopiesOfAJobThatEndsInTheInputsSecondBlockAllPrint) {
    const std::vector<PageImage> pictures = {picture(120, 40, 1)}; // 14 KB
    const JobOptions options{2, Orientation::Portrait, 300};
    EXPECT_EQ(print(encode(pictures, options)),
              (Strings{"PageStart 1 copy 1", "PageEnd 1", "PageStart 1 copy 2", "PageEnd 1", "JobEnd 0"}));
    EXPECT_EQ(printed_pages().size(), 2u);
}

// On an EMF job the monitor reads a landscape page once to generate it, then
// prints it from its mark; on a RAW job it prints it straight away. Either
// way it goes on paper once, turned a quarter turn.
TEST_F(JobWriterTest, LandscapeIsGeneratedOnAnEmfJobAndPrintedOnceEitherWay) {
    const std::vector<PageImage> pictures = {picture(400, 250, 4), picture(320, 200, 5)};
    const JobOptions options{1, Orientation::Landscape, 300};
    const auto stream = encode(pictures, options);
    const Strings emf = {"Generating on",      "Generating off", "PageStart 1 copy 1",
                         "PageEnd 1",          "Generating on",  "Generating off",
                         "PageStart 2 copy 1", "PageEnd 2",      "JobEnd 0"};
    const Strings raw = {"PageStart 1 copy 1", "PageEnd 1", "PageStart 2 copy 1", "PageEnd 2", "JobEnd 0"};
    for (const bool is_emf : {true, false}) {
        SCOPED_TRACE(is_emf ? "EMF job" : "RAW job");
        EXPECT_EQ(print(stream, is_emf), is_emf ? emf : raw);
        const auto pages = printed_pages();
        ASSERT_EQ(pages.size(), 2u);
        for (size_t i = 0; i < pages.size(); ++i) {
            const PageImage turned = lay_out(pictures[i], options).image;
            ASSERT_EQ(turned.width, pictures[i].height);
            // The picture's top left corner is the sheet's bottom left.
            EXPECT_EQ(turned.at(0, turned.height - 1), pictures[i].at(0, 0));
            EXPECT_EQ(wrong_pixels(pages[i], turned, options), 0) << "page " << i + 1;
        }
    }
}

TEST_F(JobWriterTest, APageGoesOnTheFirstSheetThatHoldsItAndIsCutToLetterWhenNoneDoes) {
    struct Case {
        uint32_t width, height, resolution;
        Orientation orientation;
        int32_t paper;
        uint32_t laid_width, laid_height;
    };
    const Case cases[] = {
        {2548, 3300, 300, Orientation::Portrait, 2, 2548, 3300},
        {2480, 3400, 300, Orientation::Portrait, 26, 2480, 3400},
        {2550, 3300, 300, Orientation::Portrait, 2, 2548, 3300}, // a letter page of Ghostscript's
        {2481, 3507, 300, Orientation::Portrait, 2, 2481, 3300},
        {1274, 1650, 150, Orientation::Portrait, 2, 1274, 1650},
        {1300, 1700, 150, Orientation::Portrait, 2, 1274, 1650},
        {3400, 2480, 300, Orientation::Landscape, 26, 2480, 3400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const LaidOutPage page =
            lay_out(PageImage::blank(c.width, c.height), {1, c.orientation, c.resolution});
        EXPECT_EQ(page.paper.code, c.paper);
        EXPECT_EQ(page.image.width, c.laid_width);
        EXPECT_EQ(page.image.height, c.laid_height);
    }
}

// The test file's two pages, as Ghostscript renders them, print as the
// writer encoded them; what it rendered is the file's (squares of its colours
// where the file puts them), not an empty page.
TEST_F(JobWriterTest, PostScriptRenderedByGhostscriptPrintsAsEncoded) {
    std::vector<PageImage> rendered;
    auto read = read_pages(kTestData / "testpage.ps", 300, [&](PageImage&& image) -> Result<void> {
        rendered.push_back(std::move(image));
        return {};
    });
    ASSERT_TRUE(read) << read.error().describe();
    ASSERT_EQ(rendered.size(), 2u);
    EXPECT_EQ(rendered[0].width, 600u);
    EXPECT_EQ(rendered[0].height, 300u);
    using Rgb = std::array<uint8_t, 3>;
    EXPECT_EQ(rendered[0].at(75, 75), (Rgb{255, 0, 0}));
    EXPECT_EQ(rendered[0].at(225, 75), (Rgb{0, 255, 0}));
    EXPECT_EQ(rendered[0].at(375, 75), (Rgb{0, 0, 255}));
    EXPECT_EQ(rendered[1].at(300, 150), (Rgb{255, 255, 0}));
    EXPECT_EQ(rendered[1].at(300, 60), (Rgb{255, 255, 255}));

    std::vector<uint8_t> stream;
    const auto written = write_files({kTestData / "testpage.ps"}, {}, [&](std::span<const uint8_t> bytes) {
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        return true;
    });
    ASSERT_EQ(std::get<uint32_t>(written), 2u);
    EXPECT_TRUE(stream == encode(rendered, {}));
    print(stream);
    const auto pages = printed_pages();
    ASSERT_EQ(pages.size(), 2u);
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(wrong_pixels(pages[i], rendered[i], {}), 0) << "page " << i + 1;
}

void write_png(const std::filesystem::path& path, uint32_t width, uint32_t height,
               const std::vector<uint8_t>& rgba) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = width;
    png.height = height;
    png.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, rgba.data(), 0, nullptr));
}

TEST_F(JobWriterTest, ImageFilesAreReadAsTheirPixels) {
    // A PNG with transparency lies on white paper.
    const std::vector<uint8_t> rgba = {10, 20, 30, 255, 200, 100, 50, 255, 0, 0, 0, 0, 255, 0, 0, 128};
    write_png(machine_root() / "a.png", 2, 2, rgba);
    auto png = read_png(machine_root() / "a.png");
    ASSERT_TRUE(png) << png.error().describe();
    ASSERT_EQ(png->rgb.size(), 12u);
    EXPECT_EQ(std::vector<uint8_t>(png->rgb.begin(), png->rgb.begin() + 9),
              (std::vector<uint8_t>{10, 20, 30, 200, 100, 50, 255, 255, 255}));
    // Half-transparent red on white: red, and green and blue between (libpng mixes in linear light).
    EXPECT_EQ(png->rgb[9], 255);
    EXPECT_GT(png->rgb[10], 0);
    EXPECT_LT(png->rgb[10], 255);
    EXPECT_EQ(png->rgb[10], png->rgb[11]);

    // PNM with comments, 8 and 16 bits a sample.
    std::ofstream(machine_root() / "a.ppm", std::ios::binary)
        << "P6\n# a comment\n2 1\n255\n\x01\x02\x03\xfa\xfb\xfc";
    std::ofstream(machine_root() / "b.ppm", std::ios::binary) << "P6 1 1 65535\n\xff\xff\x80\x00\x00\x00"s;
    auto eight = read_pnm(machine_root() / "a.ppm");
    auto sixteen = read_pnm(machine_root() / "b.ppm");
    ASSERT_TRUE(eight && sixteen);
    EXPECT_EQ(eight->rgb, (std::vector<uint8_t>{1, 2, 3, 0xfa, 0xfb, 0xfc}));
    EXPECT_EQ(sixteen->rgb, (std::vector<uint8_t>{255, 128, 0}));
}

// A file that is not a page image, or one that cannot be read whole, gives
// no page at all and says why.
TEST_F(JobWriterTest, BadInputsGiveNoPageAndSayWhy) {
    struct Case {
        const char* name;
        std::optional<std::string> content; // none: the file is missing
        const char* why;
    };
    const Case cases[] = {
        {"missing.png", std::nullopt, "cannot open it: No such file or directory"},
        {"empty.ppm", "", "not a PNM, PNG, PDF or PostScript file"},
        {"text.txt", "hello, printer\n", "not a PNM, PNG, PDF or PostScript file"},
        {"cut.ppm", "P6\n4 4\n255\n0123456789", "cut short"},
        {"huge.ppm", "P6\n20000 20000\n255\n", "more than 10000 a side"},
        {"header.ppm", "P6\n4 x\n255\n", "header"},
        {"deep.ppm", "P6\n1 1\n70000\n", "largest value"},
        {"broken.png", "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDRjunk"s, "not a PNG image"},
        {"error.ps", "%!PS\n0 0 10 10 rectfill showpage\nnosuchoperator\n", "Ghostscript cannot render it"},
        {"outside.ps", "%!PS\n(/etc/passwd) (r) file 100 string readstring pop showpage\n",
         "Ghostscript cannot render it"},
        {"broken.pdf", "%PDF-1.4\ngarbage\n", "Ghostscript"},
    };
    // A GS_OPTIONS of the caller's does not undo -dSAFER.
    ::setenv("GS_OPTIONS", "-dNOSAFER", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = machine_root() / c.name;
        if (c.content)
            std::ofstream(path, std::ios::binary) << *c.content;
        int pages = 0;
        auto read = read_pages(path, 300, [&](PageImage&&) -> Result<void> {
            ++pages;
            return {};
        });
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().describe().find(c.why), std::string::npos) << read.error().describe();
        EXPECT_EQ(pages, 0);

        const auto written = write_files({kTestData / "testpage.ps", path}, {}, [](auto) { return true; });
        const auto* failure = std::get_if<JobFailure>(&written);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->kind, JobFailure::Kind::Input);
        EXPECT_EQ(failure->file, path);
    }
}

TEST_F(JobWriterTest, AnOutputThatRefusesStopsTheJob) {
    int calls = 0;
    const auto written = write_files({kTestData / "testpage.ps"}, {}, [&](auto) { return ++calls < 3; });
    const auto* failure = std::get_if<JobFailure>(&written);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->kind, JobFailure::Kind::Output);
    EXPECT_EQ(calls, 3);
}

} // namespace
} // namespace qvr::jobwriter::testing
