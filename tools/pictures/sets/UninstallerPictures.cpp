// The uninstaller's pictures: its icon, the logo of its main window (light
// on black, so that it can be laid on the gradient with OR and its shadow
// cut out with DSna) and the picture at its dialogs' bottom right.

#include "tools/pictures/Palette.h"
#include "tools/pictures/PictureSet.h"
#include "tools/pictures/Shapes.h"

namespace qvr::pictures {
namespace {

using namespace palette;

std::vector<Picture> make_uninstaller_pictures() {
    Picture icon{"qvrsweep.ico", 32, 32, Format::Icon, kWindow, nullptr, {}};
    icon.draw = [](Canvas& c) {
        QPainter& p = c.painter();
        draw_printer(p, QRectF(1, 4, 30, 26), {false, true, false});
        draw_cross(p, QRectF(16, 16, 15, 15));
    };
    Picture logo{"logo.bmp", 320, 64, Format::Bmp24, QColor(0, 0, 0), nullptr, {}};
    logo.draw = [](Canvas& c) {
        QPainter& p = c.painter();
        draw_printer(p, QRectF(4, 6, 60, 52), {false, true, true});
        draw_text(p, QRectF(74, 2, 244, 36), "VH Lumora", 24, kWhite, true);
        draw_text(p, QRectF(76, 36, 242, 24), "Printing System Uninstaller", 12, QColor(200, 214, 240), false);
    };
    Picture corner{"corner.bmp", 64, 48, Format::Bmp24, kWindow, nullptr, {}};
    corner.draw = [](Canvas& c) {
        QPainter& p = c.painter();
        draw_computer(p, QRectF(2, 6, 34, 34));
        draw_arrow(p, QPointF(38, 24), QPointF(62, 24), kAccent, 3);
        draw_page(p, QRectF(44, 4, 16, 14));
    };
    return {icon, logo, corner};
}

} // namespace

QVR_PICTURE_SET("uninstaller", make_uninstaller_pictures);

} // namespace qvr::pictures
