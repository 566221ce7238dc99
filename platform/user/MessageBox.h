#pragma once
// Message boxes. A box is answered by the process's responder: by default the
// headless one, which records the box in the machine's message-box log (and
// on stderr) and gives the answer the machine's script holds for it
// (MessageBoxScript.h), else the box's default button. A screen backend can
// install its own responder.
//
// A box can be raised from any thread, also from a thread without windows or
// queue. While a scripted answer is delayed, the raising thread keeps
// handling the messages other threads send to it, as it would while a real
// box is up; its posted messages wait for its own pump.

#include "platform/user/Types.h"

#include <memory>
#include <string>

extern "C" {

// Shows a box and returns the answer (IDOK, IDCANCEL, IDYES ...): the
// responder's answer when it names a button of the box, else the default
// button (MB_DEFBUTTON1..3 of the box's buttons). `owner` is recorded only.
int MessageBox(HWND owner, const char* text, const char* caption, UINT type);

} // extern "C"

namespace qvr::user {

struct MessageBoxRequest {
    HWND owner = 0;
    std::string text;
    std::string caption;
    UINT type = MB_OK;
};

// Answers boxes. Called on the thread that raised the box; may take as long
// as a person would, and should keep handling sent messages meanwhile
// (pump_sent_messages_for does that).
class MessageBoxResponder {
public:
    virtual ~MessageBoxResponder() = default;
    virtual int answer(const MessageBoxRequest& request) = 0;
};

// Installs the process's responder; null restores the headless one.
void set_message_box_responder(std::shared_ptr<MessageBoxResponder> responder);

// The answer of a box's default button, and its buttons' names ("OK|Cancel").
int default_answer(UINT type);
std::string button_names(UINT type);
// Whether `answer` is one of the box's buttons.
bool answer_is_button(UINT type, int answer);

// Handles messages sent to the calling thread for `milliseconds` of the
// machine's tick count; sleeps when the thread has no queue.
void pump_sent_messages_for(uint32_t milliseconds);

} // namespace qvr::user
