/*
 * Builds the Qt widget that stands for a model window and copies the window's state into it.
 * kind_of() sorts a window by style and class, make_widget() builds the matching widget with what
 * stays fixed, and sync_widget() reads the rest from the model again on each pass, so the model's
 * state wins over the widget's. A window with no Qt counterpart becomes a ModelWidget, which draws
 * the surface the program painted. What the person does to these widgets goes back as requests to
 * the model: a closed or minimised window, or a choice in an open combo list.
 */
#include "platform/screen/Widgets.h"

#include "platform/controls/Controls.h"
#include "platform/controls/Input.h"
#include "platform/gdi/Surface.h"
#include "platform/user/Message.h"
#include "platform/user/Window.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QTabBar>

#include <strings.h>

namespace qvr::screen {
namespace {

// The property of a tab row naming the frame of its pages.
constexpr const char* kPaneProperty = "qvr-pane";

// GetClassName() returns the length it wrote, which sizes the string. On failure that is 0, and
// the empty name matches no class in kind_of(), which leaves Kind::Model for a child window.
std::string class_of(HWND h) {
    char name[64];
    return std::string(name, GetClassName(h, name, sizeof name));
}

std::string text_of(HWND h) { return user::window_text(h); }

// A model surface as Qt's image, opaque.
QImage image_of(const gdi::Surface& s) {
    // RGB32 wants the top byte full, so 0x00FF0000 is stored as 0xFFFF0000.
    QImage image(s.width, s.height, QImage::Format_RGB32);
    for (int y = 0; y < s.height; ++y) {
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < s.width; ++x)
            line[x] = 0xFF000000u | s.at(x, y);
    }
    return image;
}

// A label shows "&" mnemonics without the ampersand.
QString without_mnemonics(const std::string& s) {
    // "&File" gives "File", "R&&D" gives "R&D", and an "&" at the very end stays, having nothing
    // to mark.
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&' && i + 1 < s.size()) {
            ++i;
        }
        out.push_back(s[i]);
    }
    return QString::fromLatin1(out.c_str());
}

// Windows without a font of their own, and the smallest size shown.
constexpr int kDefaultFontPixels = 11;
constexpr int kSmallestFontPixels = 6;

QFont font_of_window(HWND h) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(kDefaultFontPixels);
    const auto handle = reinterpret_cast<HFONT>(static_cast<uintptr_t>(SendMessage(h, WM_GETFONT, 0, 0)));
    // The sign of lfHeight only says how the height is measured, so the size drops it: -13 gives
    // 13 pixels, while -4 is lifted to 6. The defaults stand when no font is found.
    if (auto lf = gdi::font_of(handle)) {
        f.setPixelSize(std::max(kSmallestFontPixels, std::abs(static_cast<int>(lf->lfHeight))));
        f.setBold(lf->lfWeight >= FW_BOLD);
        f.setItalic(lf->lfItalic);
    }
    return f;
}

QRect child_rect(HWND h) {
    // GetWindowRect() gives screen coordinates, but a Qt child is placed within its parent: with
    // the parent's client area at (100, 100), a window from (110, 130) to (185, 153) gives
    // position (10, 30) and a size of 75 by 23.
    RECT r;
    GetWindowRect(h, &r);
    POINT tl{r.left, r.top};
    ScreenToClient(GetParent(h), &tl);
    return QRect(tl.x, tl.y, r.right - r.left, r.bottom - r.top);
}

template <typename W> void set_checked(W* w, bool on) {
    if (w->isChecked() != on)
        w->setChecked(on);
}

} // namespace

namespace {

// A static whose procedure is no longer its class's (a program's picture
// control) paints itself: the screen shows what it paints.
bool paints_itself(HWND hwnd, const std::string& class_name) {
    WNDCLASS wc{};
    if (!GetClassInfo(nullptr, class_name.c_str(), &wc))
        return false;
    return reinterpret_cast<WNDPROC>(GetWindowLongPtr(hwnd, GWLP_WNDPROC)) != wc.lpfnWndProc;
}

} // namespace

