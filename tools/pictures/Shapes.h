// The drawings the product's pictures are made of: a printer, a page, a
// cartridge, marks, arrows, a cable, a computer, a disc, text. Each draws
// into the box it is given, in proportion to it, so one drawing serves a
// 32-pixel icon and a 200-pixel picture alike.

#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>

namespace qvr::pictures {

struct PrinterLook {
    bool door_open = false;   // the top cover lifted, the carriage showing
    bool page_out = false;    // a printed page in the output tray
    bool paper_in = true;     // sheets standing in the input tray
    QColor light{40, 150, 70}; // the power light
};
void draw_printer(QPainter& p, QRectF box, const PrinterLook& look = {});

struct PageLook {
    int text_lines = 5;       // grey lines of text
    bool photo = false;       // a small landscape in the top half
    bool folded = true;       // the top right corner turned down
};
void draw_page(QPainter& p, QRectF box, const PageLook& look = {});

// An ink cartridge seen from the front, its body and label in `colour`.
void draw_cartridge(QPainter& p, QRectF box, QColor colour);

void draw_arrow(QPainter& p, QPointF from, QPointF to, QColor colour, qreal width);
void draw_cross(QPainter& p, QRectF box, QColor colour = QColor(200, 40, 36));   // failed, missing
void draw_check(QPainter& p, QRectF box, QColor colour = QColor(40, 150, 70));   // done, right
void draw_question(QPainter& p, QRectF box);  // a round sign with a question mark
void draw_warning(QPainter& p, QRectF box);   // a triangle with an exclamation mark
void draw_thermometer(QPainter& p, QRectF box, QColor level = QColor(200, 40, 36));
void draw_clock(QPainter& p, QRectF box, int minutes = 10);  // waiting, drying
void draw_cable(QPainter& p, QPointF from, QPointF to, qreal width);  // a cable with a plug at each end
void draw_computer(QPainter& p, QRectF box);
void draw_disc(QPainter& p, QRectF box);

// Text in the product's font (DejaVu Sans), `size` in pixels, placed in the box
// as Qt's alignment flags say.
void draw_text(QPainter& p, QRectF box, const QString& text, qreal size, QColor colour, bool bold = false,
               int flags = Qt::AlignCenter | Qt::TextWordWrap);

} // namespace qvr::pictures
