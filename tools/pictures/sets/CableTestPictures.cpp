// The cable test's pictures: one for each step of its wizard (the computer,
// the cable and the printer as the step's message speaks of them), the three
// frames of its testing animation, and its icon.

#include "tools/pictures/Palette.h"
#include "tools/pictures/PictureSet.h"
#include "tools/pictures/Shapes.h"

#include <functional>

namespace qvr::pictures {
namespace {

using namespace palette;

// The picture control of the wizard is 291 x 93 pixels; the bitmaps sit centred in it.
constexpr int kWidth = 280, kHeight = 86;

const QRectF kComputer(8, 10, 78, 68);
const QRectF kPrinter(196, 14, 76, 64);
const QPointF kComputerPort(86, 62), kPrinterPort(196, 62);

// What a step's scene shows beside the computer and the printer.
struct Scene {
    bool printer_on = true;
    bool cable = true;
    bool switchbox = false;
    std::function<void(QPainter&)> extra = {};
};

void draw_scene(Canvas& c, const Scene& s) {
    QPainter& p = c.painter();
    QLinearGradient sky(0, 0, 0, c.height());
    sky.setColorAt(0, QColor(232, 238, 248));
    sky.setColorAt(1, kWhite);
    p.fillRect(c.rect(), sky);
    draw_computer(p, kComputer);
    PrinterLook look;
    look.light = s.printer_on ? kGood : kShade;
    draw_printer(p, kPrinter, look);
    if (s.switchbox) {
        const QRectF box(122, 48, 36, 26);
        p.setPen(QPen(kInk, 1.5));
        p.setBrush(kBodyDark);
        p.drawRoundedRect(box, 3, 3);
        draw_text(p, box, "A B", 9, kInk, true);
        if (s.cable) {
            draw_cable(p, kComputerPort, QPointF(122, 62), 4);
            draw_cable(p, QPointF(158, 62), kPrinterPort, 4);
        }
    } else if (s.cable) {
        draw_cable(p, kComputerPort, kPrinterPort, 4);
    }
    if (s.extra)
        s.extra(p);
}

void label(QPainter& p, QPointF at, const char* text) {
    const QRectF round(at.x() - 9, at.y() - 9, 18, 18);
    p.setPen(QPen(kAccent, 1.5));
    p.setBrush(kWhite);
    p.drawEllipse(round);
    draw_text(p, round, text, 10, kAccent, true);
}

Picture step(const char* file, Scene scene) {
    Picture picture{file, kWidth, kHeight, Format::Bmp24, kWhite, nullptr, {}};
    picture.draw = [scene](Canvas& c) { draw_scene(c, scene); };
    return picture;
}

// A frame of the testing animation: bytes going out along the cable and
// coming back, at one of three places.
Picture testing_frame(const char* file, int frame) {
    return step(file, Scene{true, true, false, [frame](QPainter& p) {
                                for (int i = 0; i < 3; ++i) {
                                    const qreal out = 98 + ((frame + i * 3) % 9) * 10.5;
                                    p.setPen(Qt::NoPen);
                                    p.setBrush(kAccent);
                                    p.drawEllipse(QRectF(out, 40, 7, 7));
                                    p.setBrush(kOrange);
                                    p.drawEllipse(QRectF(288 - out - 7, 28, 7, 7));
                                }
                                draw_arrow(p, QPointF(100, 24), QPointF(180, 24), kShade, 1.5);
                            }});
}

std::vector<Picture> make_cable_test_pictures() {
    std::vector<Picture> set = {
        // Unplug cable-end (1) from the computer and (2) from the switchbox; (2) into the computer.
        step("unplug-switchbox.bmp", Scene{true, true, true, [](QPainter& p) {
                                               label(p, QPointF(96, 40), "1");
                                               label(p, QPointF(132, 36), "2");
                                               draw_arrow(p, QPointF(130, 22), QPointF(96, 22), kAccent, 2);
                                           }}),
        // Turn off the printer.
        step("printer-off.bmp", Scene{false, true, false, [](QPainter& p) {
                                          draw_text(p, QRectF(200, 0, 70, 14), "OFF", 11, kBad, true);
                                      }}),
        // Is there a switchbox between the computer and the printer?
        step("switchbox.bmp", Scene{true, true, true, [](QPainter& p) { draw_question(p, QRectF(128, 8, 24, 24)); }}),
        // No connection to the printer.
        step("no-connection.bmp", Scene{true, true, false, [](QPainter& p) {
                                            draw_cross(p, QRectF(128, 38, 26, 26));
                                        }}),
        // The photo printer cannot print.
        step("cannot-print.bmp", Scene{true, true, false, [](QPainter& p) {
                                           draw_page(p, QRectF(112, 10, 50, 64), PageLook{5, true, true});
                                           draw_cross(p, QRectF(124, 26, 28, 28));
                                       }}),
        // Turn the printer on, with the cable connected.
        step("printer-on.bmp", Scene{true, true, false, [](QPainter& p) {
                                         draw_text(p, QRectF(200, 0, 70, 14), "ON", 11, kGood, true);
                                     }}),
        // Looking for the printer.
        step("looking.bmp", Scene{true, true, false, [](QPainter& p) {
                                      draw_question(p, QRectF(126, 12, 28, 28));
                                      draw_clock(p, QRectF(130, 46, 22, 22));
                                  }}),
        // A compatible connection: done.
        step("connected.bmp", Scene{true, true, false, [](QPainter& p) { draw_check(p, QRectF(124, 20, 32, 32)); }}),
        // The cable that came in the box.
        step("box-cable.bmp", Scene{true, true, false, [](QPainter& p) {
                                        p.setPen(QPen(kInk, 1.5));
                                        p.setBrush(QColor(214, 180, 120));
                                        p.drawRect(QRectF(118, 10, 44, 30));
                                        draw_text(p, QRectF(118, 10, 44, 30), "IEEE 1284", 8, kInk, true);
                                    }}),
    };
    // The two ends of a good cable: (2) the computer's, (3) the printer's.
    Picture connectors{"connectors.bmp", kWidth, kHeight, Format::Bmp24, kWhite, nullptr, {}};
    connectors.draw = [](Canvas& c) {
        QPainter& p = c.painter();
        p.fillRect(c.rect(), kWhite);
        p.setPen(QPen(kInk, 1.5));
        p.setBrush(kBodyDark);
        QPolygonF top;
        top << QPointF(90, 10) << QPointF(190, 10) << QPointF(182, 34) << QPointF(98, 34);
        p.drawPolygon(top);
        p.setBrush(kInk);
        for (int i = 0; i < 13; ++i)
            p.drawEllipse(QRectF(98 + i * 6.4, 16, 3, 3));
        for (int i = 0; i < 12; ++i)
            p.drawEllipse(QRectF(101 + i * 6.4, 25, 3, 3));
        p.setBrush(kBodyDark);
        p.drawRect(QRectF(80, 50, 120, 26));
        p.setBrush(kPaper);
        p.drawRect(QRectF(92, 57, 96, 12));
        label(p, QPointF(60, 22), "2");
        label(p, QPointF(60, 63), "3");
    };
    set.push_back(connectors);
    set.push_back(testing_frame("testing-1.bmp", 0));
    set.push_back(testing_frame("testing-2.bmp", 1));
    set.push_back(testing_frame("testing-3.bmp", 2));

    Picture icon{"cable-test.ico", 32, 32, Format::Icon, Qt::transparent, nullptr, {}};
    icon.draw = [](Canvas& c) {
        QPainter& p = c.painter();
        draw_printer(p, QRectF(12, 6, 20, 18));
        draw_cable(p, QPointF(3, 28), QPointF(16, 22), 2.5);
        draw_check(p, QRectF(0, 0, 14, 14));
    };
    set.push_back(icon);
    return set;
}

} // namespace

QVR_PICTURE_SET("cable-test", make_cable_test_pictures);

} // namespace qvr::pictures
