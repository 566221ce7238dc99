// The picture generator: its files read back through the platform's own
// bitmap and icon readers, the resource compiler finding drawn pictures, and
// every registered set drawing whole.

#include "platform/gdi/Surface.h"
#include "platform/modules/rc/ResourceScript.h"
#include "tools/pictures/BitmapFile.h"
#include "tools/pictures/Palette.h"
#include "tools/pictures/PictureSet.h"
#include "tools/pictures/Shapes.h"
#include "tools/pictures/tests/DrawingEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qvr::pictures {
namespace {

// Renders pictures to bytes in memory and reads them back, with expect_known_pixels comparing
// chosen points of one small picture. The shape test draws on a canvas directly and counts changed
// pixels, while the last two tests go through the temporary folder. The last also runs the
// qvrpictures program, which must stand beside the test's executable. Including
// DrawingEnvironment.h is enough to have a Qt application running while the tests draw. read_bmp
// drops the 14-byte file header, because the parser takes a packed DIB, and returns nullopt for
// shorter input or input without "BM".
std::optional<gdi::Dib> read_bmp(const std::string& file) {
    if (file.size() < 14 || file.compare(0, 2, "BM") != 0)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    return gdi::parse_packed_dib({bytes + 14, file.size() - 14});
}

// A picture whose every pixel is known: a red field, a blue square at its
// top left, a white line at its bottom row.
Picture known(Format format, std::vector<QRgb> colours = {}) {
    // A width of 13 makes the rows need padding in both depths: 39 bytes become 40 at 24 bits, and
    // 13 become 16 at 8 bits. Unequal width and height, with different marks at top and bottom,
    // expose swapped axes or rows read upside down.
    Picture p{"known.bmp", 13, 7, format, QColor(200, 0, 0), nullptr, std::move(colours)};
    p.draw = [](Canvas& c) {
        // Without smoothing no blended edge colours arise; the 8-bit test counts on exactly three
        // colours.
        c.painter().setRenderHint(QPainter::Antialiasing, false);
        c.painter().fillRect(QRect(0, 0, 4, 4), QColor(0, 0, 255));
        c.painter().fillRect(QRect(0, 6, 13, 1), QColor(255, 255, 255));
    };
    return p;
}

// A failed ASSERT here leaves only this function, and the calling test goes on. The points lie on
// either side of each edge: (3, 3) is the square's last pixel, (4, 0) the first red one beside it,
// and (12, 5) the last red one above the line. Surface values read 0xRRGGBB, so red 200 is
// 0xC80000.
void expect_known_pixels(const gdi::Surface& s) {
    ASSERT_EQ(s.width, 13);
    ASSERT_EQ(s.height, 7);
    EXPECT_EQ(s.at(0, 0), 0x0000FFu);
    EXPECT_EQ(s.at(3, 3), 0x0000FFu);
    EXPECT_EQ(s.at(4, 0), 0xC80000u);
    EXPECT_EQ(s.at(12, 5), 0xC80000u);
    EXPECT_EQ(s.at(0, 6), 0xFFFFFFu);
    EXPECT_EQ(s.at(12, 6), 0xFFFFFFu);
}

TEST(PicturesTest, BitmapsReadBackPixelForPixelInEachDepth) {
    auto rgb = read_bmp(render(known(Format::Bmp24)));
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->bits_per_pixel, 24);
    expect_known_pixels(rgb->surface);

    auto own = read_bmp(render(known(Format::Bmp8)));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->bits_per_pixel, 8);
    EXPECT_EQ(own->colors.size(), 3u); // the picture's own three colours
    expect_known_pixels(own->surface);

    // A given table: every pixel takes its nearest colour, and the file
    // carries the table as given.
    const std::vector<QRgb> table{qRgb(0, 0, 0), qRgb(190, 10, 10), qRgb(0, 0, 250), qRgb(255, 255, 255)};
    auto given = read_bmp(render(known(Format::Bmp8, table)));
    ASSERT_TRUE(given);
    ASSERT_EQ(given->colors.size(), table.size());
    // The order of the table counts too, not just its contents. qRgb puts 255 in the top byte as
    // alpha, which a file's colour entry does not hold, so it is masked off.
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ((given->colors[i].rgbRed << 16) | (given->colors[i].rgbGreen << 8) | given->colors[i].rgbBlue,
                  table[i] & 0xFFFFFFu);
    // Blue 255 lands on the table's 250 (0xFA), and red (200, 0, 0) on (190, 10, 10), which is
    // 0xBE0A0A; white is in the table exactly.
    EXPECT_EQ(given->surface.at(0, 0), 0x0000FAu);
    EXPECT_EQ(given->surface.at(5, 2), 0xBE0A0Au);
    EXPECT_EQ(given->surface.at(5, 6), 0xFFFFFFu);
}

