/*
 * Paints pictograms from simple shapes, most of them placed as fractions of the caller's box so
 * that they scale with it. part() turns the fractions into painter coordinates, outline() picks a
 * pen to suit the box, and later shapes cover earlier ones, so the order of the calls is the
 * picture's depth. The drawing functions keep nothing between calls: each saves the painter on
 * entry and restores it before returning, so the caller's pen, brush and font survive. The signs
 * that hold a character rely on draw_text.
 */
#include "tools/pictures/Shapes.h"

#include "tools/pictures/Palette.h"

#include <QFont>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace qvr::pictures {
namespace {

using namespace palette;

// The outline width for a drawing of this size: thin at icon size, never
// less than one pixel.
qreal line_for(const QRectF& box) { return std::max<qreal>(1.0, std::min(box.width(), box.height()) / 40.0); }

// Pass the whole drawing's box, not one part's, so that all its lines get one width: a 120 x 120
// box gives 3 pixels, a 32 x 32 one would give 0.8 and is raised to 1.
QPen outline(const QRectF& box, QColor colour = kInk) {
    QPen pen(colour, line_for(box));
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

// Maps fractions of the box to a rectangle. With w and h zero, topLeft() of the result is a single
// point, which is how the polygons below get their corners: (0.25, 0.30) in a box at (196, 14) of
// 76 x 64 is (215, 33.2).
QRectF part(const QRectF& box, qreal x, qreal y, qreal w, qreal h) {
    return {box.x() + box.width() * x, box.y() + box.height() * y, box.width() * w, box.height() * h};
}

} // namespace

// Paints from back to front: the tray's paper, the case, the cover, the slot, the printed page,
// the light and the button. The paper reaches down to 0.30 while the case starts at 0.28, so the
// case hides its lower edge.
void draw_printer(QPainter& p, QRectF box, const PrinterLook& look) {
    p.save();
    const qreal r = box.width() / 24;
    // Paper standing in the input tray behind the case.
    if (look.paper_in) {
        p.setPen(outline(box, kShade));
        p.setBrush(kPaper);
        p.drawPolygon(QPolygonF({part(box, 0.25, 0.30, 0, 0).topLeft(), part(box, 0.30, 0.02, 0, 0).topLeft(),
                                 part(box, 0.72, 0.02, 0, 0).topLeft(), part(box, 0.75, 0.30, 0, 0).topLeft()}));
    }
    // The case.
    p.setPen(outline(box));
    p.setBrush(kBody);
    const QRectF body = part(box, 0.04, 0.28, 0.92, 0.50);
    p.drawRoundedRect(body, r, r);
    // The top cover: closed along the case, or lifted to show the carriage.
    if (look.door_open) {
        // The lifted cover is a trapezoid standing above the case. The rail comes next and the two
        // cartridges after it, so that they appear to ride on it.
        p.setBrush(kBodyDark);
        p.drawPolygon(QPolygonF({part(box, 0.10, 0.30, 0, 0).topLeft(), part(box, 0.18, 0.06, 0, 0).topLeft(),
                                 part(box, 0.82, 0.06, 0, 0).topLeft(), part(box, 0.90, 0.30, 0, 0).topLeft()}));
        p.setBrush(kInk);
        p.drawRect(part(box, 0.16, 0.34, 0.68, 0.05));
        p.setBrush(kBlack);
        p.drawRoundedRect(part(box, 0.30, 0.31, 0.14, 0.11), r / 2, r / 2);
        p.setBrush(kCyan);
        p.drawRoundedRect(part(box, 0.48, 0.31, 0.14, 0.11), r / 2, r / 2);
    } else {
        p.setBrush(kBodyDark);
        p.drawRoundedRect(part(box, 0.10, 0.30, 0.80, 0.08), r / 2, r / 2);
    }
    // The output slot and the tray below it.
    p.setBrush(kInk);
    p.drawRect(part(box, 0.16, 0.55, 0.68, 0.04));
    p.setBrush(kBodyDark);
    // The tray starts at 0.78, exactly where the case ends (0.28 + 0.50), and widens downwards to
    // look as if it comes towards the viewer.
    p.drawPolygon(QPolygonF({part(box, 0.14, 0.78, 0, 0).topLeft(), part(box, 0.86, 0.78, 0, 0).topLeft(),
                             part(box, 0.96, 0.94, 0, 0).topLeft(), part(box, 0.04, 0.94, 0, 0).topLeft()}));
    if (look.page_out) {
        p.setPen(outline(box, kShade));
        p.setBrush(kPaper);
        p.drawPolygon(QPolygonF({part(box, 0.24, 0.59, 0, 0).topLeft(), part(box, 0.76, 0.59, 0, 0).topLeft(),
                                 part(box, 0.84, 0.90, 0, 0).topLeft(), part(box, 0.16, 0.90, 0, 0).topLeft()}));
        p.setPen(outline(box, kShade));
        // Each line is 0.02 longer at both ends than the one above, following the page's slanting
        // sides: the first runs from 0.28 to 0.64, the third from 0.24 to 0.68.
        for (int i = 0; i < 3; ++i) {
            const qreal y = 0.66 + 0.06 * i;
            p.drawLine(part(box, 0.28 - 0.02 * i, y, 0, 0).topLeft(), part(box, 0.64 + 0.02 * i, y, 0, 0).topLeft());
        }
    }
    // The power light and a button.
    p.setPen(outline(box));
    p.setBrush(look.light);
    // The height is a fraction of the box's height, so it is scaled by width / height to keep the
    // light round: in a 76 x 64 box both sides come to 3.8.
    p.drawEllipse(part(box, 0.82, 0.44, 0.05, 0.05 * box.width() / box.height()));
    p.setBrush(kBodyDark);
    p.drawRoundedRect(part(box, 0.70, 0.44, 0.08, 0.05), r / 3, r / 3);
    p.restore();
}

// Works down the sheet with y as a cursor: it starts 14% below the top, moves past the photo if
// there is one, and then steps from one text line to the next.
void draw_page(QPainter& p, QRectF box, const PageLook& look) {
    p.save();
    const qreal fold = std::min(box.width(), box.height()) * 0.22;
    // Five corners serve both shapes: without a fold the second and third fall on the same point
    // and the sheet is a plain rectangle.
    QPolygonF sheet({box.topLeft(), QPointF(box.right() - (look.folded ? fold : 0), box.top()),
                     QPointF(box.right(), box.top() + (look.folded ? fold : 0)), box.bottomRight(), box.bottomLeft()});
    p.setPen(outline(box));
    p.setBrush(kPaper);
    p.drawPolygon(sheet);
    if (look.folded) {
        p.setBrush(kBodyDark);
        p.drawPolygon(QPolygonF({QPointF(box.right() - fold, box.top()), QPointF(box.right() - fold, box.top() + fold),
                                 QPointF(box.right(), box.top() + fold)}));
    }
    const qreal margin = box.width() * 0.14;
    qreal y = box.top() + box.height() * 0.14;
    if (look.photo) {
        // Giving up half a fold on the right keeps the photo clear of the turned corner on an
        // upright sheet: in a 50-wide box it ends 12.5 from the edge, and the fold takes 11.
        const QRectF photo(box.left() + margin, y, box.width() - 2 * margin - (look.folded ? fold * 0.5 : 0),
                           box.height() * 0.36);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(120, 180, 230));
        p.drawRect(photo);
        p.setBrush(kGood);
        p.drawPolygon(QPolygonF({photo.bottomLeft(), QPointF(photo.left() + photo.width() * 0.35, photo.top() + photo.height() * 0.45),
                                 QPointF(photo.left() + photo.width() * 0.6, photo.top() + photo.height() * 0.7),
                                 QPointF(photo.left() + photo.width() * 0.8, photo.top() + photo.height() * 0.5),
                                 photo.bottomRight()}));
        p.setBrush(kYellow);
        const qreal sun = photo.height() * 0.25;
        p.drawEllipse(QRectF(photo.right() - sun * 1.6, photo.top() + sun * 0.4, sun, sun));
        y = photo.bottom() + box.height() * 0.08;
    }
    QPen text_pen(kShade, std::max<qreal>(1.0, box.height() / 40));
    p.setPen(text_pen);
    const qreal step = box.height() * 0.1;
    // text_lines is an upper limit, since lines stop 8% above the bottom edge. At 10% a line there
    // is room for eight from the top, or four below a photo (at 58, 68, 78 and 88%). Every third
    // line ends early, like the end of a paragraph.
    for (int i = 0; i < look.text_lines && y < box.bottom() - box.height() * 0.08; ++i, y += step) {
        const qreal end = box.right() - margin - (i % 3 == 2 ? box.width() * 0.2 : 0);
        p.drawLine(QPointF(box.left() + margin, y), QPointF(end, y));
    }
    p.restore();
}