Kind kind_of(HWND hwnd) {
    const DWORD style = user::window_style(hwnd);
    if (!(style & WS_CHILD))
        return Kind::Top;
    const std::string c = class_of(hwnd);
    auto is = [&](const char* name) { return ::strcasecmp(c.c_str(), name) == 0; };
    if (is(WC_BUTTON)) {
        switch (style & BS_TYPEMASK) {
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE: return Kind::Check;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: return Kind::Radio;
        case BS_GROUPBOX: return Kind::Group;
        default: return Kind::Push;
        }
    }
    if (is(WC_STATIC)) {
        // Goes before the style, since a replaced procedure may draw anything, whatever type the
        // static has.
        if (paints_itself(hwnd, c))
            return Kind::Model;
        switch (style & SS_TYPEMASK) {
        case SS_BITMAP:
        case SS_ICON: return Kind::Model;
        case SS_BLACKRECT:
        case SS_GRAYRECT:
        case SS_WHITERECT:
        case SS_BLACKFRAME:
        case SS_GRAYFRAME:
        case SS_WHITEFRAME:
        case SS_ETCHEDHORZ:
        case SS_ETCHEDVERT:
        case SS_ETCHEDFRAME: return Kind::Frame;
        default: return Kind::Label;
        }
    }
    if (is(WC_EDIT))
        return Kind::Edit;
    if (is(WC_COMBOBOX))
        return Kind::Combo;
    if (is(TRACKBAR_CLASS))
        return Kind::Slider;
    if (is(PROGRESS_CLASS))
        return Kind::Progress;
    if (is(WC_TABCONTROL))
        return Kind::Tabs;
    return Kind::Model;  // up-downs, dialog pages and the program's own windows
}

ModelWidget::ModelWidget(HWND hwnd, QWidget* parent) : QWidget(parent), m_hwnd(hwnd) {}

void ModelWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const std::string c = class_of(m_hwnd);
    if (::strcasecmp(c.c_str(), UPDOWN_CLASS) == 0) {
        // Two arrow buttons, one over the other.
        QStyleOption o;
        o.initFrom(this);
        // An odd height gives its spare pixel to the lower button: 23 makes 11 and 12.
        const int h = height() / 2;
        for (int i = 0; i < 2; ++i) {
            o.rect = QRect(0, i * h, width(), i ? height() - h : h);
            style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &o, &p, this);
            style()->drawPrimitive(i ? QStyle::PE_IndicatorArrowDown : QStyle::PE_IndicatorArrowUp, &o, &p, this);
        }
        return;
    }
    if (!gdi::window_painted(m_hwnd))
        return;
    auto s = gdi::window_surface(m_hwnd);
    if (!s || s->width == 0 || s->height == 0)
        return;
    const QImage image = image_of(*s);
    // The surface is the client area, inside the window's frame.
    const auto f = user::frame_metrics(user::window_style(m_hwnd), user::window_ex_style(m_hwnd));
    // A top-level widget is just the client area, so the image starts at its corner. A child's
    // widget spans the frame too, and the image moves in by the frame's width.
    const bool top = !(user::window_style(m_hwnd) & WS_CHILD);
    p.drawImage(top ? 0 : f.left, top ? 0 : f.top, image);
    if (!top && (f.left || f.top)) {
        p.setPen(palette().color(QPalette::Dark));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void ModelWidget::closeEvent(QCloseEvent* event) {
    // The close box is the model's WM_SYSCOMMAND; the window goes when the
    // program destroys it.
    event->ignore();
    controls::input::close_box(m_hwnd);
}

void ModelWidget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange && isWindow()) {
        // sync_visibility() also changes the window state, which lands here. IsIconic() then
        // agrees already and nothing is posted, so only the person's own minimising or restoring
        // becomes a message, and the two sides don't drive each other in a loop.
        const bool minimised = windowState() & Qt::WindowMinimized;
        if (minimised && !IsIconic(m_hwnd))
            PostMessage(m_hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        else if (!minimised && IsIconic(m_hwnd))
            PostMessage(m_hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    }
    QWidget::changeEvent(event);
}

// A parent owns its widget; a top-level one has no parent and is deleted by the screen. What can
// change later is left to sync_widget().
QWidget* make_widget(HWND hwnd, Kind kind, QWidget* parent) {
    QWidget* w = nullptr;
    switch (kind) {
    case Kind::Top:
    case Kind::Model: w = new ModelWidget(hwnd, parent); break;
    case Kind::Push: w = new QPushButton(parent); break;
    case Kind::Check: w = new QCheckBox(parent); break;
    case Kind::Radio: {
        auto* r = new QRadioButton(parent);
        r->setAutoExclusive(false);  // the model keeps the group
        w = r;
        break;
    }
    case Kind::Group: {
        // The label stands in the frame's top line, as on the original.
        auto* g = new QGroupBox(parent);
        g->setStyleSheet(QStringLiteral("QGroupBox { border: 1px solid palette(mid); margin-top: 6px; }"
                                        "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 2px; }"));
        w = g;
        break;
    }
    case Kind::Label: {
        auto* l = new QLabel(parent);
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        w = l;
        break;
    }
    case Kind::Frame: {
        auto* f = new QFrame(parent);
        f->setFrameStyle(QFrame::Box | QFrame::Sunken);
        w = f;
        break;
    }
    case Kind::Edit: w = new QLineEdit(parent); break;
    case Kind::Combo: {
        auto* c = new QComboBox(parent);
        // A choice in the open list is the person's input to the model.
        QObject::connect(c, &QComboBox::activated, c, [hwnd](int index) {
            // The signal comes from the person's choice, not from setCurrentIndex() in
            // sync_combo(), so the model's own selection isn't sent back to it.
            PostMessage(hwnd, controls::input::kChooseItem, static_cast<WPARAM>(index), 0);
        });
        w = c;
        break;
    }
    case Kind::Slider: w = new QSlider(Qt::Horizontal, parent); break;
    case Kind::Progress: {
        auto* p = new QProgressBar(parent);
        p->setTextVisible(false);
        w = p;
        break;
    }
    case Kind::Tabs: {
        auto* t = new QTabBar(parent);
        t->setDrawBase(true);
        t->setExpanding(false);
        // The pane under the tabs frames the pages; it lies beneath them
        // and goes with the tabs.
        auto* pane = new QFrame(parent);
        pane->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
        pane->lower();
        QObject::connect(t, &QObject::destroyed, pane, &QObject::deleteLater);
        // The pane is a sibling of the tabs, not a child, and has no entry in the screen's map.
        // This property is how sync_tabs() finds it.
        t->setProperty(kPaneProperty, QVariant::fromValue(static_cast<QObject*>(pane)));
        w = t;
        break;
    }
    }
    // Keys go to the top-level widget, whose event filter passes them to the model's focus window.
    // A control taking Qt's focus could show one the model doesn't have.
    if (kind != Kind::Top)
        w->setFocusPolicy(Qt::NoFocus);
    return w;
}

namespace {

// A combo box's own height: the template's height is its open list's.
constexpr int kComboBoxHeight = 22;

void sync_geometry(QWidget* w, HWND hwnd, Kind kind, const std::string& text) {
    if (kind != Kind::Top) {
        w->setGeometry(child_rect(hwnd));
        return;
    }
    RECT r, c;
    GetWindowRect(hwnd, &r);
    GetClientRect(hwnd, &c);
    w->setWindowTitle(QString::fromLatin1(text.c_str()));
    // The size is fixed, so the person can't drag the window to one the model doesn't know. move()
    // places the outer frame's corner, which is what the window rectangle holds.
    w->setFixedSize(c.right, c.bottom);
    w->move(r.left, r.top);
}

// The window's small icon (else its big one) on its title and taskbar
// button, taken again only when WM_SETICON changed it.
void sync_icon(QWidget* w, HWND hwnd) {
    uint32_t icon = user::window_icon(hwnd, ICON_SMALL);
    if (!icon)
        icon = user::window_icon(hwnd, ICON_BIG);
    if (w->property("qvrIcon").toUInt() == icon)
        return;
    // The handle is noted before the picture is looked at, so an unusable icon isn't fetched again
    // on each pass.
    w->setProperty("qvrIcon", icon);
    const auto picture = gdi::icon_surface(reinterpret_cast<HICON>(static_cast<uintptr_t>(icon)));
    if (!picture || picture->width == 0 || picture->height == 0) {
        w->setWindowIcon(QIcon());
        return;
    }
    w->setWindowIcon(QIcon(QPixmap::fromImage(image_of(*picture))));
}

// The widget's height changed to `height`, at the window's place and width.
void set_height(QWidget* w, HWND hwnd, int height) {
    RECT r;
    GetWindowRect(hwnd, &r);
    w->setGeometry(QRect(child_rect(hwnd).topLeft(), QSize(r.right - r.left, height)));
}

void sync_push(QPushButton* b, HWND hwnd, DWORD style, const std::string& text) {
    b->setText(QString::fromLatin1(text.c_str()));
    b->setDefault((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
    // The event filter swallows mouse clicks, so Qt doesn't press the button itself; the pushed
    // look comes from the model.
    b->setDown(controls::button_pushed(hwnd));
}

void sync_check(QAbstractButton* b, HWND hwnd, const std::string& text) {
    b->setText(QString::fromLatin1(text.c_str()));
    set_checked(b, SendMessage(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED);
    b->setDown(controls::button_pushed(hwnd));
}

void sync_label(QLabel* l, DWORD style, const std::string& text) {
    l->setText(without_mnemonics(text));
    const DWORD align = style & SS_TYPEMASK;
    const Qt::Alignment across = align == SS_CENTER  ? Qt::AlignHCenter
                                 : align == SS_RIGHT ? Qt::AlignRight
                                                     : Qt::AlignLeft;
    l->setAlignment(across | ((style & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop));
    l->setFrameStyle((style & SS_SUNKEN) ? (QFrame::Panel | QFrame::Sunken) : QFrame::NoFrame);
}

void sync_edit(QLineEdit* e, HWND hwnd, DWORD style, const std::string& text) {
    const QString t = QString::fromLatin1(text.c_str());
    // setText() moves the cursor and drops the selection, so it runs only on a real change.
    if (e->text() != t)
        e->setText(t);
    e->setReadOnly(style & ES_READONLY);
    e->setEchoMode((style & ES_PASSWORD) ? QLineEdit::Password : QLineEdit::Normal);
    const auto sel = controls::edit_selection(hwnd);
    // The selection may run backwards: start 7 and end 3 become position 3, length 4. An empty one
    // is just a cursor.
    if (sel.start != sel.end)
        e->setSelection(std::min(sel.start, sel.end), std::abs(sel.end - sel.start));
    else
        e->setCursorPosition(sel.end);
}

void sync_combo(QComboBox* c, HWND hwnd) {
    const auto items = controls::combo_items(hwnd);
    QStringList list;
    for (const auto& t : items.texts)
        list << QString::fromLatin1(t.c_str());
    QStringList now;
    for (int i = 0; i < c->count(); ++i)
        now << c->itemText(i);
    c->blockSignals(true);
    // Refilled only when the texts differ, so an open list isn't emptied while the person is
    // choosing.
    if (now != list) {
        c->clear();
        c->addItems(list);
    }
    c->setCurrentIndex(items.selected);
    c->blockSignals(false);
    // The smaller of the two: a window 100 high is shown as 22, one of 18 stays 18.
    set_height(c, hwnd, std::min(kComboBoxHeight, child_rect(hwnd).height()));
    if (items.dropped && !c->view()->isVisible())
        c->showPopup();
    else if (!items.dropped && c->view()->isVisible())
        c->hidePopup();
}

void sync_slider(QSlider* s, HWND hwnd, DWORD style) {
    const auto r = controls::trackbar_state(hwnd);
    s->blockSignals(true);
    s->setOrientation((style & TBS_VERT) ? Qt::Vertical : Qt::Horizontal);
    // Range before position: Qt cuts a value to the range it has, so in going from 0..100 to
    // 0..500 with position 300, the other order would stop at 100.
    s->setRange(r.min, r.max);
    s->setValue(r.pos);
    s->setTickPosition((style & TBS_NOTICKS) ? QSlider::NoTicks : QSlider::TicksBelow);
    const int ticks = controls::trackbar_tick_count(hwnd);
    // The ticks include both ends, so 11 of them over 0 to 100 leave 10 steps of 10. With two or
    // fewer the interval is the whole range. It is at least 1, because Qt takes 0 as leave to
    // choose an interval itself.
    s->setTickInterval(ticks > 2 ? std::max(1, (r.max - r.min) / (ticks - 1)) : std::max(1, r.max - r.min));
    s->blockSignals(false);
}

void sync_progress(QProgressBar* p, HWND hwnd) {
    const auto r = controls::progress_state(hwnd);
    // QProgressBar ignores a value outside its range, so the range has to come first.
    p->setRange(r.min, r.max);
    p->setValue(r.pos);
}

void sync_tabs(QTabBar* t, HWND hwnd) {
    const auto items = controls::tab_items(hwnd);
    t->blockSignals(true);
    // Tabs are reused in place: with five shown and three wanted, the last two go and the others
    // get their texts set again; with two shown, one is added.
    while (t->count() > static_cast<int>(items.texts.size()))
        t->removeTab(t->count() - 1);
    for (size_t i = 0; i < items.texts.size(); ++i) {
        const QString s = QString::fromLatin1(items.texts[i].c_str());
        if (static_cast<int>(i) < t->count())
            t->setTabText(static_cast<int>(i), s);
        else
            t->addTab(s);
    }
    if (items.selected >= 0)
        t->setCurrentIndex(items.selected);
    t->blockSignals(false);
    // The model's tab row, so a click on a tab is where the model has it.
    set_height(t, hwnd, controls::kTabRowHeight);
    if (auto* pane = qobject_cast<QWidget*>(t->property(kPaneProperty).value<QObject*>())) {
        const QRect all = child_rect(hwnd);
        // The pane starts on the tab row's last line of pixels, so no gap opens between them. It
        // is shown and hidden here because, as a sibling, it doesn't follow the tabs.
        pane->setGeometry(all.adjusted(0, controls::kTabRowHeight - 1, 0, 0));
        pane->setVisible(IsWindowVisible(hwnd));
    }
}

bool takes_colors(Kind kind) {
    return kind == Kind::Label || kind == Kind::Check || kind == Kind::Radio || kind == Kind::Group ||
           kind == Kind::Edit || kind == Kind::Push;
}

// The colours the dialog gave the control (WM_CTLCOLOR*).
void sync_colors(QWidget* w, HWND hwnd) {
    // Starts from the parent's palette on each pass, so a colour the dialog no longer gives falls
    // back to the parent's.
    QPalette palette = w->parentWidget() ? w->parentWidget()->palette() : QPalette();
    if (auto c = controls::control_colors(hwnd)) {
        const QColor text(GetRValue(c->text), GetGValue(c->text), GetBValue(c->text));
        const QColor back(GetRValue(c->background), GetGValue(c->background), GetBValue(c->background));
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(role, text);
        // A transparent control takes only the text colour. Its background roles stay the parent's
        // and nothing is filled, so what lies beneath shows.
        if (!c->transparent)
            for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
                palette.setColor(role, back);
        w->setAutoFillBackground(!c->transparent);
    } else {
        w->setAutoFillBackground(false);
    }
    w->setPalette(palette);
}

void sync_visibility(QWidget* w, HWND hwnd, Kind kind) {
    if (kind != Kind::Top) {
        w->setVisible(IsWindowVisible(hwnd));
        return;
    }
    // Hidden wins over minimised. showNormal() runs only for a widget that is hidden or minimised,
    // so a window already on screen isn't shown again on each pass.
    if (!IsWindowVisible(hwnd))
        w->hide();
    else if (IsIconic(hwnd))
        w->showMinimized();
    else if (!w->isVisible() || w->isMinimized())
        w->showNormal();
}

} // namespace

void sync_widget(QWidget* w, HWND hwnd, Kind kind) {
    const std::string text = text_of(hwnd);
    const DWORD style = user::window_style(hwnd);
    w->setFont(font_of_window(hwnd));
    w->setEnabled(IsWindowEnabled(hwnd));
    // Comes before the switch, because sync_combo() and sync_tabs() then replace the height set
    // here.
    sync_geometry(w, hwnd, kind, text);
    // The casts are unchecked, so `kind` must be the one make_widget() got for this widget; the
    // screen keeps the two together in its Entry.
    switch (kind) {
    case Kind::Push: sync_push(static_cast<QPushButton*>(w), hwnd, style, text); break;
    case Kind::Check:
    case Kind::Radio: sync_check(static_cast<QAbstractButton*>(w), hwnd, text); break;
    case Kind::Group: static_cast<QGroupBox*>(w)->setTitle(without_mnemonics(text)); break;
    case Kind::Label: sync_label(static_cast<QLabel*>(w), style, text); break;
    case Kind::Edit: sync_edit(static_cast<QLineEdit*>(w), hwnd, style, text); break;
    case Kind::Combo: sync_combo(static_cast<QComboBox*>(w), hwnd); break;
    case Kind::Slider: sync_slider(static_cast<QSlider*>(w), hwnd, style); break;
    case Kind::Progress: sync_progress(static_cast<QProgressBar*>(w), hwnd); break;
    case Kind::Tabs: sync_tabs(static_cast<QTabBar*>(w), hwnd); break;
    default: break;
    }
    if (takes_colors(kind))
        sync_colors(w, hwnd);
    if (kind == Kind::Top)
        sync_icon(w, hwnd);
    // Painted contents can change while the widget's properties stay the same, so a repaint is
    // asked for on each pass.
    w->update();
    // Last, so that a window appears with its state already in place.
    sync_visibility(w, hwnd, kind);
}

} // namespace qvr::screen
