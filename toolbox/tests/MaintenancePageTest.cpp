// The page expander: template streams and the job each must give, byte for
// byte; palette pictures, the colour-balance grid and its labels; a
// damaged template.

#include "toolbox/MaintenancePage.h"

#include "platform/files/Files.h"
#include "platform/lz/tests/Mscompress.h"
#include "platform/machine/Machine.h"
#include "platform/testing/TestMachine.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// A job in memory; it takes at most `limit` bytes in all when set.
class MemoryJob final : public CPageJob {
public:
    std::string bytes;
    // Counts against everything written so far, not against one call; npos stands for no limit.
    size_t limit = std::string::npos;
    std::string version = "3.1.0";
    uint32_t Write(const uint8_t* data, uint32_t count) override {
        // The inner min keeps the subtraction from wrapping once the job is full. With a limit of
        // 4 and nothing written, an 8-byte write takes 4 and the next one takes 0.
        const size_t n = std::min<size_t>(count, limit - std::min(limit, bytes.size()));
        bytes.append(reinterpret_cast<const char*>(data), n);
        return uint32_t(n);
    }
    int32_t GetDriverVersion(char* out, int32_t size) override {
        // The string needs size() + 1 bytes with its terminator, so "3.1.0" is refused in a buffer
        // of 5 and fits in one of 6. An empty version gives the same 0.
        if (version.empty() || int32_t(version.size()) >= size)
            return 0;
        std::strcpy(out, version.c_str());
        return int32_t(version.size());
    }
};

// High byte first, as the pictures and grids store their sizes: 600 becomes 02 58. Only the low 16
// bits of the value survive.
std::string be16(uint32_t v) { return {char(v >> 8), char(v & 0xFF)}; }

// A palette picture's 781-byte header: its own configuration (width at 8-9,
// height at 11-12) and a palette whose entry i is {i, 255 - i, 7}.
std::string picture_header(uint32_t width, uint32_t height) {
    // The 8 counts the bytes after W: three fixed ones, the width, a 2 and the height. With the
    // five bytes of the escape that makes 13, and the 256 palette entries of three bytes bring it
    // to 781.
    std::string h = "\x1b*g8W\x06\x02\x01"s + be16(width) + "\x02"s + be16(height);
    for (int i = 0; i < 256; ++i)
        h += {char(i), char(255 - i), char(7)};
    return h;
}
// Three filler bytes, the data length in decimal, a "d" and the data: three bytes of pixels give
// "abc3d" and those bytes. Data holding a zero byte must come in as a std::string, or it ends at
// the zero.
std::string row_record(const std::string& data) { return "abc" + std::to_string(data.size()) + "d" + data; }
// The expected 24-bit output for a row of palette indices. It repeats the formula of
// picture_header's palette, so the two must change together.
std::string pixels(std::initializer_list<int> indices) {
    std::string s;
    for (int i : indices)
        s += {char(i), char(255 - i), char(7)};
    return s;
}
// Follows the 13 configuration bytes in the output, where the template has its palette. The s
// suffix matters: the last three bytes are zero and a plain literal would lose them.
const std::string kRowFormat = "\x1b*g5W\x06\x01\x00\x00\x00"s;

class MaintenancePageTest : public qvr::testing::MachineTest {
protected:
    // The tests open their templates by bare name, so the current directory has to be the one
    // write_template fills. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        fs::create_directories(qvr::machine::system_dir());
        ASSERT_TRUE(SetCurrentDirectoryA("C:\\WINDOWS\\SYSTEM"));
    }
    fs::path write_template(const std::string& name, const std::string& content) {
        const fs::path p = qvr::machine::system_dir() / name;
        // Binary mode keeps line ends and control bytes as given. The temporary stream closes at
        // the end of this statement, so the file is complete before anyone opens it.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    // Returns the expander's result code; the bytes written, including those before a failure,
    // stay in the job for the caller to compare. Each call overwrites the same t.dat.
    int32_t expand(const std::string& content, MemoryJob& job, int32_t buffer = 0) {
        write_template("t.dat", content);
        CTemplateFile page;
        EXPECT_EQ(page.Open("t.dat", nullptr, buffer), 1);
        return ExpandPageTemplate(&page, &job);
    }
};

