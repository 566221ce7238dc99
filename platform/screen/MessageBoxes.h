#pragma once
// Message boxes on screen: the responder a screen installs.

#include "platform/user/MessageBox.h"

namespace qvr::screen {

// Shows each box as a real dialog (text, caption, buttons, icon) on the
// screen's thread, modal for the raising task and brought to the front with
// MB_SETFOREGROUND, and answers with the button the person pressed (Escape
// or the close box: Cancel where the box has it, else its default). While
// the box is up the thread keeps handling the messages other threads send
// to it. A box raised from another thread is answered headless. Every box
// goes into the machine's message-box log.
class QtMessageBoxes final : public user::MessageBoxResponder {
public:
    QtMessageBoxes();
    int answer(const user::MessageBoxRequest& request) override;

private:
    void* m_thread;  // the screen's QThread
};

QtMessageBoxes* make_message_boxes();

} // namespace qvr::screen
