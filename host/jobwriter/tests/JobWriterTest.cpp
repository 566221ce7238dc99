// The job writer: its stream read by the language monitor's parser and drawn
// by the simulated printer's engine comes out as the pictures it encoded,
// page for page and pixel for pixel; copies, landscape, sheets; its inputs.

#include "host/jobwriter/Ghostscript.h"
#include "host/jobwriter/JobWriter.h"
#include "host/jobwriter/tests/MonitorParser.h"
#include "host/jobwriter/tests/Pictures.h"
#include "language_monitor/backend/BackEndRecords.h"
#include "platform/testing/TestMachine.h"
#include "sim/ModelClock.h"
#include "sim/engine/PrintEngine.h"

#include <QImage>
#include <QImageWriter>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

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

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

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
                                 "\x1b*b6W\x10\x20\x30\x40\x50\x60"
                                 "\x1b*b9W\xff\xff\xff\xff\xff\xff\x01\x02\x03"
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

// The live preview sees a page's colours as the printer does (the next test
// prints pages pixel for pixel): a row goes as red, green, blue, and the
// language monitor's preview row reverses each pixel into the bitmap's
// order, blue, green, red.
TEST_F(JobWriterTest, ThePrinterAndTheLivePreviewSeeTheSameColours) {
    PageImage image = PageImage::blank(16, 1);
    const uint8_t colours[4][3] = {{255, 0, 0}, {0, 160, 0}, {0, 0, 255}, {10, 20, 30}};
    for (int i = 0; i < 4; ++i)
        std::copy_n(colours[i], 3, image.pixel(uint32_t(i * 4), 0)); // the pixels the preview takes
    std::copy_n(colours[0], 3, image.pixel(15, 0));                  // the row's end
    const std::string stream = text(encode({image}, {}));
    const std::string escape = "\x1b*b48W";
    const size_t row = stream.find(escape);
    ASSERT_NE(row, std::string::npos);
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data() + row + escape.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 3), (std::vector<uint8_t>{255, 0, 0})) << "red, green, blue";

    BackEndRasterRowRecord record{};
    ASSERT_TRUE(qvr::monitor::backend::BuildRasterRow(record, 0, 0, {bytes, 48}, 16, 0));
    ASSERT_EQ(record.pixel_count, 4u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::vector<uint8_t> dib(record.pixels + 3 * i, record.pixels + 3 * i + 3);
        EXPECT_EQ(dib, (std::vector<uint8_t>{colours[i][2], colours[i][1], colours[i][0]}));
    }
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

PageImage solid(uint32_t width, uint32_t height, uint8_t grey = 0x40) {
    PageImage image = PageImage::blank(width, height);
    std::fill(image.rgb.begin(), image.rgb.end(), grey);
    return image;
}