TEST_F(MaintenancePageTest, CopiesTheLanguageAndReplacesItsOwnEscapes) {
    // The literal is split because a hex escape takes every hex digit after it: written in one
    // piece, "cdef" would become part of the ESC.
    const std::string twelve = "ab\x1b" "cdefghijkl";
    // The 35 counts what follows W: two control bytes, 28 characters of text and the five of
    // "3.1.0". A version of another length needs another count.
    const std::string version_line = "\x1b*o35W\x09\x02    7. Driver Version...... 3.1.0";
    // For a failing case, out is what had already reached the job. A counted block cut short
    // leaves its escape but none of its data, while an escape whose number cannot be read leaves
    // nothing. Numbers come out rewritten: 012 as 12 and a missing one as 0, but a plus sign
    // stays.
    struct Case {
        const char* what;
        std::string in, out;
        int32_t result;
    } cases[] = {
        {"no escapes", "plain\r\n\x00\xff text"s, "plain\r\n\x00\xff text"s, 1},
        {"a counted block with ESC inside", "\x1b*b12W" + twelve + "x", "\x1b*b12W" + twelve + "x", 1},
        {"leading zeros", "\x1b*b012W" + twelve, "\x1b*b12W" + twelve, 1},
        {"lower-case w carries data", "\x1b*g3w\x1b\x1b\x1b" "0W", "\x1b*g3w\x1b\x1b\x1b" "0W", 1},
        {"no data after V", "\x1b*b3V\x1b&l0H", "\x1b*b3V\x1b&l0H", 1},
        {"signed numbers", "\x1b*b+5Wabcde\x1b*o-2V\x1b&b+0W", "\x1b*b+5Wabcde\x1b*o-2V\x1b&b+0W", 1},
        {"no digits", "\x1b*bV", "\x1b*b0V", 1},
        {"other escapes", "\x1b" "E\x1b*p10X\x1b&l2A\x1b#q\x1b%-12345X",
         "\x1b" "E\x1b*p10X\x1b&l2A\x1b#q\x1b%-12345X", 1},
        {"ESC at the end", "ab\x1b", "ab", 1},
        {"the version line", "a\x1b#vb", "a" + version_line + "b", 1},
        {"a block cut short", "\x1b*b20W0123456789", "\x1b*b20W", kPageShortBlock},
        {"a block above the buffer", "\x1b*b64001W" + std::string(64001, 'z'), "\x1b*b64001W", kPageShortBlock},
        {"a negative block", "\x1b*b-3Wabc", "\x1b*b-3W", kPageShortBlock},
        {"a number too large", "\x1b*b99999999999W", "", kPageNumberAfterStarB},
        {"ends after ESC * b", "x\x1b*b", "x", kPageNumberAfterStarB},
        {"ends inside ESC * g", "\x1b*g12", "", kPageNumberAfterStarG},
        {"ends after ESC * o", "\x1b*o", "", kPageNumberAfterStarO},
        {"ends after ESC & b", "\x1b&b", "", kPageNumberAfterStarO},
        {"ends after ESC & i", "\x1b&i", "", kPageNumberAfterAmpI},
        {"ends after ESC * x", "\x1b*x", "", kPageNumberAfterStarX},
        {"ESC * x without X", "\x1b*x1Y" + picture_header(1, 1), "", kPageNoXAfterStarX},
        {"a picture of another mode", "\x1b*x2X" + picture_header(1, 1), "", kPageBadPicture},
        {"a picture cut in its header", "\x1b*x0X" + picture_header(1, 1).substr(0, 700), "", kPageTemplateEnded},
    };
    for (const Case& c : cases) {
        MemoryJob job;
        EXPECT_EQ(expand(c.in, job), c.result) << c.what;
        EXPECT_EQ(job.bytes, c.out) << c.what;
    }
}

TEST_F(MaintenancePageTest, WithoutADriverVersionTheLineIsLeftOut) {
    MemoryJob job;
    // An empty version makes GetDriverVersion return 0. The whole line has to go, its escape and
    // count included, so that "a" and "b" meet.
    job.version.clear();
    EXPECT_EQ(expand("a\x1b#vb", job), 1);
    EXPECT_EQ(job.bytes, "ab");
}

