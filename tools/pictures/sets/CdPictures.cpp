// The CD tools' pictures: the banner of setup's language dialog, and the
// photo the CD's ready printer file is made from.

#include "tools/pictures/Palette.h"
#include "tools/pictures/PictureSet.h"
#include "tools/pictures/Shapes.h"

#include <QPolygonF>

namespace qvr::pictures {
namespace {

using namespace palette;

// Both pictures place their parts at fixed pixels, so a change of width or height means moving the
// parts too.
std::vector<Picture> make_cd_pictures() {
    Picture banner{"setup-language.bmp", 210, 68, Format::Bmp24, kWhite, nullptr, {}};
    banner.draw = [](Canvas& c) {
        QPainter& p = c.painter();
        QLinearGradient sky(0, 0, 0, c.height());
        sky.setColorAt(0, QColor(225, 235, 250));
        sky.setColorAt(1, kWhite);
        p.fillRect(c.rect(), sky);
        draw_disc(p, QRectF(6, 6, 56, 56));
        // The braces follow PrinterLook's order: cover closed, page out, paper in; the light keeps
        // its default.
        draw_printer(p, QRectF(148, 8, 56, 52), {false, true, true});
        draw_text(p, QRectF(60, 10, 90, 28), "VH Lumora", 13, kAccent, true);
        draw_text(p, QRectF(62, 36, 88, 24), "CD", 13, kInk, false);
    };
    // A 10 x 15 cm card at 150 dpi, as the product prints photos.
    Picture photo{"sample-photo.png", 590, 874, Format::Png, kWhite, nullptr, {}};
    photo.draw = [](Canvas& c) {
        QPainter& p = c.painter();
        // The 30 pixels left around the page keep the white background and form the photo's
        // border.
        const QRectF page(30, 30, c.width() - 60, c.height() - 60);
        // The gradient ends at the middle of the page; below that its last colour simply
        // continues, mostly behind the hills.
        QLinearGradient sky(0, page.top(), 0, page.center().y());
        sky.setColorAt(0, QColor(90, 150, 220));
        sky.setColorAt(1, QColor(200, 225, 250));
        p.fillRect(page, sky);
        p.setPen(Qt::NoPen);
        p.setBrush(kYellow);
        p.drawEllipse(QRectF(page.right() - 170, page.top() + 50, 110, 110));
        p.setBrush(QColor(70, 120, 70));
        p.drawPolygon(QPolygonF({QPointF(page.left(), page.center().y() + 40), QPointF(page.left() + 180, page.top() + 250),
                                 QPointF(page.left() + 330, page.center().y() - 20), QPointF(page.right() - 120, page.top() + 300),
                                 QPointF(page.right(), page.center().y() + 10), page.bottomRight(), page.bottomLeft()}));
        // The water covers the foot of the hills, which run down to the page's bottom. It is 200
        // high so that both lines of text, starting 150 and 90 above the bottom, lie on it.
        p.setBrush(QColor(40, 110, 170));
        p.drawRect(QRectF(page.left(), page.bottom() - 200, page.width(), 200));
        draw_text(p, QRectF(page.left(), page.bottom() - 150, page.width(), 60), "VH Lumora", 44, kWhite, true);
        draw_text(p, QRectF(page.left(), page.bottom() - 90, page.width(), 40), "printed from the CD", 24, kWhite);
        draw_cartridge(p, QRectF(page.left() + 30, page.top() + 30, 50, 80), kOrange);
        draw_cartridge(p, QRectF(page.left() + 90, page.top() + 30, 50, 80), kPurple);
    };
    return {banner, photo};
}

} // namespace

// Only stores the function; the pictures are made when a caller of all_sets() asks for them.
QVR_PICTURE_SET("cd", make_cd_pictures);

} // namespace qvr::pictures
