#pragma once
// The widgets that show the model's windows: one per window, of the kind
// its class and style call for, brought up to date from the model by sync.

#include "platform/user/Types.h"

#include <QWidget>

#include <functional>

namespace qvr::screen {

enum class Kind { Top, Model, Push, Check, Radio, Group, Label, Frame, Edit, Combo, Slider, Progress, Tabs };

Kind kind_of(HWND hwnd);

// Shows a window's own surface (what it painted), and the up-down's arrows;
// the client area of a top-level window is one as well.
class ModelWidget : public QWidget {
public:
    ModelWidget(HWND hwnd, QWidget* parent);
    HWND hwnd() const { return m_hwnd; }

protected:
    void paintEvent(QPaintEvent*) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    HWND m_hwnd;
};

// Makes the widget of a window (parent: its parent's widget, null for a
// top-level one).
QWidget* make_widget(HWND hwnd, Kind kind, QWidget* parent);

// Brings the widget's geometry, visibility, text, state and font up to date.
void sync_widget(QWidget* widget, HWND hwnd, Kind kind);

} // namespace qvr::screen
