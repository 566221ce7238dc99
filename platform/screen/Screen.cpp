/*
 * Opens Qt on the calling thread, keeps a tree of widgets in step with the model's windows, and
 * turns Qt's input events into posted window messages. News from the model reaches Impl as a
 * WindowObserver and queues a sync, which walks the window tree, makes or updates widgets through
 * ensure() and drops those whose windows are gone. Input runs the other way: the event filter
 * posts messages and swallows the events, so a click shows its effect once the model has handled
 * it and a sync follows. open() installs the hooks into the model, and the destructor takes them
 * off before the objects behind them die.
 */
#include "platform/screen/Screen.h"

#include "platform/controls/Controls.h"
#include "platform/controls/Input.h"
#include "platform/gdi/Surface.h"
#include "platform/machine/Machine.h"
#include "platform/screen/MessageBoxes.h"
#include "platform/screen/Waker.h"
#include "platform/screen/Widgets.h"
#include "platform/user/Message.h"
#include "platform/user/MessageBox.h"
#include "platform/user/Window.h"
#include "platform/user/WindowState.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QMouseEvent>
#include <QPixmap>
#include <QTabBar>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace qvr::screen {

namespace {

// Whether Qt can show anything here: a platform plugin named by
// QT_QPA_PLATFORM that exists, or a display to connect to. Qt ends the
// process when it finds neither, so this looks first.
bool platform_available() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::filesystem::path plugins =
        QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms";
    if (platform && *platform) {
        const std::string name = std::string(platform).substr(0, std::string(platform).find(':'));
        return std::filesystem::exists(plugins / ("libq" + name + ".so"));
    }
    const bool x11 = std::getenv("DISPLAY") && std::filesystem::exists(plugins / "libqxcb.so");
    const bool wayland = std::getenv("WAYLAND_DISPLAY") && std::filesystem::exists(plugins / "libqwayland-generic.so");
    return x11 || wayland;
}

// Gives 0 for a key with no entry, which makes eventFilter() fall back to the typed text. Letters
// and digits are moved by their offset: Key_C is 2 after Key_A, so 'A' + 2 gives 'C'.
WPARAM virtual_key(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<WPARAM>('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<WPARAM>('0' + (key - Qt::Key_0));
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_End: return VK_END;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_F4: return VK_F4;
    default: return 0;
    }
}

LPARAM point_param(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

// The process's screen, for the pictures other processes ask for.
Screen* g_screen = nullptr;

bool save_requested_picture(HWND hwnd, unsigned number) {
    if (!g_screen)
        return false;
    const std::filesystem::path folder = machine::root() / "screen";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return g_screen->save_png(user::top_level_of(hwnd), folder / ("window-" + std::to_string(number) + ".png"));
}

} // namespace

class Screen::Impl final : public QObject, public user::WindowObserver {
public:
    Impl() : m_sleeper(QAbstractEventDispatcher::instance()) {}

    std::unique_ptr<QApplication> app;
    QtSleeper m_sleeper;
    struct Entry {
        QWidget* widget = nullptr;
        Kind kind = Kind::Model;
    };
    std::map<HWND, Entry> widgets;
    std::atomic<bool> sync_queued{false};

    // ------------------------------------------------------------ the model's news
    void schedule() {
        // exchange() gives the old value, so only the first news since the last sync queues one: a
        // dialog creating ten controls in one go costs a single pass.
        if (sync_queued.exchange(true))
            return;
        // Queued, so the widgets are touched from Qt's loop on this object's thread and not in the
        // middle of the model's own change.
        QMetaObject::invokeMethod(this, [this] { sync(); }, Qt::QueuedConnection);
    }
    void window_created(HWND) override { schedule(); }
    void window_destroyed(HWND) override { schedule(); }
    void window_shown(HWND) override { schedule(); }
    void window_moved(HWND) override { schedule(); }
    void window_changed(HWND) override { schedule(); }
    void window_focused(HWND) override { schedule(); }
    void window_activated(HWND hwnd) override {
        schedule();
        // Runs after the sync queued above, so a window just created has its widget by then. The
        // handle is looked up late because the window may be gone.
        QMetaObject::invokeMethod(this, [this, hwnd] {
            auto it = widgets.find(hwnd);
            if (it != widgets.end() && it->second.widget->isVisible()) {
                it->second.widget->raise();
                it->second.widget->activateWindow();
            }
        }, Qt::QueuedConnection);
    }
    void window_flashed(HWND hwnd) override {
        QMetaObject::invokeMethod(this, [this, hwnd] {
            auto it = widgets.find(hwnd);
            if (it != widgets.end())
                QApplication::alert(it->second.widget);
        }, Qt::QueuedConnection);
    }