// Where a page goes: on the first sheet that holds it at the job's
// resolution, from the top left corner; larger, scaled down to the sheet that
// keeps it largest and centred there, and said; landscape turned first.
TEST_F(JobWriterTest, APageLiesOnTheFirstSheetThatHoldsItAndALargerOneIsScaledToFitAndCentred) {
    struct Case {
        const char* name;
        PageImage image;
        uint32_t resolution;
        Orientation orientation;
        int32_t paper;
        uint32_t left, top, width, height; // the image as laid, in the job's pixels
        bool said;
    };
    constexpr auto kPortrait = Orientation::Portrait, kLandscape = Orientation::Landscape;
    const Case cases[] = {
        {"smaller, 300 dpi", solid(1000, 800), 300, kPortrait, 2, 0, 0, 1000, 800, false},
        {"smaller, 150 dpi", solid(600, 500), 150, kPortrait, 2, 0, 0, 600, 500, false},
        {"letter exactly", solid(2548, 3300), 300, kPortrait, 2, 0, 0, 2548, 3300, false},
        {"A4 only", solid(2480, 3400), 300, kPortrait, 26, 0, 0, 2480, 3400, false},
        {"larger, white beyond the sheet", PageImage::blank(2550, 3300), 300, kPortrait, 2, 0, 0, 2548, 3300,
         false},
        {"larger by more than a sliver, white", PageImage::blank(2600, 3300), 300, kPortrait, 2, 0, 33, 2548, 3234,
         true},
        {"twice as wide, 300 dpi", solid(5096, 3300), 300, kPortrait, 2, 0, 825, 2548, 1650, true},
        {"2100 pixels at 150 dpi", solid(2100, 1400), 150, kPortrait, 2, 0, 400, 1274, 849, true},
        {"too long for letter, A4 keeps it larger", solid(2480, 3600), 300, kPortrait, 26, 32, 0, 2416, 3507,
         true},
        {"a portrait page in landscape", solid(2550, 3300), 300, kLandscape, 2, 0, 665, 2548, 1969, true},
        {"a portrait page in landscape, 150 dpi", solid(1275, 1650), 150, kLandscape, 2, 0, 333, 1274, 984,
         true},
        {"a landscape page in landscape", solid(3400, 2480), 300, kLandscape, 26, 0, 0, 2480, 3400, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LaidOutPage page = lay_out(c.image, {1, c.orientation, c.resolution});
        EXPECT_EQ(page.paper.code, c.paper);
        EXPECT_EQ(page.image.width, c.left + c.width);
        EXPECT_EQ(page.image.height, c.top + c.height);
        EXPECT_EQ(!page.change.empty(), c.said) << page.change;
        if (c.said) {
            EXPECT_NE(page.change.find("scaled to"), std::string::npos) << page.change;
        }
        using Rgb = std::array<uint8_t, 3>;
        const Rgb ink = c.image.at(0, 0), white{255, 255, 255};
        if (page.image.width < c.left + c.width || page.image.height < c.top + c.height)
            continue;
        EXPECT_EQ(page.image.at(c.left, c.top), ink);
        EXPECT_EQ(page.image.at(c.left + c.width - 1, c.top + c.height - 1), ink);
        if (c.left > 0) {
            EXPECT_EQ(page.image.at(c.left - 1, c.top), white);
        }
        if (c.top > 0) {
            EXPECT_EQ(page.image.at(c.left, c.top - 1), white);
        }
    }
}

// Pages of a document changed alike one after another are told once, as a
// range; a page that fits breaks the range.
TEST_F(JobWriterTest, PagesScaledAlikeAreToldAsOneRange) {
    const auto document = machine_root() / "tabloid.ps";
    std::ofstream(document) << "%!PS\n<< /PageSize [1224 792] >> setpagedevice\n"
                               "0 0 10 10 rectfill showpage 0 0 10 10 rectfill showpage\n"
                               "<< /PageSize [200 200] >> setpagedevice 0 0 10 10 rectfill showpage\n"
                               "<< /PageSize [1224 792] >> setpagedevice 0 0 10 10 rectfill showpage\n";
    std::vector<std::string> told;
    const auto written = write_files(
        {document}, {1, Orientation::Portrait, 150}, [](auto) { return true; },
        [&](const std::filesystem::path& file, const PageRange& pages, const std::string& change) {
            EXPECT_EQ(file, document);
            told.push_back(pages.text() + ": " + change);
        });
    ASSERT_EQ(std::get<uint32_t>(written), 4u);
    const std::string change = "2550 x 1650 pixels at 150 dpi, larger than the letter sheet: scaled to 49.9 % and centred";
    EXPECT_EQ(told, (std::vector<std::string>{"pages 1 to 2: " + change, "page 4: " + change}));
}

// A picture larger than the sheet comes out of the printer scaled and centred
// as laid out, its content kept (a dark stripe across its middle stays there).
TEST_F(JobWriterTest, ALargerPicturePrintsScaledAndCentred) {
    PageImage image = solid(2100, 1400, 0xC0);
    for (uint32_t y = 650; y < 750; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            std::fill_n(image.pixel(x, y), 3, 0x10);
    const JobOptions options{1, Orientation::Portrait, 150};
    const LaidOutPage laid = lay_out(image, options);
    print(encode({image}, options));
    const auto pages = printed_pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(wrong_pixels(pages[0], laid.image, options), 0);
    using Rgb = std::array<uint8_t, 3>;
    EXPECT_EQ(laid.image.at(637, 400 + 424), (Rgb{0x10, 0x10, 0x10})); // the stripe, at the middle of the sheet
    EXPECT_EQ(laid.image.at(637, 399), (Rgb{255, 255, 255}));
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

// Every PNM kind, and JPEG, read as their pixels and print as them.
TEST_F(JobWriterTest, PbmPgmPpmAndJpegFilesPrintAsTheirPixels) {
    using Pixels = std::vector<uint8_t>;
    struct Case {
        const char* name;
        std::string content;
        Pixels rgb; // of a 2 x 2 image
    };
    const Pixels bw = {0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0};
    const Pixels grey = {10, 10, 10, 200, 200, 200, 0, 0, 0, 255, 255, 255};
    const Pixels colour = {1, 2, 3, 250, 0, 7, 0, 128, 255, 90, 91, 92};
    const Case cases[] = {
        {"P1.pbm", "P1\n# black is 1\n2 2\n1 0\n0 1\n", bw},
        {"P1, no blanks.pbm", "P1 2 2\n1001\n", bw},
        {"P4.pbm", "P4 2 2\n\x80\x40"s, bw},
        {"P2.pgm", "P2\n2 2\n255\n10 200\n0 255\n", grey},
        {"P5.pgm", "P5\n2 2\n255\n\x0a\xc8\x00\xff"s, grey},
        {"P3.ppm", "P3\n2 2\n255\n1 2 3 250 0 7\n0 128 255 90 91 92\n", colour},
        {"P6.ppm", "P6\n2 2\n255\n\x01\x02\x03\xfa\x00\x07\x00\x80\xff\x5a\x5b\x5c"s, colour},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(machine_root() / c.name, std::ios::binary) << c.content;
        std::vector<PageImage> read;
        auto done = read_pages(machine_root() / c.name, 300, [&](PageImage&& image) -> Result<void> {
            read.push_back(std::move(image));
            return {};
        });
        ASSERT_TRUE(done) << done.error().describe();
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].rgb, c.rgb);
    }
    // All of them in one job, through the monitor's parser to the printer.
    std::vector<std::filesystem::path> files;
    for (const auto& c : cases)
        files.push_back(machine_root() / c.name);
    std::vector<uint8_t> stream;
    const auto written = write_files(files, {}, [&](std::span<const uint8_t> bytes) {
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        return true;
    });
    ASSERT_EQ(std::get<uint32_t>(written), std::size(cases));
    print(stream);
    const auto printed = printed_pages();
    ASSERT_EQ(printed.size(), std::size(cases));
    for (size_t i = 0; i < printed.size(); ++i) {
        PageImage expected = PageImage::blank(2, 2);
        expected.rgb = cases[i].rgb;
        EXPECT_EQ(wrong_pixels(printed[i], expected, {}), 0) << cases[i].name;
    }

    // The lossless photo formats (TIFF, WebP lossless) come back as they were written.
    QImage tile(3, 2, QImage::Format_RGB888);
    for (int i = 0; i < 6; ++i)
        tile.setPixelColor(i % 3, i / 3, QColor(40 * i, 255 - 30 * i, (97 * i) % 256));
    for (const auto& [format, quality] : {std::pair{"TIFF", -1}, std::pair{"WEBP", 100}}) {
        SCOPED_TRACE(format);
        const auto path = machine_root() / (std::string("photo.") + format);
        ASSERT_TRUE(tile.save(QString::fromStdString(path.string()), format, quality));
        auto image = read_image(path);
        ASSERT_TRUE(image) << image.error().describe();
        Pixels written(tile.constScanLine(0), tile.constScanLine(0) + 9);
        written.insert(written.end(), tile.constScanLine(1), tile.constScanLine(1) + 9);
        EXPECT_EQ(image->rgb, written);
    }

    // A JPEG photo of flat colour blocks (16 x 16 pixels each) comes back as
    // those colours, near enough for a lossy format (away from the blocks'
    // edges, where its halved colour resolution blurs them), and prints as
    // what was read, pixel for pixel.
    QImage photo(64, 32, QImage::Format_RGB888);
    const QColor colours[] = {QColor(200, 30, 40), QColor(20, 160, 60), QColor(30, 40, 190), QColor(240, 220, 30)};
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixelColor(x, y, colours[(x / 16 + y / 16) % 4]);
    const auto jpeg = machine_root() / "photo.jpg";
    ASSERT_TRUE(photo.save(QString::fromStdString(jpeg.string()), "JPEG", 100));
    EXPECT_EQ(input_kind(jpeg), InputKind::Image);
    std::vector<PageImage> read;
    ASSERT_TRUE(read_pages(jpeg, 300, [&](PageImage&& image) -> Result<void> {
        read.push_back(std::move(image));
        return {};
    }));
    ASSERT_EQ(read.size(), 1u);
    ASSERT_EQ(read[0].width, 64u);
    ASSERT_EQ(read[0].height, 32u);
    int far = 0;
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            if (x % 16 < 2 || x % 16 > 13 || y % 16 < 2 || y % 16 > 13)
                continue;
            const QColor want = colours[(x / 16 + y / 16) % 4];
            const auto got = read[0].at(x, y);
            far += std::abs(got[0] - want.red()) > 12 || std::abs(got[1] - want.green()) > 12 ||
                   std::abs(got[2] - want.blue()) > 12;
        }
    EXPECT_EQ(far, 0);
    print(encode(read, {}));
    const auto pages = printed_pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(wrong_pixels(pages[0], read[0], {}), 0);

    // A photo taken with the camera turned says so in its orientation tag: it is read upright.
    const auto turned = machine_root() / "turned.jpg";
    QImageWriter writer(QString::fromStdString(turned.string()), "jpeg");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(photo));
    auto upright = read_image(turned);
    ASSERT_TRUE(upright) << upright.error().describe();
    EXPECT_EQ(upright->width, 32u);
    EXPECT_EQ(upright->height, 64u);
}

