#include "tools/templates/Pages.h"

#include "tools/pictures/Canvas.h"
#include "tools/pictures/Palette.h"
#include "tools/templates/TemplateStream.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>

#include <functional>

namespace qvr::templates {
namespace {

using pictures::Canvas;

constexpr int kLeft = 150;        // the pages' left margin
constexpr int kTextWidth = 2200;
constexpr int kVersionLeft = kLeft + 58 - 4 * 36, kVersionTop = 864;

QFont font(int pixels, bool bold = false) {
    QFont f("DejaVu Sans");
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// Lines of text, black on white: a title and lines below it.
QImage text_block(const std::vector<std::pair<std::string, int>>& lines, bool first_bold = true) {
    int height = 0;
    for (const auto& l : lines)
        height += l.second * 3 / 2;
    Canvas c(kTextWidth, height, Qt::white);
    int y = 0;
    bool bold = first_bold;
    for (const auto& [text, size] : lines) {
        c.painter().setFont(font(size, bold));
        c.painter().setPen(Qt::black);
        c.painter().drawText(QRect(0, y, kTextWidth, size * 3 / 2), Qt::AlignLeft | Qt::AlignVCenter,
                             QString::fromStdString(text));
        y += size * 3 / 2;
        bold = false;
    }
    return c.take();
}

// Ink colours of the patterns, and white.
const QVector<QRgb> kInks = {qRgb(255, 255, 255), pictures::palette::kCyan.rgb(),    pictures::palette::kMagenta.rgb(),
                             pictures::palette::kYellow.rgb(), pictures::palette::kBlack.rgb(), qRgb(220, 40, 40),
                             qRgb(40, 160, 60),      qRgb(40, 60, 200)};

// An 8-bit picture drawn without antialiasing in the ink colours.
QImage ink_picture(int width, int height, const std::function<void(QPainter&)>& draw) {
    Canvas c(width, height, Qt::white);
    c.painter().setRenderHint(QPainter::Antialiasing, false);
    draw(c.painter());
    return c.take().convertToFormat(QImage::Format_Indexed8, kInks, Qt::ThresholdDither | Qt::AvoidDither);
}

QImage colour_patches() {
    return ink_picture(kTextWidth, 300, [](QPainter& p) {
        const int n = 7, w = kTextWidth / n;
        for (int i = 0; i < n; ++i)
            p.fillRect(i * w + 10, 0, w - 20, 180, QColor(kInks[i + 1]));
        // A fine line pattern under each patch.
        for (int i = 0; i < n; ++i)
            for (int x = i * w + 10; x < (i + 1) * w - 10; x += 8)
                p.fillRect(x, 200, 3, 100, QColor(kInks[i + 1]));
    });
}

// A gradient photo strip (a 256-colour table of its own, raw palette mode).
QImage gradient_strip() {
    QImage img(kTextWidth, 120, QImage::Format_Indexed8);
    QVector<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table.push_back(i < 128 ? qRgb(2 * i, 64 + i, 255 - 2 * i) : qRgb(255, 255 - 2 * (i - 128), 2 * (i - 128)));
    img.setColorTable(table);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, uint(x * 256 / img.width()));
    return img;
}

std::string performance_page() {
    TemplateStream t;
    t.mono(text_block({{"VH Lumora Photo Printer", 90}, {"Performance Page", 64}}), kLeft, 150);
    t.mono(text_block({{"    1. Printer............. VH Lumora Photo Printer", 44},
                       {"    2. Interface........... IEEE 1284 parallel port", 44},
                       {"    3. Resolution.......... 300 dots per inch", 44},
                       {"    4. Cartridges.......... colour and photo", 44},
                       {"    5. Print modes......... normal, best, photo", 44},
                       {"    6. Page.................. colour patches and ramp below", 44}},
                      false),
           kLeft, 450);
    // The printer prints line 7 in its own font, 36 pixels a character: its
    // four leading blanks stand left of the margin so "7." lines up with "6.".
    t.driver_version(kVersionLeft, kVersionTop);
    t.mono(text_block({{"Colour patches", 52}}), kLeft, 1000);
    t.palette_picture(colour_patches(), kLeft, 1100, true);
    t.mono(text_block({{"Colour ramp", 52}}), kLeft, 1500);
    t.palette_picture(gradient_strip(), kLeft, 1600, false);
    return t.finish();
}

std::string clean_page(bool super) {
    TemplateStream t;
    t.mono(text_block({{super ? "Super Clean Page" : "Cleaning Page", 90},
                       {super ? "The printer gave the cartridges a thorough cleaning." :
                                "The printer cleaned the cartridges.", 48},
                       {"Each bar below should be solid, without white streaks.", 48}}),
           kLeft, 150);
    const int bars = super ? 2 : 1;
    for (int round = 0; round < bars; ++round) {
        t.palette_picture(ink_picture(kTextWidth, 900,
                                      [&](QPainter& p) {
                                          for (int i = 0; i < 4; ++i) {
                                              p.fillRect(0, i * 220, kTextWidth, 160, QColor(kInks[i + 1]));
                                              // Diagonal lines that show a missing nozzle.
                                              for (int x = -200; x < kTextWidth; x += 40)
                                                  p.fillRect(QRect(x + (i * 220) % 40, i * 220 + 170, 20, 30),
                                                             QColor(kInks[i + 1]));
                                          }
                                      }),
                          kLeft, 550 + round * 1000, true);
    }
    return t.finish();
}

// Nine groups A to I of black lines over colour lines, the colour ones
// shifted by -4 to +4 pixels times `step`: E lines up when the cartridges do.
QImage alignment_lines(int step) {
    return ink_picture(1900, 9 * 160, [step](QPainter& p) {
        for (int g = 0; g < 9; ++g) {
            const int shift = (g - 4) * step, top = g * 160;
            for (int x = 20; x < 1860; x += 40) {
                p.fillRect(x, top, 6, 60, QColor(kInks[4]));
                p.fillRect(x + shift, top + 60, 6, 60, QColor(kInks[1]));
            }
        }
    });
}

std::string alignment_page(bool check) {
    TemplateStream t;
    t.mono(text_block({{check ? "Alignment Check" : "Alignment Page", 90},
                       {check ? "The black and colour lines of each group should now meet in straight lines." :
                                "Find the group whose black and colour lines meet in the straightest lines,",
                        48},
                       {check ? "If they do not, align the cartridges again." :
                                "and choose its letter in the toolbox.", 48}}),
           kLeft, 150);
    const int top = 600;
    std::vector<std::pair<std::string, int>> letters;
    for (char c = 'A'; c <= 'I'; ++c)
        letters.push_back({std::string(1, c), 72});
    // The letters stand beside their groups, one every 160 rows (72 x 3/2 is 108: padded below).
    for (int g = 0; g < 9; ++g)
        t.mono(text_block({{std::string(1, char('A' + g)), 72}}), kLeft, top + g * 160 + 6);
    t.palette_picture(alignment_lines(check ? 0 : 2), kLeft + 200, top, true);
    return t.finish();
}

// The colour-balance photo: sky, sun, hills, a face and grey steps.
QImage balance_photo(int w, int h) {
    Canvas c(w, h, Qt::white);
    QPainter& p = c.painter();
    QLinearGradient sky(0, 0, 0, h * 0.6);
    sky.setColorAt(0, QColor(70, 130, 210));
    sky.setColorAt(1, QColor(190, 220, 245));
    p.fillRect(0, 0, w, int(h * 0.6), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 215, 90));
    p.drawEllipse(QPointF(w * 0.8, h * 0.2), h * 0.1, h * 0.1);
    QPainterPath hills;
    hills.moveTo(0, h * 0.55);
    hills.cubicTo(w * 0.3, h * 0.35, w * 0.5, h * 0.7, w, h * 0.5);
    hills.lineTo(w, h);
    hills.lineTo(0, h);
    p.fillPath(hills, QColor(70, 140, 60));
    QRadialGradient skin(QPointF(w * 0.35, h * 0.5), h * 0.22);
    skin.setColorAt(0, QColor(245, 205, 170));
    skin.setColorAt(1, QColor(205, 150, 115));
    p.setBrush(skin);
    p.drawEllipse(QPointF(w * 0.35, h * 0.52), h * 0.18, h * 0.22);
    for (int i = 0; i < 6; ++i)
        p.fillRect(QRectF(w * 0.55 + i * w * 0.07, h * 0.72, w * 0.07, h * 0.14), QColor::fromHsv(0, 0, 255 - i * 45));
    return c.take();
}

// The labels of one grid row: the numbers of its six pictures, white on a
// black box in the first 55 pixels of each tile.
QImage grid_labels(int tile_width, int grid_row) {
    Canvas c(6 * tile_width, 45, Qt::white);
    for (int t = 0; t < 6; ++t) {
        c.painter().fillRect(t * tile_width, 0, 55, 45, Qt::black);
        c.painter().setPen(Qt::white);
        c.painter().setFont(font(34, true));
        c.painter().drawText(QRect(t * tile_width, 0, 55, 45), Qt::AlignCenter,
                             QString::number(grid_row * 6 + t + 1));
    }
    return c.take();
}

std::string colour_balance_page() {
    TemplateStream t;
    t.mono(text_block({{"Colour Balance Page", 90},
                       {"Choose the picture whose colours look most natural to you,", 48},
                       {"and enter its number in the toolbox. Picture 21 is unchanged.", 48}}),
           kLeft, 150);
    const int w = 360, h = 270;
    std::vector<QImage> labels;
    for (int g = 0; g < 6; ++g)
        labels.push_back(grid_labels(w, g));
    t.colour_balance(balance_photo(w, h), labels, (2548 - 6 * w) / 2, 600);
    return t.finish();
}

} // namespace

std::vector<PageTemplate> make_page_templates() {
    return {
        {"qvrst.dat", performance_page()},    {"qvrcln.dat", clean_page(false)},
        {"qvrscln.dat", clean_page(true)},    {"qvralgn1.dat", alignment_page(false)},
        {"qvralgn2.dat", alignment_page(true)}, {"qvrhue.dat", colour_balance_page()},
    };
}

} // namespace qvr::templates
