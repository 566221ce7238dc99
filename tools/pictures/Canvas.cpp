#include "tools/pictures/Canvas.h"

#include <QGuiApplication>

#include <cstdlib>

namespace qvr::pictures {
namespace {

void ensure_application() {
    if (QGuiApplication::instance())
        return;
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static int argc = 1;
    static char name[] = "qvrpictures";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv); // lives as long as the process
    (void)app;
}

} // namespace

Canvas::Canvas(int width, int height, QColor background) : m_image(width, height, QImage::Format_RGB32) {
    ensure_application();
    m_image.fill(background);
    m_painter = std::make_unique<QPainter>(&m_image);
    m_painter->setRenderHint(QPainter::Antialiasing);
    m_painter->setRenderHint(QPainter::TextAntialiasing);
}

Canvas::~Canvas() = default;

QImage Canvas::take() {
    m_painter.reset();
    return std::move(m_image);
}

} // namespace qvr::pictures