// A file that is not a page image, or one that cannot be read whole, gives
// no page at all and says why.
TEST_F(JobWriterTest, BadInputsGiveNoPageAndSayWhy) {
    struct Case {
        const char* name;
        std::optional<std::string> content; // none: the file is missing
        const char* why;
        int pages_before = 0; // handed on before the failure (a document's pages come as rendered)
    };
    const Case cases[] = {
        {"missing.png", std::nullopt, "cannot open it: No such file or directory"},
        {"empty.ppm", "", "not an image (PNM, PNG, JPEG ...), PDF or PostScript file"},
        {"text.txt", "hello, printer\n", "not an image (PNM, PNG, JPEG ...), PDF or PostScript file"},
        {"cut.ppm", "P6\n4 4\n255\n0123456789", "cut short"},
        // 21 bytes that claim 10,000 x 10,000 pixels of 16 bits: refused before anything is allocated.
        {"claims.ppm", "P6 10000 10000 65535\n", "cut short"},
        {"cut.pgm", "P5 300 200 255\nabc", "cut short"},
        {"cut.pbm", "P1 4 4\n1 0 1\n", "cut short"},
        {"cut.jpg", "\xff\xd8\xff\xe0\0\x10JFIF\0"s, "JPEG"},
        {"huge.ppm", "P6\n20000 20000\n255\n", "more than 10000 a side"},
        {"header.ppm", "P6\n4 x\n255\n", "header"},
        {"deep.ppm", "P6\n1 1\n70000\n", "largest value"},
        {"broken.png", "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDRjunk"s, "not a PNG image"},
        {"error.ps", "%!PS\n0 0 10 10 rectfill showpage\nnosuchoperator\n",
         "Ghostscript cannot render it (Error: /undefined in nosuchoperator", 1},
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
        EXPECT_EQ(pages, c.pages_before);

        const auto written = write_files({kTestData / "testpage.ps", path}, {}, [](auto) { return true; });
        const auto* failure = std::get_if<JobFailure>(&written);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->kind, JobFailure::Kind::Input);
        EXPECT_EQ(failure->file, path);
    }
}

