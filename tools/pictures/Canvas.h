// A picture being drawn: a Qt image with a painter on it, antialiased, in the
// project's palette and font. Qt needs a GUI application object for fonts: a
// program that draws holds a DrawingApplication while it draws (it must end
// before the program's statics do, so it lives in main); a canvas made without
// one makes one that is kept for the process.

#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>

#include <memory>

class QGuiApplication;

namespace qvr::pictures {

// The Qt application of the offscreen platform, its messages silenced.
class DrawingApplication {
public:
    DrawingApplication();
    ~DrawingApplication();
    DrawingApplication(const DrawingApplication&) = delete;
    DrawingApplication& operator=(const DrawingApplication&) = delete;

private:
    std::unique_ptr<QGuiApplication> m_app;
};

class Canvas {
public:
    Canvas(int width, int height, QColor background);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    QPainter& painter() { return *m_painter; }
    QRect rect() const { return m_image.rect(); }
    int width() const { return m_image.width(); }
    int height() const { return m_image.height(); }

    // Ends the painting and hands the picture over; the canvas is spent.
    QImage take();

private:
    QImage m_image;
    std::unique_ptr<QPainter> m_painter;
};

} // namespace qvr::pictures