    // ------------------------------------------------------------ widgets from the model
    QWidget* ensure(HWND hwnd, QWidget* parent) {
        const Kind kind = kind_of(hwnd);
        auto it = widgets.find(hwnd);
        if (it != widgets.end() && it->second.kind != kind) {
            delete it->second.widget;
            widgets.erase(it);
            it = widgets.end();
        }
        if (it == widgets.end()) {
            QWidget* w = make_widget(hwnd, kind, parent);
            w->installEventFilter(this);
            if (kind == Kind::Top)
                w->setFocusPolicy(Qt::StrongFocus);
            it = widgets.emplace(hwnd, Entry{w, kind}).first;
        }
        // Parent before children: a child's widget is made inside the parent's, and sync_colors()
        // starts from the parent's palette, which must be up to date.
        sync_widget(it->second.widget, hwnd, kind);
        for (HWND child : user::children_of(hwnd))
            ensure(child, it->second.widget);
        return it->second.widget;
    }

    void sync() {
        // Cleared before the work, so news that comes during the pass queues another one and isn't
        // lost.
        sync_queued = false;
        for (HWND top : user::top_level_windows_of_process())
            ensure(top, nullptr);
        // Widgets of windows that are gone; children go with their parents.
        std::vector<QWidget*> gone;
        for (const auto& [h, e] : widgets)
            if (!IsWindow(h))
                gone.push_back(e.widget);
        for (QWidget* w : gone) {
            // Gone already with a parent that went before it.
            if (std::none_of(widgets.begin(), widgets.end(), [&](const auto& kv) { return kv.second.widget == w; }))
                continue;
            // Deleting a widget deletes the widgets inside it, so their entries leave the map
            // first, while isAncestorOf() can still follow living pointers. When a dialog with
            // three controls is handled first, four entries go here and the controls' own turns
            // are skipped above.
            for (auto it = widgets.begin(); it != widgets.end();)
                it = it->second.widget == w || w->isAncestorOf(it->second.widget) ? widgets.erase(it) : std::next(it);
            delete w;
        }
        // Takes off the cursor the last pass put on before adding one, so these passes never pile
        // cursors up on Qt's stack. With none there, the call does nothing.
        QApplication::restoreOverrideCursor();
        if (gdi::wait_cursor_shown())
            QApplication::setOverrideCursor(Qt::WaitCursor);
    }

    HWND hwnd_of(QObject* o) const {
        for (const auto& [h, e] : widgets)
            if (e.widget == o)
                return h;
        return 0;
    }