// A folder, a device or a pipe is named for what it is, and a pipe with no
// writer is not waited on.
TEST_F(JobWriterTest, AFolderADeviceOrAPipeIsNamedAsSuch) {
    std::filesystem::create_directory(machine_root() / "folder.png");
    ASSERT_EQ(::mkfifo((machine_root() / "pipe.ps").c_str(), 0600), 0);
    const std::pair<std::filesystem::path, const char*> cases[] = {
        {machine_root() / "folder.png", "it is a folder, not a file"},
        {"/dev/zero", "it is a device, not a file"},
        {machine_root() / "pipe.ps", "it is a pipe or a socket, not a file"},
    };
    for (const auto& [path, why] : cases) {
        SCOPED_TRACE(path);
        auto read = read_pages(path, 300, [](PageImage&&) -> Result<void> { return {}; });
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().what, why);
    }
}

// Ghostscript's time, pages and page size are bounded, its pages taken as
// they come, and a document reaches nothing in the caller's temporary folder;
// its own folder goes with the call, whatever ended it.
TEST_F(JobWriterTest, GhostscriptIsBoundedAndKeptToAFolderOfItsOwn) {
    const auto tmp = machine_root() / "tmp";
    std::filesystem::create_directory(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    std::ofstream(tmp / "victim.job") << "another run's job";
    struct Case {
        const char* name;
        std::string program;
        const char* why; // nullptr: it renders
        int pages;
    };
    const std::string victim = (tmp / "victim.job").string(), planted = (tmp / "planted").string();
    const Case cases[] = {
        {"spin.ps", "%!PS\n{ } loop\n", "s of CPU time", 0},
        {"pages.ps", "%!PS\n{ 0 0 10 10 rectfill showpage } loop\n", "more than 5 pages", 5},
        {"huge.ps", "%!PS\n<< /PageSize [14400 14400] >> setpagedevice 0 0 10 10 rectfill showpage\n",
         "its page 1 as Ghostscript rendered it is an image of 60000 x 60000 pixels", 0},
        {"delete.ps", "%!PS\n(" + victim + ") deletefile showpage\n", "Ghostscript cannot render it", 0},
        {"write.ps", "%!PS\n(" + planted + ") (w) file (x) writestring showpage\n", "Ghostscript cannot render it",
         0},
        {"read.ps", "%!PS\n(" + victim + ") (r) file 10 string readstring pop showpage\n",
         "Ghostscript cannot render it", 0},
        {"talks.ps", "%!PS\n(hello\\n) print 0 0 10 10 rectfill showpage\n", nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = machine_root() / c.name;
        std::ofstream(path) << c.program;
        int pages = 0;
        auto read = render_document(path, 300, [&](PageImage&&) -> Result<void> {
            ++pages;
            return {};
        }, {1, 5});
        if (c.why) {
            ASSERT_FALSE(read);
            EXPECT_NE(read.error().what.find(c.why), std::string::npos) << read.error().what;
        } else {
            EXPECT_TRUE(read) << read.error().what;
        }
        EXPECT_EQ(pages, c.pages);
        EXPECT_EQ(file_text(tmp / "victim.job"), "another run's job");
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(tmp))
            if (entry.path().filename() != "victim.job")
                left.push_back(entry.path().filename());
        EXPECT_TRUE(left.empty()) << left.front();
    }
    ::unsetenv("TMPDIR");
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
