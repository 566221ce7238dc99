/*
 * Shows message boxes with Qt widgets and returns the Windows id of the chosen button. A request
 * made on the thread that constructed the object is turned into a QMessageBox, which runs in a
 * loop of its own until it is answered or closed, with other windows disabled meanwhile. A request
 * from another thread shows nothing and gets the default answer. Both paths pass a record of the
 * box and its answer to MessageBoxScript.
 */
#include "platform/screen/MessageBoxes.h"

#include "platform/user/MessageBoxScript.h"
#include "platform/user/Pump.h"
#include "platform/user/Queue.h"
#include "platform/user/Window.h"
#include "platform/user/WindowState.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QMessageBox>
#include <QScreen>
#include <QThread>

#include <unistd.h>

namespace qvr::screen {
namespace {

// Pairs the id the caller gets back with the Qt button that stands for it.
struct Button {
    int answer;
    QMessageBox::StandardButton qt;
};

// Only the bits of the button set are looked at, so other flags may be mixed in: MB_YESNO |
// MB_ICONQUESTION is 0x24, and its low digit 4 selects Yes and No. An unknown set gets a single OK
// button, so there is something to press.
std::vector<Button> buttons_of(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, QMessageBox::Ok}, {IDCANCEL, QMessageBox::Cancel}};
    case MB_ABORTRETRYIGNORE:
        return {{IDABORT, QMessageBox::Abort}, {IDRETRY, QMessageBox::Retry}, {IDIGNORE, QMessageBox::Ignore}};
    case MB_YESNOCANCEL: return {{IDYES, QMessageBox::Yes}, {IDNO, QMessageBox::No}, {IDCANCEL, QMessageBox::Cancel}};
    case MB_YESNO: return {{IDYES, QMessageBox::Yes}, {IDNO, QMessageBox::No}};
    case MB_RETRYCANCEL: return {{IDRETRY, QMessageBox::Retry}, {IDCANCEL, QMessageBox::Cancel}};
    default: return {{IDOK, QMessageBox::Ok}};
    }
}

QMessageBox::Icon icon_of(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

// The answer a box gives when it is not answered by a button (the headless
// one's rule, as the platform answers an unanswered box).
int fallback(UINT type) { return user::default_answer(type); }

// A box stands centred on its owner (on the screen without one), as the
// original's boxes do.
void centre_on_owner(QMessageBox& box, HWND owner) {
    QRect area;
    RECT r;
    // If the owner's rectangle can't be read, the box is centred on the screen as if it had no
    // owner.
    if (owner && GetWindowRect(owner, &r))
        area = QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
    else if (const QScreen* screen = box.screen())
        area = screen->availableGeometry();
    else
        return;
    const QSize size = box.frameGeometry().size();
    // For an owner from (100, 100) to (500, 400), QRect's centre is (299, 249), so a box of 200 by
    // 100 moves to (199, 199).
    box.move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

} // namespace

// The constructing thread is taken as the screen's thread, so the object must be created on the
// thread that runs the widgets.
QtMessageBoxes::QtMessageBoxes() : m_thread(QThread::currentThread()) {}

QtMessageBoxes* make_message_boxes() { return new QtMessageBoxes; }

int QtMessageBoxes::answer(const user::MessageBoxRequest& request) {
    const std::string program = program_invocation_short_name ? program_invocation_short_name : "";
    if (QThread::currentThread() != m_thread) {
        // Widgets live on the screen's thread only.
        user::MessageBoxRecord record{static_cast<uint32_t>(::getpid()), program, request.caption, request.text,
                                      user::button_names(request.type), fallback(request.type)};
        user::MessageBoxScript::record(record);
        return record.answer;
    }
    // Latin-1 turns each byte into one character, so bytes above 0x7F are not read as UTF-8.
    QMessageBox box(icon_of(request.type), QString::fromLatin1(request.caption.c_str()),
                    QString::fromLatin1(request.text.c_str()), QMessageBox::NoButton);
    const auto buttons = buttons_of(request.type);
    int answer = 0;
    QAbstractButton* default_button = nullptr;
    const int default_id = user::default_answer(request.type);
    for (const Button& b : buttons) {
        QAbstractButton* qb = box.addButton(b.qt);
        // The object name is the answer's id in decimal, "6" for IDYES, so a button can be found
        // without its label.
        qb->setObjectName(QString::number(b.answer));
        // The id is captured by value because `b` ends with each turn of the loop; `answer` is
        // captured by reference and stays 0 until a click, which the waiting loop relies on.
        QObject::connect(qb, &QAbstractButton::clicked, &box, [&answer, id = b.answer] { answer = id; });
        if (b.answer == default_id)
            default_button = qb;
    }
    // The cast gives null when no button matched the default id, and then Qt keeps its own choice.
    if (auto* d = qobject_cast<QPushButton*>(default_button))
        box.setDefaultButton(d);
    box.setWindowModality(Qt::ApplicationModal);
    // A task-modal box disables the task's windows, an application-modal one
    // its owner, while it is up.
    std::vector<HWND> disabled;
    // EnableWindow returns nonzero for a window that was already disabled. Only windows this call
    // really disabled are remembered, so one disabled beforehand, perhaps by an outer box, isn't
    // enabled at the end.
    if (request.type & MB_TASKMODAL) {
        for (HWND h : user::top_level_windows_of_process())
            if (IsWindowEnabled(h) && !EnableWindow(h, FALSE))
                disabled.push_back(h);
    } else if (request.owner && IsWindowEnabled(request.owner) && !EnableWindow(request.owner, FALSE)) {
        disabled.push_back(request.owner);
    }
    box.show();
    // Comes after show(), since the window's frame isn't part of frameGeometry() before that.
    centre_on_owner(box, request.owner);
    if (request.type & (MB_SETFOREGROUND | MB_SYSTEMMODAL | MB_TOPMOST)) {
        box.raise();
        box.activateWindow();
    }
    // The box's loop: the thread keeps serving sends while Qt shows it; a
    // button, Escape or the close box ends it.
    auto me = user::my_queue();
    while (!answer && box.isVisible()) {
        // A thread without a message queue has no sends to serve and waits on Qt's events alone.
        if (!me) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            continue;
        }
        user::handle_all_sent(*me);
        user::sleep_for_input(*me, user::Filter{}, user::WakeOn::Replies, user::Idle::DoesNotCount, -1);
    }
    // The box was closed without a button: a set that has Cancel answers IDCANCEL, while one like
    // MB_YESNO gives its default answer.
    if (!answer) {
        const bool has_cancel = user::answer_is_button(request.type, IDCANCEL);
        answer = has_cancel ? IDCANCEL : fallback(request.type);
    }
    box.hide();
    for (HWND h : disabled)
        EnableWindow(h, TRUE);
    // Recorded last, so that it holds the answer really given.
    user::MessageBoxScript::record(user::MessageBoxRecord{static_cast<uint32_t>(::getpid()), program, request.caption,
                                                          request.text, user::button_names(request.type), answer,
                                                          request.type});
    return answer;
}

} // namespace qvr::screen