TEST_F(MaintenancePageTest, AShortWriteEndsThePage) {
    MemoryJob job;
    // The job takes four of the eight bytes and reports the short count, which is how the expander
    // learns of the failure. What was taken stays in the job.
    job.limit = 4;
    EXPECT_EQ(expand("abcdefgh", job), kPageShortWrite);
    EXPECT_EQ(job.bytes, "abcd");
}

TEST_F(MaintenancePageTest, PalettePicturesBecome24BitRows) {
    const std::string header = picture_header(3, 2);
    // The first 13 header bytes pass through and the 768 palette bytes are dropped. This is
    // written before any row is read, so the cases that fail in their first row still expect it.
    const std::string config = header.substr(0, 13) + kRowFormat;
    // Mode 0 rows hold one index per pixel; mode 1 rows hold pairs of index and count, so 07 03
    // gives 7, 7, 7 and 01 01 02 02 gives 1, 2, 2. Each row of three pixels leaves as nine bytes.
    // The header's height decides where the picture ends and plain copying resumes, at once when
    // it is 0.
    struct Case {
        const char* what;
        std::string in, out;
        int32_t result;
    } cases[] = {
        {"raw", "\x1b*x0X" + header + row_record("\x01\x02\x03") + row_record("\xff\x00\x10"s) + "end",
         config + "\x1b*b9W" + pixels({1, 2, 3}) + "\x1b*b9W" + pixels({255, 0, 16}) + "end", 1},
        {"raw, a short row keeps the previous row's end", "\x1b*x0X" + header + row_record("\x04\x05\x06") +
                                                              row_record("\x09"),
         config + "\x1b*b9W" + pixels({4, 5, 6}) + "\x1b*b9W" + pixels({9, 5, 6}), 1},
        {"raw, a row wider than the picture", "\x1b*x0X" + header + row_record("\x01\x02\x03\x04"), config,
         kPageBadPicture},
        {"run-length", "\x1b*x1X" + header + row_record("\x07\x03"s) + row_record("\x01\x01\x02\x02"s),
         config + "\x1b*b9W" + pixels({7, 7, 7}) + "\x1b*b9W" + pixels({1, 2, 2}), 1},
        {"run-length short of the width", "\x1b*x1X" + header + row_record("\x07\x02"s), config, kPageBadPicture},
        {"run-length past the width", "\x1b*x1X" + header + row_record("\x07\x02\x08\x02"s), config,
         kPageBadPicture},
        {"a row without its count", "\x1b*x0X" + header + "abc", config, kPageRowCountMissing},
        {"cut inside a row", "\x1b*x0X" + header + row_record("\x01\x02\x03").substr(0, 6), config,
         kPageTemplateEnded},
        {"no rows", "\x1b*x1X" + picture_header(5, 0) + "z", picture_header(5, 0).substr(0, 13) + kRowFormat + "z",
         1},
    };
    for (const Case& c : cases) {
        MemoryJob job;
        EXPECT_EQ(expand(c.in, job), c.result) << c.what;
        EXPECT_EQ(job.bytes, c.out) << c.what;
    }
}

// A label bitmap `width` x `height` whose every bit is `fill`.
std::string label(uint32_t width, uint32_t height, char fill) {
    // 23 bytes in all, with the width at 8-9 and the height at 11-12, the same places as in a
    // picture header.
    std::string s = std::string(8, 'L') + be16(width) + "x" + be16(height) + std::string(10, 'L');
    // Rows are padded to whole bytes: a width of 600 takes 75 bytes and a width of 12 takes 2.
    for (uint32_t y = 0; y < height; ++y)
        s += row_record(std::string((width + 7) / 8, fill));
    return s;
}