TEST(PicturesTest, AnIconCarriesItsImageAndAnOpaqueMask) {
    Picture p = known(Format::Icon);
    const std::string file = render(p);
    // The 6-byte directory, one 16-byte entry and the 40-byte image header must be there before
    // fields are copied out at fixed offsets.
    ASSERT_GE(file.size(), 6u + 16u + 40u);
    uint16_t kind, count;
    uint32_t size, offset;
    std::memcpy(&kind, file.data() + 2, 2);
    std::memcpy(&count, file.data() + 4, 2);
    std::memcpy(&size, file.data() + 6 + 8, 4);
    std::memcpy(&offset, file.data() + 6 + 12, 4);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(count, 1);
    // The single image runs to the end of the file, with nothing after it.
    ASSERT_EQ(offset + size, file.size());
    // The image's header counts the mask's rows too; with them halved it is
    // the picture.
    std::string dib = file.substr(offset);
    int32_t height;
    // Height is the field at byte 8 of the image header: 7 colour rows and 7 mask rows give 14.
    std::memcpy(&height, dib.data() + 8, 4);
    EXPECT_EQ(height, 14);
    height /= 2;
    std::memcpy(dib.data() + 8, &height, 4);
    auto parsed = gdi::parse_packed_dib({reinterpret_cast<const uint8_t*>(dib.data()), dib.size()});
    ASSERT_TRUE(parsed);
    expect_known_pixels(parsed->surface);
    // The mask, after the colour rows, is all zero bits: every pixel shows.
    const size_t colour_rows = ((13 * 24 + 31) / 32) * 4 * 7;
    // Rows are padded to 4 bytes: (312 + 31) / 32 is 10 words, so 40 bytes a row and 280 for
    // seven. The search therefore starts at byte 320, past the header and colours.
    EXPECT_EQ(dib.find_first_not_of('\0', 40 + colour_rows), std::string::npos);
}