// The grip goes first because the body overlaps it from 0.12 to 0.18 and so covers its lower
// rounded corners.
void draw_cartridge(QPainter& p, QRectF box, QColor colour) {
    p.save();
    const qreal r = box.width() / 10;
    p.setPen(outline(box));
    p.setBrush(colour.darker(130));
    p.drawRoundedRect(part(box, 0.05, 0.0, 0.90, 0.18), r, r);  // the grip
    p.setBrush(colour);
    p.drawRoundedRect(part(box, 0.0, 0.12, 1.0, 0.70), r, r);   // the body
    p.setBrush(kPaper);
    p.drawRoundedRect(part(box, 0.15, 0.28, 0.70, 0.30), r / 2, r / 2);  // the label
    p.setBrush(kInk);
    p.drawRect(part(box, 0.30, 0.82, 0.40, 0.14));  // the print head
    p.setBrush(QColor(212, 170, 60));
    p.setPen(Qt::NoPen);
    p.drawRect(part(box, 0.36, 0.85, 0.28, 0.06));  // its contacts
    p.restore();
}

void draw_arrow(QPainter& p, QPointF from, QPointF to, QColor colour, qreal width) {
    p.save();
    const QLineF line(from, to);
    // The head's length depends on the line width alone, so a line no longer than three widths has
    // no room for a shaft and nothing is drawn: width 6 needs more than 18 pixels.
    const qreal head = width * 3;
    if (line.length() <= head) {
        p.restore();
        return;
    }
    QLineF shaft = line;
    // The head's two rear corners lie cos(0.45), about 0.9, of its length behind the tip. Ending
    // the shaft there with a flat cap joins the two without the shaft showing beside the point;
    // change 0.9 and 0.45 together.
    shaft.setLength(line.length() - head * 0.9);
    QPen pen(colour, width);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.drawLine(shaft);
    const qreal angle = std::atan2(to.y() - from.y(), to.x() - from.x());
    const QPointF left = to - QPointF(std::cos(angle - 0.45) * head, std::sin(angle - 0.45) * head);
    const QPointF right = to - QPointF(std::cos(angle + 0.45) * head, std::sin(angle + 0.45) * head);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(QPolygonF({to, left, right}));
    p.restore();
}