TEST_F(MaintenancePageTest, TheColourBalanceGridShiftsEachTileAndLabelsIt) {
    const uint32_t w = 100, h = 80;
    std::string picture;
    // One flat colour, so a pixel's value depends only on its tile and not on its place in it.
    // 0x9b is 155, which is 255 - 100.
    for (uint32_t i = 0; i < w * h; ++i)
        picture += "\x9b\x9b\x9b"; // density 100 in each byte
    std::string in = "\x1b#y" + be16(w) + be16(h) + picture;
    // One strip for each grid row, as wide as all six tiles. Even rows have clear bits and odd
    // rows set ones, to tell black labels from white.
    for (int g = 0; g < 6; ++g)
        in += label(6 * w, 45, g % 2 ? '\xff' : '\x00');
    MemoryJob job;
    ASSERT_EQ(expand(in + "!", job), 1);
    const std::string config = "\x1b*g8W\x06\x02\x01"s + be16(600) + "\x02" + be16(480) + kRowFormat;
    // 23 is the 13 configuration bytes plus the 10 of kRowFormat; the rows start right after them.
    ASSERT_EQ(job.bytes.substr(0, 23), config);
    const std::string escape = "\x1b*b1800W";
    // 480 rows, each an 8-byte escape and 600 pixels of three bytes, then the "!". It is an ASSERT
    // because the pixel lookups below index into these rows.
    ASSERT_EQ(job.bytes.size(), 23 + 480 * (escape.size() + 1800) + 1);
    EXPECT_EQ(job.bytes.back(), '!');
    // Finds one pixel of a tile and checks its row's escape on the way. For grid row 3, y 0, tile
    // 2, x 60 that is output row 240 and byte 780 of its data. Column 60 lies to the right of the
    // labels.
    auto pixel = [&](uint32_t grid_row, uint32_t y, uint32_t tile, uint32_t x) {
        const size_t row = 23 + size_t(grid_row * h + y) * (escape.size() + 1800);
        EXPECT_EQ(job.bytes.substr(row, escape.size()), escape);
        const size_t at = row + escape.size() + 3 * (tile * w + x);
        return std::string(job.bytes, at, 3);
    };
    // Tile column 2 of grid row 3 is the picture itself.
    EXPECT_EQ(pixel(3, 0, 2, 60), "\x9b\x9b\x9b");
    // Densities 0.8375 and 1.195 times the picture's across, 1.195 to 0.8375
    // and 1.2925 to 0.7564 down.
    EXPECT_EQ(uint8_t(pixel(3, 0, 0, 60)[0]), 171);
    // Density 100 x 1.195 is 119.5, and 255 - 119.5 = 135.5 is stored as 135: the fraction is
    // dropped.
    EXPECT_EQ(uint8_t(pixel(3, 0, 5, 60)[0]), 135);
    EXPECT_EQ(uint8_t(pixel(0, 0, 2, 60)[1]), 135);
    // The third byte has the wider range down the grid: 255 - 129.25 = 125.75 gives 125 here, and
    // 255 - 75.64 = 179.36 gives 179 in the last row.
    EXPECT_EQ(uint8_t(pixel(0, 0, 2, 60)[2]), 125);
    EXPECT_EQ(uint8_t(pixel(5, 0, 2, 60)[1]), 171);
    EXPECT_EQ(uint8_t(pixel(5, 0, 2, 60)[2]), 179);
    // The labels: the first 55 pixels of the bottom 45 rows of each tile,
    // black for row 0's clear bits, white for row 1's set ones.
    EXPECT_EQ(pixel(0, h - 45, 4, 54), "\0\0\0"s);
    EXPECT_EQ(pixel(1, h - 1, 4, 0), "\xff\xff\xff");
    // One row above the label and, next, one pixel to its right: both must still show the picture,
    // which fixes the label's edges.
    EXPECT_NE(pixel(1, h - 46, 4, 0), "\xff\xff\xff");
    EXPECT_NE(pixel(1, h - 1, 4, 55), "\xff\xff\xff");
}

TEST_F(MaintenancePageTest, ABrokenGridEndsThePage) {
    // A picture of 2 x 1 pixels, so its label strips are 12 pixels wide and take 2 bytes a row.
    // The first ten bytes of this string hold only half of the six picture bytes.
    const std::string small = "\x1b#y"s + be16(2) + be16(1) + std::string(6, '\x80');
    struct Case {
        const char* what;
        std::string in;
        int32_t result;
    } cases[] = {
        {"a label's row count wrong", small + "L" + std::string(7, 'L') + be16(12) + "x" + be16(1) +
                                          std::string(10, 'L') + row_record("\x01\x02\x03"),
         kPageBadGrid},
        {"labels missing", small + label(12, 1, 0), kPageBadGrid},
        {"the picture cut", small.substr(0, 10), kPageTemplateEnded},
        {"a grid wider than its configuration holds", "\x1b#y"s + be16(11000) + be16(1), kPageBadGrid},
    };
    // Only the result code is checked. In the last case six tiles of 11000 make 66000 pixels, more
    // than the two-byte width can hold.
    for (const Case& c : cases) {
        MemoryJob job;
        EXPECT_EQ(expand(c.in, job), c.result) << c.what;
    }
}