TEST(PicturesTest, EveryDrawingStaysInsideItsBoxAndPaintsSomething) {
    struct Case {
        const char* name;
        std::function<void(QPainter&, QRectF)> draw;
    };
    // The lambdas bring drawings with different parameters to one signature. The arrow runs from
    // corner to corner, while the cable's ends are moved 6 inwards.
    const Case cases[] = {
        {"printer", [](QPainter& p, QRectF b) { draw_printer(p, b, {true, true, false}); }},
        {"page", [](QPainter& p, QRectF b) { draw_page(p, b, {4, true, true}); }},
        {"cartridge", [](QPainter& p, QRectF b) { draw_cartridge(p, b, palette::kOrange); }},
        {"cross", [](QPainter& p, QRectF b) { draw_cross(p, b); }},
        {"check", [](QPainter& p, QRectF b) { draw_check(p, b); }},
        {"question", [](QPainter& p, QRectF b) { draw_question(p, b); }},
        {"warning", [](QPainter& p, QRectF b) { draw_warning(p, b); }},
        {"thermometer", [](QPainter& p, QRectF b) { draw_thermometer(p, b); }},
        {"clock", [](QPainter& p, QRectF b) { draw_clock(p, b); }},
        {"computer", [](QPainter& p, QRectF b) { draw_computer(p, b); }},
        {"disc", [](QPainter& p, QRectF b) { draw_disc(p, b); }},
        {"arrow", [](QPainter& p, QRectF b) { draw_arrow(p, b.topLeft(), b.bottomRight(), palette::kAccent, 3); }},
        {"cable", [](QPainter& p, QRectF b) { draw_cable(p, b.topLeft() + QPointF(6, 6), b.bottomRight() - QPointF(6, 6), 3); }},
        {"text", [](QPainter& p, QRectF b) { draw_text(p, b, "Ab", 20, palette::kInk, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drawn in the middle of a larger canvas: the frame around the box
        // stays untouched, and the box does not.
        Canvas canvas(80, 80, QColor(1, 2, 3));
        c.draw(canvas.painter(), QRectF(16, 16, 48, 48));
        const QImage image = canvas.take();
        int inside = 0, outside = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x) {
                // A pixel counts as painted only if its colour differs from the background (1, 2,
                // 3); alpha is left out of the comparison.
                const bool changed = (image.pixel(x, y) & 0xFFFFFFu) != 0x010203u;
                const bool in_box = x >= 15 && x <= 64 && y >= 15 && y <= 64; // a pixel's slack for antialiasing
                (in_box ? inside : outside) += changed;
            }
        EXPECT_GT(inside, 40);
        EXPECT_EQ(outside, 0);
    }
}

TEST(PicturesTest, TheResourceCompilerTakesAFileFromTheDrawnPicturesFolder) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "pictures-rc";
    std::filesystem::create_directories(dir / "script");
    std::filesystem::create_directories(dir / "drawn");
    ASSERT_TRUE(write_file(dir / "drawn" / "known.bmp", render(known(Format::Bmp24))));
    // This file lies only beside the script and the picture only in the drawn folder, so one
    // successful run needs both places searched.
    ASSERT_TRUE(write_file(dir / "script" / "here.bin", "beside"));
    auto script = modules::rc::parse_script("BITMAP 7 \"known.bmp\"\nRCDATA 8 \"here.bin\"\n");
    ASSERT_TRUE(script);
    auto source = modules::rc::generate_source(*script, dir / "script", {dir / "drawn"});
    ASSERT_TRUE(source) << source.error().describe();
    EXPECT_NE(source->find("\"BITMAP\", \"7\""), std::string::npos);
    // Without the folder the picture is not found.
    EXPECT_FALSE(modules::rc::generate_source(*script, dir / "script"));
}

TEST(PicturesTest, EverySetDrawsEveryPictureItNamesAsAReadableFile) {
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "qvrpictures";
    const std::filesystem::path out = std::filesystem::path(::testing::TempDir()) / "pictures-sets";
    std::FILE* list = ::popen((program.string() + " --list").c_str(), "r");
    ASSERT_NE(list, nullptr);
    std::string listed;
    char buffer[512];
    // A line longer than the buffer arrives in pieces, which joining puts together again.
    while (std::fgets(buffer, sizeof buffer, list))
        listed += buffer;
    ASSERT_EQ(::pclose(list), 0);
    std::istringstream lines(listed);
    std::string set, file, size;
    std::string drawn_sets;
    while (lines >> set >> file >> size) {
        SCOPED_TRACE(set + " " + file);
        // Each set is drawn once, when its first picture comes up. Spaces on both sides of a name
        // keep a set from matching inside a longer name.
        if (drawn_sets.find(" " + set + " ") == std::string::npos) {
            const std::string command = program.string() + " " + set + " " + (out / set).string();
            ASSERT_EQ(std::system(command.c_str()), 0);
            drawn_sets += " " + set + " ";
        }
        std::ifstream in(out / set / file, std::ios::binary);
        ASSERT_TRUE(in);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A size such as 320x64 gives 320.
        const int width = std::stoi(size.substr(0, size.find('x')));
        // The leading bytes decide the kind, not the file's extension.
        if (bytes.compare(0, 4, "\x89PNG") == 0) {
            const QImage png = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()), "PNG");
            EXPECT_EQ(png.width(), width);
        } else if (bytes.compare(0, 2, "BM") == 0) {
            auto dib = read_bmp(bytes);
            ASSERT_TRUE(dib);
            EXPECT_EQ(dib->surface.width, width);
        } else {
            ASSERT_GE(bytes.size(), 6u);
            // Byte 2 is the low byte of the type field, where 1 means icon and 2 would mean
            // cursor.
            EXPECT_EQ(bytes[2], 1); // an icon file
        }
    }
    // An unknown set must end the program with a failure status; its error text is discarded to
    // keep the test output readable.
    EXPECT_NE(std::system((program.string() + " no-such-set " + out.string() + " 2>/dev/null").c_str()), 0);
}

} // namespace
} // namespace qvr::pictures