void draw_cross(QPainter& p, QRectF box, QColor colour) {
    p.save();
    QPen pen(colour, std::min(box.width(), box.height()) / 5);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Round caps reach half a pen width past the line's ends. In a square box that is 10% of the
    // side, so the 15% inset keeps the strokes inside.
    const QRectF in = box.adjusted(box.width() * 0.15, box.height() * 0.15, -box.width() * 0.15, -box.height() * 0.15);
    p.drawLine(in.topLeft(), in.bottomRight());
    p.drawLine(in.topRight(), in.bottomLeft());
    p.restore();
}

void draw_check(QPainter& p, QRectF box, QColor colour) {
    p.save();
    QPen pen(colour, std::min(box.width(), box.height()) / 6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The three corners are the start of the short stroke, the elbow and the end of the long one.
    // The pen's round join smooths the elbow.
    p.drawPolyline(QPolygonF({part(box, 0.15, 0.55, 0, 0).topLeft(), part(box, 0.40, 0.80, 0, 0).topLeft(),
                              part(box, 0.85, 0.20, 0, 0).topLeft()}));
    p.restore();
}

void draw_question(QPainter& p, QRectF box) {
    p.save();
    p.setPen(outline(box));
    p.setBrush(kAccent);
    p.drawEllipse(box);
    draw_text(p, box, "?", box.height() * 0.7, kWhite, true);
    p.restore();
}

void draw_warning(QPainter& p, QRectF box) {
    p.save();
    QPen pen = outline(box);
    p.setPen(pen);
    p.setBrush(kWarn);
    p.drawPolygon(QPolygonF({QPointF(box.center().x(), box.top()), box.bottomRight(), box.bottomLeft()}));
    // The character's box leaves out the top quarter, where the triangle is too narrow, so the
    // mark sits in the wide part.
    draw_text(p, part(box, 0.0, 0.25, 1.0, 0.75), "!", box.height() * 0.55, kInk, true);
    p.restore();
}

void draw_thermometer(QPainter& p, QRectF box, QColor level) {
    p.save();
    p.setPen(outline(box));
    p.setBrush(kWhite);
    const QRectF tube = part(box, 0.38, 0.0, 0.24, 0.75);
    p.drawRoundedRect(tube, tube.width() / 2, tube.width() / 2);
    p.setBrush(level);
    p.drawEllipse(part(box, 0.25, 0.66, 0.50, 0.34));
    p.setPen(Qt::NoPen);
    // The column goes last and without an outline: it runs down to 0.75, past the bulb's top at
    // 0.66, and so covers the bulb's edge there and makes one shape of the two.
    p.drawRect(part(box, 0.44, 0.15, 0.12, 0.60));
    p.restore();
}

void draw_clock(QPainter& p, QRectF box, int minutes) {
    p.save();
    p.setPen(outline(box));
    p.setBrush(kWhite);
    p.drawEllipse(box);
    const QPointF c = box.center();
    const qreal radius = std::min(box.width(), box.height()) / 2;
    QPen hand(kInk, std::max<qreal>(1.0, radius / 8));
    hand.setCapStyle(Qt::RoundCap);
    p.setPen(hand);
    // Angles run clockwise from twelve, which is why x takes the sine and y, growing downwards,
    // the negative cosine. The pen's round cap turns each point into a dot.
    for (int i = 0; i < 12; ++i) {
        const qreal a = i * M_PI / 6;
        p.drawPoint(c + QPointF(std::sin(a), -std::cos(a)) * radius * 0.8);
    }
    // A minute is 6 degrees, so the default 10 points at the two o'clock mark. The short hand
    // stays at twelve whatever minutes is.
    const qreal a = minutes * M_PI / 30;
    p.drawLine(c, c + QPointF(std::sin(a), -std::cos(a)) * radius * 0.7);
    p.drawLine(c, c + QPointF(0, -radius * 0.45));
    p.restore();
}

void draw_cable(QPainter& p, QPointF from, QPointF to, qreal width) {
    p.save();
    QPainterPath path(from);
    const QPointF mid = (from + to) / 2;
    // Both control points share the middle x, so the cable leaves and arrives horizontally, in an
    // S when the ends differ in height. Ends at the same height give a straight line.
    path.cubicTo(QPointF(mid.x(), from.y()), QPointF(mid.x(), to.y()), to);
    QPen pen(kInk, width);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.setPen(QPen(kInk, width / 3));
    p.setBrush(kBodyDark);
    // The plugs are centred on the ends, so they reach 1.5 widths beyond them sideways and 1.2 up
    // and down; a caller must leave that room.
    for (QPointF end : {from, to})
        p.drawRect(QRectF(end.x() - width * 1.5, end.y() - width * 1.2, width * 3, width * 2.4));
    p.restore();
}

void draw_computer(QPainter& p, QRectF box) {
    p.save();
    const qreal r = box.width() / 30;
    p.setPen(outline(box));
    p.setBrush(kBody);
    p.drawRoundedRect(part(box, 0.05, 0.0, 0.90, 0.66), r, r);     // the screen's case
    p.setBrush(kAccent);
    p.drawRect(part(box, 0.12, 0.08, 0.76, 0.48));                 // the screen
    p.setBrush(kBodyDark);
    p.drawRect(part(box, 0.40, 0.66, 0.20, 0.10));                 // the stand
    p.setBrush(kBody);
    p.drawRoundedRect(part(box, 0.0, 0.78, 1.0, 0.22), r, r);      // the keyboard
    p.setPen(outline(box, kShade));
    for (int i = 0; i < 2; ++i) {
        const qreal y = 0.84 + 0.07 * i;
        p.drawLine(part(box, 0.08, y, 0, 0).topLeft(), part(box, 0.92, y, 0, 0).topLeft());
    }
    p.restore();
}

void draw_disc(QPainter& p, QRectF box) {
    p.save();
    QRadialGradient shine(box.center(), box.width() / 2);
    shine.setColorAt(0.0, QColor(235, 235, 245));
    shine.setColorAt(0.6, QColor(190, 200, 225));
    shine.setColorAt(1.0, QColor(210, 190, 230));
    p.setPen(outline(box));
    p.setBrush(shine);
    p.drawEllipse(box);
    // The hole is painted in kWindow, not cut out, so it does not show what lies behind the disc.
    p.setBrush(kWindow);
    const qreal hole = box.width() * 0.16;
    p.drawEllipse(QRectF(box.center().x() - hole / 2, box.center().y() - hole / 2, hole, hole));
    p.restore();
}

void draw_text(QPainter& p, QRectF box, const QString& text, qreal size, QColor colour, bool bold, int flags) {
    p.save();
    QFont font("DejaVu Sans");
    // QFont needs a pixel size above zero, so a size that rounds to nothing in a tiny box becomes
    // 1; 9.8 becomes 10.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setBold(bold);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(box, flags, text);
    p.restore();
}

} // namespace qvr::pictures
