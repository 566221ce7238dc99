// The toolbox's pictures: the alerts (the printer with a mark, the
// cartridges in their colours), the status page's states, the canceled
// box's page, the logo, the maintenance procedures (four of them 8-bit with
// their own colour table) and the toolbox's icons.

#include "tools/pictures/Palette.h"
#include "tools/pictures/PictureSet.h"
#include "tools/pictures/Shapes.h"

#include <QPolygonF>

#include <functional>
#include <string>

namespace qvr::pictures {
namespace {

using namespace palette;

// Every alert and status picture has one size; the picture controls fit it.
constexpr int kWidth = 150;
constexpr int kHeight = 120;

using Draw = std::function<void(QPainter&, QRectF)>;

// Adapts a Draw, which knows only a painter and a box, to the Canvas function that Picture wants,
// handing it the whole canvas as its box. The colour table stays empty, so a Bmp8 picture made
// here uses its own colours.
Picture picture(const std::string& file, Draw draw, int width = kWidth, int height = kHeight,
                Format format = Format::Bmp24) {
    Picture p{file, width, height, format, kWindow, nullptr, {}};
    // The drawing is captured by value because it runs in render(), long after this call has
    // returned.
    p.draw = [draw](Canvas& c) { draw(c.painter(), QRectF(c.rect())); };
    return p;
}

// The printer in the left of the box and a mark beside it on the right.
Draw printer_with(PrinterLook look, Draw mark) {
    // On the usual 150 x 120 canvas the printer spans x 6 to 99 and the mark 96 to 144. Both sides
    // of the mark's box come from the width, so it is square, and it is drawn last so that it lies
    // on top where the two meet.
    return [look, mark](QPainter& p, QRectF box) {
        draw_printer(p, QRectF(box.left() + 6, box.top() + 14, box.width() * 0.62, box.height() * 0.72), look);
        if (mark)
            mark(p, QRectF(box.right() - box.width() * 0.36, box.top() + 6, box.width() * 0.32, box.width() * 0.32));
    };
}

// The lambda is needed because a std::function cannot use draw_cross's default colour.
Draw cross() {
    return [](QPainter& p, QRectF b) { draw_cross(p, b); };
}
Draw warning() {
    return [](QPainter& p, QRectF b) { draw_warning(p, b); };
}
Draw question() {
    return [](QPainter& p, QRectF b) { draw_question(p, b); };
}

// Which cartridges a cartridge alert shows: the orange, the purple or both.
enum class Cartridges { Orange, Purple, Both };

// The cartridges in the box, a mark over their top right.
Draw cartridges_with(Cartridges which, Draw mark) {
    return [which, mark](QPainter& p, QRectF box) {
        // These are the places for a pair, from x 20 to 116. A single cartridge is moved 26 to the
        // right of the left place, to 46 to 90, which has the same centre, 68.
        const QRectF left(box.left() + 20, box.top() + 24, 44, 80);
        const QRectF right(box.left() + 72, box.top() + 24, 44, 80);
        // Testing for the other colour lets Both pass this condition and the next, so that both
        // cartridges are drawn.
        if (which != Cartridges::Purple)
            draw_cartridge(p, which == Cartridges::Both ? left : QRectF(left.left() + 26, left.top(), 44, 80),
                           kOrange);
        if (which != Cartridges::Orange)
            draw_cartridge(p, which == Cartridges::Both ? right : QRectF(left.left() + 26, left.top(), 44, 80),
                           kPurple);
        // The mark is called without a test, unlike in printer_with, so it must not be empty.
        mark(p, QRectF(box.right() - 50, box.top() + 6, 42, 42));
    };
}

// The five cartridge alerts, each in its three variants (O, P, BOTH).
void add_cartridge_alerts(std::vector<Picture>& out) {
    // Five stems times three variants give fifteen files, named stem, suffix, .bmp: "penfail" and
    // "both" become penfailboth.bmp. A new row in either table adds a whole group of files, each
    // of which needs a name of its own.
    const struct {
        const char* stem;
        Draw mark;
    } alerts[] = {
        {"penfail", cross()},
        {"penmis", question()},
        {"peninc", warning()},
        {"penincinst",
         [](QPainter& p, QRectF b) {
             draw_arrow(p, QPointF(b.center().x(), b.top()), QPointF(b.center().x(), b.bottom()), kAccent, 6);
         }},
        {"penheat", [](QPainter& p, QRectF b) { draw_thermometer(p, b); }},
    };
    const struct {
        const char* suffix;
        Cartridges which;
    } variants[] = {{"o", Cartridges::Orange}, {"p", Cartridges::Purple}, {"both", Cartridges::Both}};
    for (const auto& alert : alerts)
        for (const auto& variant : variants)
            out.push_back(picture(std::string(alert.stem) + variant.suffix + ".bmp",
                                  cartridges_with(variant.which, alert.mark)));
}

// Each look differs from the default printer (closed, paper in, no page out, green light) in one
// field, and {} below means that default. The marks are drawn in the square box printer_with
// passes, 48 pixels a side here.
void add_printer_alerts(std::vector<Picture>& out) {
    PrinterLook open;
    open.door_open = true;
    PrinterLook empty;
    empty.paper_in = false;
    PrinterLook out_page;
    out_page.page_out = true;
    PrinterLook off;
    off.light = kBad;
    // The printer stands to the left of the mark, so an arrow down to the left points into it and
    // arrow_out, its reverse, points away.
    const auto arrow_in = [](QPainter& p, QRectF b) {
        draw_arrow(p, QPointF(b.right(), b.top()), QPointF(b.left(), b.bottom()), kAccent, 6);
    };
    const auto arrow_out = [](QPainter& p, QRectF b) {
        draw_arrow(p, QPointF(b.left(), b.bottom()), QPointF(b.right(), b.top()), kAccent, 6);
    };
    // Moving the origin to the box's centre makes the page turn about its own middle, which is why
    // its rectangle is then given around zero. The save and restore undo the turn for whatever is
    // drawn next.
    const auto skewed_page = [](QPainter& p, QRectF b) {
        p.save();
        p.translate(b.center());
        p.rotate(18);
        draw_page(p, QRectF(-b.width() / 3, -b.height() / 2, b.width() * 2 / 3, b.height()));
        p.restore();
    };
    const auto cable_cut = [](QPainter& p, QRectF b) {
        // The box is a copy, so shrinking it affects nothing outside. The 6 pixels match how far a
        // plug of a cable 5 wide reaches above and below its end (5 * 1.2).
        b.adjust(6, 6, -6, -6);
        draw_cable(p, b.bottomLeft(), b.topRight(), 5);
        draw_cross(p, b.adjusted(b.width() / 4, b.height() / 4, -b.width() / 4, -b.height() / 4));
    };
    const auto computer_question = [](QPainter& p, QRectF b) {
        draw_computer(p, b);
        // Taking a third off the left and the bottom leaves the upper right, and the square box
        // stays square, so the sign stays round.
        draw_question(p, b.adjusted(b.width() / 3, 0, 0, -b.height() / 3));
    };
    const auto page_mark = [](QPainter& p, QRectF b) {
        draw_page(p, b);
        draw_warning(p, b.adjusted(b.width() / 3, b.height() / 3, 0, 0));
    };
    // A bar across the middle third with a cross on its centre. The pen and brush stay changed
    // afterwards, which works because printer_with draws nothing after the mark.
    const auto carriage = [](QPainter& p, QRectF b) {
        p.setPen(QPen(kInk, 3));
        p.setBrush(kBodyDark);
        p.drawRect(b.adjusted(0, b.height() / 3, 0, -b.height() / 3));
        draw_cross(p, b.adjusted(b.width() / 4, b.height() / 4, -b.width() / 4, -b.height() / 4));
    };
    // The page keeps the upper left two thirds, so that the arrow has room to pass below it and
    // rise on the right.
    const auto two_sided = [](QPainter& p, QRectF b) {
        draw_page(p, b.adjusted(0, 0, -b.width() / 3, -b.height() / 3));
        draw_arrow(p, QPointF(b.left(), b.bottom()), QPointF(b.right(), b.bottom() - b.height() / 3), kAccent, 5);
    };
    out.push_back(picture("dooropen.bmp", printer_with(open, warning())));
    out.push_back(picture("nopaptray.bmp", printer_with(empty, question())));
    out.push_back(picture("nopapman.bmp", printer_with(empty, arrow_in)));
    out.push_back(picture("papjam.bmp", printer_with({}, cross())));
    out.push_back(picture("outjam.bmp", printer_with(out_page, cross())));
    out.push_back(picture("papskew.bmp", printer_with({}, skewed_page)));
    out.push_back(picture("pickmisfeed.bmp", printer_with({}, arrow_in)));
    out.push_back(picture("manmisfeed.bmp", printer_with(empty, warning())));
    out.push_back(picture("wrongpap.bmp", printer_with({}, page_mark)));
    out.push_back(picture("traynotout.bmp", printer_with(out_page, arrow_out)));
    out.push_back(picture("intrayout.bmp", printer_with(empty, arrow_out)));
    out.push_back(picture("carstall.bmp", printer_with(open, carriage)));
    out.push_back(picture("noconn.bmp", printer_with(off, cable_cut)));
    out.push_back(picture("notzeph.bmp", printer_with(off, computer_question)));
    out.push_back(picture("unknownerr.bmp", printer_with(off, question())));
    out.push_back(picture("ffneeded.bmp", printer_with(out_page, two_sided)));
}

void add_states(std::vector<Picture>& out) {
    PrinterLook printing;
    printing.page_out = true;
    out.push_back(picture("idle.bmp", printer_with({}, [](QPainter& p, QRectF b) { draw_check(p, b); })));
    out.push_back(picture("printing.bmp", printer_with(printing, [](QPainter& p, QRectF b) {
                              draw_page(p, b, {3, true, true});
                          })));
    out.push_back(picture("drying.bmp", printer_with(printing, [](QPainter& p, QRectF b) { draw_clock(p, b); })));
    // The same cable as in cable_cut, without the cross, so the two states read as a pair.
    out.push_back(picture("connecting.bmp", printer_with({}, [](QPainter& p, QRectF b) {
                              b.adjust(6, 6, -6, -6);
                              draw_cable(p, b.bottomLeft(), b.topRight(), 5);
                          })));
    // The canceled box's wet page coming out of the tray (75 × 68 units).
    out.push_back(picture(
        "removepage.bmp",
        [](QPainter& p, QRectF b) {
            // Here the box is the whole canvas, 112 x 110. The page is drawn after the printer and
            // overlaps its top, from y 4 to 54 against the printer's 30 to 106, and the arrow
            // beside it points up. Four text lines are as many as fit below a photo.
            draw_printer(p, QRectF(b.left() + 4, b.top() + 30, b.width() - 8, b.height() - 34), {false, true, true});
            draw_page(p, QRectF(b.center().x() - 20, b.top() + 4, 40, 50), {4, true, false});
            draw_arrow(p, QPointF(b.right() - 14, b.top() + 50), QPointF(b.right() - 14, b.top() + 6), kAccent, 4);
        },
        112, 110));
    out.push_back(picture(
        "vhlogo.bmp",
        [](QPainter& p, QRectF b) {
            // Replaces the kWindow background that picture() sets with white.
            p.fillRect(b, kWhite);
            // The flags leave out draw_text's default word wrap, so the name stays on one line in
            // a picture only 63 wide.
            draw_text(p, b, "VH Lumora", 9, kAccent, true, Qt::AlignCenter);
        },
        63, 20));
}

// A test page's print: colour bars, alignment marks or nozzle rows.
void add_maintenance(std::vector<Picture>& out) {
    out.push_back(picture("self_test.bmp", [](QPainter& p, QRectF b) {
        draw_page(p, b.adjusted(30, 6, -30, -6), {6, true, false});
    }));
    out.push_back(picture("clean_1.bmp", printer_with({}, [](QPainter& p, QRectF b) {
                              draw_cartridge(p, b, kOrange);
                          })));
    // A blank sheet, x 30 to 120, with four bars 66 wide and 10 high. They start 20 apart, so the
    // gaps are as high as the bars.
    out.push_back(picture("clean_2.bmp", [](QPainter& p, QRectF b) {
        draw_page(p, b.adjusted(30, 6, -30, -6), {0, false, false});
        const QColor colours[] = {kCyan, kMagenta, kYellow, kBlack};
        for (int i = 0; i < 4; ++i)
            p.fillRect(QRectF(b.left() + 42, b.top() + 20 + i * 20, b.width() - 84, 10), colours[i]);
    }));
    // Returns a drawing for a given number of marks in a row; the count is captured by value
    // because the inner function outlives this call.
    const auto alignment = [](int marks) {
        return [marks](QPainter& p, QRectF b) {
            draw_page(p, b.adjusted(30, 6, -30, -6), {0, false, false});
            p.setPen(QPen(kInk, 1));
            for (int row = 0; row < 3; ++row)
                for (int i = 0; i < marks; ++i) {
                    const qreal x = b.left() + 44 + i * (b.width() - 88) / marks;
                    const qreal y = b.top() + 22 + row * 30;
                    // The marks lean by their distance from the middle one: with 9, marks / 2 is
                    // 4, so the lower ends shift from -1.6 to 1.6 pixels and the fifth mark is
                    // upright. An odd count is needed for an even spread to both sides.
                    p.drawLine(QPointF(x, y), QPointF(x + (i - marks / 2) * 0.4, y + 20));
                }
        };
    };
    out.push_back(picture("align_1.bmp", alignment(9)));
    out.push_back(picture("align_3.bmp", alignment(5)));

    // The colour-balance pictures, each shifted towards its colour, and the
    // hue selection's grid of 36 numbered tiles: 8-bit with their own table.
    const auto hue = [](QColor shift) {
        // Eight hues across, 45 degrees apart, and eight saturations down, from 60 to 228, within
        // HSV's limit of 255.
        return [shift](QPainter& p, QRectF b) {
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    const QColor base = QColor::fromHsv((x * 45) % 360, 60 + y * 24, 230);
                    // The average of two channels cannot leave 0 to 255, so no clamping is needed.
                    // A grey shift, as in the neutral picture, only weakens the colours.
                    const QColor c((base.red() + shift.red()) / 2, (base.green() + shift.green()) / 2,
                                   (base.blue() + shift.blue()) / 2);
                    // The extra pixel runs under the next cell, which is painted later, so no
                    // background shows between cells if the size does not divide by eight. At 96 a
                    // cell is 12 pixels, and 64 plain fills fit easily in the 256 entries of an
                    // 8-bit table.
                    p.fillRect(QRectF(b.left() + x * b.width() / 8, b.top() + y * b.height() / 8, b.width() / 8 + 1,
                                      b.height() / 8 + 1),
                               c);
                }
        };
    };
    out.push_back(picture("red_huecal.bmp", hue(QColor(230, 90, 80)), 96, 96, Format::Bmp8));
    out.push_back(picture("neutral_huecal.bmp", hue(QColor(180, 180, 180)), 96, 96, Format::Bmp8));
    out.push_back(picture("blue_huecal.bmp", hue(QColor(80, 110, 230)), 96, 96, Format::Bmp8));
    out.push_back(picture(
        "huesel_image.bmp",
        [](QPainter& p, QRectF b) {
            const qreal w = b.width() / 6, h = b.height() / 6;
            for (int n = 0; n < 36; ++n) {
                // Tiles run row by row: n = 13 is the second column of the third row, with hue 130
                // and the label 14. The last hue is 350, below the 360 where fromHsv stops
                // accepting values.
                const QRectF tile(b.left() + (n % 6) * w, b.top() + (n / 6) * h, w, h);
                p.fillRect(tile, QColor::fromHsv(n * 10, 90, 220));
                draw_text(p, tile, QString::number(n + 1), 9, kInk);
            }
        },
        180, 180, Format::Bmp8));
}

void add_icons(std::vector<Picture>& out) {
    // 241: the minimised sheet's alert; 182: a cartridge of the nine in a row.
    out.push_back(picture("alert.ico", [](QPainter& p, QRectF b) { draw_warning(p, b); }, 32, 32, Format::Icon));
    // Six pixels off each side leave 20 x 32, so the cartridge stands upright instead of filling
    // the square.
    out.push_back(picture("cartridge.ico", [](QPainter& p, QRectF b) { draw_cartridge(p, b.adjusted(6, 0, -6, 0), kOrange); },
                          32, 32, Format::Icon));
    // One drawing serves both sizes; at 16 pixels the outlines are held at their least width of
    // one.
    const Draw program = [](QPainter& p, QRectF b) { draw_printer(p, b, {false, true, true}); };
    out.push_back(picture("program.ico", program, 32, 32, Format::Icon));
    out.push_back(picture("program-small.ico", program, 16, 16, Format::Icon));
}

// The order here is the order in which files are listed and written. File names must differ across
// all five groups, because qvrpictures stops with an error at the first repeated one.
std::vector<Picture> make_toolbox_pictures() {
    std::vector<Picture> out;
    add_cartridge_alerts(out);
    add_printer_alerts(out);
    add_states(out);
    add_maintenance(out);
    add_icons(out);
    return out;
}

} // namespace

// The name must match the SET argument of qvrpictures exactly, case included.
QVR_PICTURE_SET("toolbox", make_toolbox_pictures);

} // namespace qvr::pictures
