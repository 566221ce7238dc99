#pragma once
// The screen: Qt 6 Widgets showing this process's windows.
//
// A Screen lives on the user-interface thread (the one that makes the
// windows and pumps their messages) and shows every top-level window of the
// process as a Qt window, its controls as widgets placed from the model,
// and what windows paint (their GDI surfaces). It turns the person's clicks
// and keys into the platform's input messages (controls/Input.h); the model
// decides what they do, the screen shows the outcome.
//
// The thread's pumps and Qt's event loop share the thread: while a pump has
// nothing to do it sleeps in Qt's loop, and a waker thread blocked on the
// queue's futex wakes that loop when a message comes, so an idle program
// uses no processor.
//
// With the screen open, message boxes are real dialogs (MessageBox.h's
// responder) and MessageBeep is the screen's beep. Without a display, or
// without Qt's platform plugin, open() gives nothing and the model runs
// headless as before. Tests use QT_QPA_PLATFORM=offscreen.

#include "platform/user/Types.h"

#include <filesystem>
#include <memory>

class QWidget;

namespace qvr::screen {

class Screen {
public:
    // The screen on the calling thread; null when there is no display or no
    // platform plugin for Qt. One per process.
    static std::unique_ptr<Screen> open();
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Brings every widget up to date with the model now (the screen does it
    // by itself when the thread next sleeps).
    void sync();

    // What a person sees of a top-level window's client area, saved as PNG.
    bool save_png(HWND window, const std::filesystem::path& path);

    // The widget showing a window (its client area for a top-level one);
    // null when none. For tests that give Qt input to a control.
    QWidget* widget_of(HWND window);

    // Lets Qt deliver what is pending (synthetic input of tests).
    void process_events();

    class Impl;

private:
    explicit Screen(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace qvr::screen
