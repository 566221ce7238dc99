// The CD tools' pictures: the banner of setup's language dialog.

#include "tools/pictures/Palette.h"
#include "tools/pictures/PictureSet.h"
#include "tools/pictures/Shapes.h"

namespace qvr::pictures {
namespace {

using namespace palette;

std::vector<Picture> make_cd_pictures() {
    Picture banner{"setup-language.bmp", 210, 68, Format::Bmp24, kWhite, nullptr, {}};
    banner.draw = [](Canvas& c) {
        QPainter& p = c.painter();
        QLinearGradient sky(0, 0, 0, c.height());
        sky.setColorAt(0, QColor(225, 235, 250));
        sky.setColorAt(1, kWhite);
        p.fillRect(c.rect(), sky);
        draw_disc(p, QRectF(6, 6, 56, 56));
        draw_printer(p, QRectF(148, 8, 56, 52), {false, true, true});
        draw_text(p, QRectF(60, 10, 90, 28), "VH Lumora", 13, kAccent, true);
        draw_text(p, QRectF(62, 36, 88, 24), "CD", 13, kInk, false);
    };
    return {banner};
}

} // namespace

QVR_PICTURE_SET("cd", make_cd_pictures);

} // namespace qvr::pictures