    // ------------------------------------------------------------ the person's input
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            const HWND h = hwnd_of(watched);
            if (!h)
                return false;
            auto* m = static_cast<QMouseEvent*>(event);
            QPoint p = m->position().toPoint();
            // A child's widget covers the whole window, frame included, while mouse messages count
            // from the client area: with a frame of 2, a click at (10, 10) is posted as (8, 8). A
            // top-level widget is the client area already.
            if (user::window_style(h) & WS_CHILD) {
                const auto f = user::frame_metrics(user::window_style(h), user::window_ex_style(h));
                p -= QPoint(f.left, f.top);
            }
            if (auto* tabs = qobject_cast<QTabBar*>(watched)) {
                // The tab Qt shows there, at the model's place for it.
                const int index = tabs->tabAt(m->position().toPoint());
                // Qt's tabs need not be as wide as the model's, so the click moves to the middle
                // of the model's own rectangle: 60 to 120 across gives x = 90.
                const RECT r = controls::tab_rect(h, index);
                p = QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            }
            if (!controls::input::accepts_input(h))
                return true;
            if (m->button() == Qt::LeftButton) {
                if (event->type() == QEvent::MouseButtonRelease)
                    PostMessage(h, WM_LBUTTONUP, 0, point_param(p.x(), p.y()));
                else
                    PostMessage(h, WM_LBUTTONDOWN, 1, point_param(p.x(), p.y()));
            } else if (m->button() == Qt::RightButton && event->type() == QEvent::MouseButtonRelease) {
                // WM_CONTEXTMENU carries screen coordinates, WM_RBUTTONUP client ones.
                const QPoint g = m->globalPosition().toPoint();
                PostMessage(h, WM_RBUTTONUP, 0, point_param(p.x(), p.y()));
                PostMessage(h, WM_CONTEXTMENU, h, point_param(g.x(), g.y()));
            }
            return true;
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* k = static_cast<QKeyEvent*>(event);
            // The model's focus decides where a key goes. The window of the widget that received
            // it serves only when nothing has the focus.
            HWND focus = GetFocus();
            if (!focus)
                focus = hwnd_of(watched);
            if (!focus || !controls::input::accepts_input(focus))
                return true;
            const bool down = event->type() == QEvent::KeyPress;
            const WPARAM vk = virtual_key(k->key());
            // A mapped key posts its press and its release. Shift+Tab reaches Qt as Backtab, so
            // Shift is posted around Tab: Shift down, Tab down, Tab up, Shift up. An unmapped key
            // posts only the characters of its press, from 0x20 to 0xFF: é (0xE9) goes through, €
            // (0x20AC) is dropped.
            if (vk) {
                if (k->key() == Qt::Key_Backtab && down)
                    PostMessage(focus, WM_KEYDOWN, VK_SHIFT, 1);
                PostMessage(focus, down ? WM_KEYDOWN : WM_KEYUP, vk, 1);
                if (k->key() == Qt::Key_Backtab && !down)
                    PostMessage(focus, WM_KEYUP, VK_SHIFT, 1);
            } else if (down) {
                // Characters without a key of their own arrive as typed.
                for (QChar c : k->text())
                    if (c.unicode() >= 0x20 && c.unicode() < 0x100)
                        PostMessage(focus, WM_CHAR, c.unicode(), 1);
            }
            return true;
        }
        case QEvent::Wheel:
        case QEvent::ContextMenu: return true;
        default: return false;
        }
    }
};

Screen::Screen(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

std::unique_ptr<Screen> Screen::open() {
    if (QCoreApplication::instance() || !platform_available())
        return nullptr;
    // QApplication refers to argc and argv for as long as it lives, so they are static.
    static int argc = 1;
    static char name[] = "qvr";
    static char* argv[] = {name, nullptr};
    auto app = std::make_unique<QApplication>(argc, argv);
    app->setQuitOnLastWindowClosed(false);
    auto impl = std::make_unique<Impl>();
    impl->app = std::move(app);
    user::set_thread_sleeper(&impl->m_sleeper);
    user::set_window_observer(impl.get());
    QObject::connect(impl->app.get(), &QGuiApplication::applicationStateChanged, impl.get(),
                     [](Qt::ApplicationState s) { user::set_application_active(s == Qt::ApplicationActive); });
    controls::set_beep_sink([](UINT) { QApplication::beep(); });
    user::set_message_box_responder(std::shared_ptr<user::MessageBoxResponder>(make_message_boxes()));
    auto screen = std::unique_ptr<Screen>(new Screen(std::move(impl)));
    screen->sync();
    g_screen = screen.get();
    user::set_picture_saver(save_requested_picture);
    return screen;
}

Screen::~Screen() {
    // The hooks go first, so the model can't call into objects that are being torn down.
    user::set_picture_saver(nullptr);
    g_screen = nullptr;
    user::set_message_box_responder(nullptr);
    controls::set_beep_sink(nullptr);
    user::set_window_observer(nullptr);
    user::set_thread_sleeper(nullptr);
    // Widgets inside a top-level one die with it, so only these are deleted. The map then holds
    // dead pointers and is cleared without following them.
    for (auto& [h, e] : m_impl->widgets)
        if (e.kind == Kind::Top)
            delete e.widget;
    m_impl->widgets.clear();
    // The application has to outlive Impl: the sleeper's thread may call the event dispatcher
    // until the sleeper's destructor, run by the reset below, has joined it.
    auto app = std::move(m_impl->app);
    m_impl.reset();
    app.reset();
}

void Screen::sync() { m_impl->sync(); }

bool Screen::save_png(HWND window, const std::filesystem::path& path) {
    // Doesn't wait for a queued pass, so a window made a moment ago has its widget here.
    sync();
    QWidget* w = widget_of(window);
    if (!w)
        return false;
    QApplication::processEvents();
    return w->grab().save(QString::fromStdString(path.string()), "PNG");
}

QWidget* Screen::widget_of(HWND window) {
    auto it = m_impl->widgets.find(window);
    return it == m_impl->widgets.end() ? nullptr : it->second.widget;
}

void Screen::process_events() { QApplication::processEvents(); }

} // namespace qvr::screen
