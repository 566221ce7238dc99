/*
 * Sets up the Qt application that text drawing needs, unless one exists, and ties a painter to the
 * image it draws on.
 */
#include "tools/pictures/Canvas.h"

#include <QGuiApplication>

#include <cstdlib>

namespace qvr::pictures {
namespace {

// Static because QGuiApplication keeps references to argc and argv for its whole life.
int g_argc = 1;
char g_name[] = "qvrpictures";
char* g_argv[] = {g_name, nullptr};

QGuiApplication* make_application() {
    // A platform already chosen in the environment is kept.
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return new QGuiApplication(g_argc, g_argv);
}

void ensure_application() {
    if (!QGuiApplication::instance())
        (void)make_application(); // kept for the process: Qt may not end after main has
}

} // namespace

DrawingApplication::DrawingApplication() {
    if (!QGuiApplication::instance())
        m_app.reset(make_application());
}

DrawingApplication::~DrawingApplication() = default;

Canvas::Canvas(int width, int height, QColor background) : m_image(width, height, QImage::Format_RGB32) {
    ensure_application();
    m_image.fill(background);
    m_painter = std::make_unique<QPainter>(&m_image);
    m_painter->setRenderHint(QPainter::Antialiasing);
    m_painter->setRenderHint(QPainter::TextAntialiasing);
}

Canvas::~Canvas() = default;

QImage Canvas::take() {
    // The painter must end before its image is moved away; afterwards painter() would dereference
    // null.
    m_painter.reset();
    return std::move(m_image);
}

} // namespace qvr::pictures