TEST_F(MaintenancePageTest, LabelsOfNarrowTilesStayInTheirRow) {
    const uint32_t w = 20; // tiles narrower than a label: labels spill into the next tile
    // The six extra bytes are a guard: labels start every 20 pixels and are 55 wide, so the last
    // would run from 100 to 155 in a row of 120.
    std::string row(3 * 6 * w + 6, '\x55');
    const std::string label_row(330 / 8 + 1, '\xff');
    DrawTileLabels(reinterpret_cast<uint8_t*>(row.data()), 6 * w, reinterpret_cast<const uint8_t*>(label_row.data()),
                   330, w);
    EXPECT_EQ(row.substr(0, 3 * 6 * w), std::string(3 * 6 * w, '\xff'));
    EXPECT_EQ(row.substr(3 * 6 * w), std::string(6, '\x55')) << "written past the row";
    // A label narrower than the row leaves the pixels past it alone.
    std::string wide(3 * 6 * 60, '\x55');
    // 16 clear bits blacken 16 pixels, which is 48 bytes, all in the first tile. Everything after
    // them must keep its 0x55.
    const std::string short_label(2, '\x00');
    DrawTileLabels(reinterpret_cast<uint8_t*>(wide.data()), 6 * 60,
                   reinterpret_cast<const uint8_t*>(short_label.data()), 16, 60);
    EXPECT_EQ(wide.substr(0, 48), std::string(48, '\0'));
    EXPECT_EQ(wide.substr(48), std::string(wide.size() - 48, '\x55'));
}

TEST_F(MaintenancePageTest, ADamagedCompressedTemplateIsAFailure) {
    std::string content;
    // 3000 complete blocks of 8 bytes each. The text repeats, so it packs well, and cutting the
    // packed file loses many blocks.
    for (int i = 0; i < 3000; ++i)
        content += "\x1b*b3Wab" + std::to_string(i % 10);
    const fs::path packed = qvr::lz::testing::mscompress(write_template("d.dat", content));
    ASSERT_FALSE(packed.empty());
    std::ifstream in(packed, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    {
        // Expands the undamaged file first, so that the failure below can only come from the cut.
        // The inner scope ends this page before the file is rewritten under the same name.
        MemoryJob whole;
        CTemplateFile page;
        ASSERT_EQ(page.Open("d.dat_", nullptr, 0), 1);
        EXPECT_EQ(ExpandPageTemplate(&page, &whole), 1);
        EXPECT_EQ(whole.bytes, content);
    }
    write_template("d.dat_", bytes.substr(0, bytes.size() / 2));
    MemoryJob job;
    CTemplateFile page;
    // Opening still succeeds on the cut file; the damage shows only while expanding, and has its
    // own code apart from kPageTemplateEnded.
    ASSERT_EQ(page.Open("d.dat_", nullptr, 0), 1);
    EXPECT_EQ(ExpandPageTemplate(&page, &job), kPageTemplateDamaged);
}

// The high byte is a signed major number and the two halves of the low byte follow it: 0x0310 is
// 3.1.0. The longest text, "-128.15.15", needs 11 bytes with its terminator, and a smaller buffer
// is refused even for "4.0.0".
TEST(DriverVersion, IsWrittenAsThreeNumbersInABufferThatHoldsTheLongest) {
    struct Case {
        int32_t version, size;
        const char* text;
    } cases[] = {{0x0400, 11, "4.0.0"}, {0x0310, 11, "3.1.0"}, {0x80FF, 11, "-128.15.15"},
                 {0x80FF, 10, ""},      {0x0400, 10, ""}};
    for (const Case& c : cases) {
        char out[16];
        // A refused call may leave the buffer untouched, and the zeros then still compare equal to
        // the empty text.
        std::memset(out, 0, sizeof out);
        EXPECT_EQ(FormatDriverVersion(c.version, out, c.size), int32_t(std::strlen(c.text))) << c.version;
        EXPECT_STREQ(out, c.text) << c.version;
    }
}

} // namespace
