// Message boxes: the call of MessageBox.h and the headless responder.

#include "platform/user/MessageBox.h"

#include "platform/user/MessageBoxScript.h"
#include "platform/user/Pump.h"
#include "platform/user/Queue.h"
#include "platform/user/UserTicks.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qvr::user {
namespace {

// The buttons of each MB_TYPEMASK value, left to right.
std::vector<int> buttons_of(UINT type) {
    // Bits outside the mask, such as the default-button ones, play no part here. An unknown type
    // falls back to a lone OK, so the list is never empty and default_answer can count on
    // buttons[0].
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
    }
}

const char* name_of(int answer) {
    switch (answer) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return "?";
    }
}

std::string program_name() { return program_invocation_short_name ? program_invocation_short_name : ""; }

// Logs every box and answers it from the machine's script, else with the
// default button.
class HeadlessResponder final : public MessageBoxResponder {
public:
    int answer(const MessageBoxRequest& box) override {
        const std::string program = program_name();
        int answer = default_answer(box.type);
        // Taking a queued answer uses it up, even when it names no button of this box; the default
        // chosen above then stands. The delay is served before the box is recorded, so a box shows
        // up in the log only once it has been answered.
        if (auto scripted = MessageBoxScript::take_answer(program, box.text)) {
            pump_sent_messages_for(scripted->delay_ms);
            if (answer_is_button(box.type, scripted->answer))
                answer = scripted->answer;
        }
        const std::string buttons = button_names(box.type);
        MessageBoxScript::record(
            MessageBoxRecord{static_cast<uint32_t>(::getpid()), program, box.caption, box.text, buttons, answer,
                             box.type});
        std::fprintf(stderr, "%s: message box \"%s\": %s [%s] -> %s\n", program.c_str(), box.caption.c_str(),
                     box.text.c_str(), buttons.c_str(), name_of(answer));
        return answer;
    }
};

struct ResponderSlot {
    std::mutex lock;
    std::shared_ptr<MessageBoxResponder> responder;
};

ResponderSlot& responder_slot() {
    static ResponderSlot* const slot = new ResponderSlot;  // outlives every thread
    return *slot;
}

std::shared_ptr<MessageBoxResponder> current_responder() {
    ResponderSlot& slot = responder_slot();
    std::lock_guard guard(slot.lock);
    if (!slot.responder)
        slot.responder = std::make_shared<HeadlessResponder>();
    // The caller gets its own reference and the lock is released on return, so answer() runs
    // unlocked: boxes of several threads can be up at once, and a responder replaced meanwhile
    // lives until its last box is answered.
    return slot.responder;
}

} // namespace

void set_message_box_responder(std::shared_ptr<MessageBoxResponder> responder) {
    ResponderSlot& slot = responder_slot();
    std::lock_guard guard(slot.lock);
    slot.responder = std::move(responder);
}

int default_answer(UINT type) {
    const auto buttons = buttons_of(type);
    // The default-button bits shifted down give a zero-based index. With MB_YESNO, MB_DEFBUTTON2
    // gives 1 and so IDNO, while MB_DEFBUTTON3 gives 2, past the two buttons, and falls back to
    // IDYES.
    const size_t index = (type & MB_DEFMASK) >> 8;
    return index < buttons.size() ? buttons[index] : buttons[0];
}

std::string button_names(UINT type) {
    std::string out;
    for (int b : buttons_of(type)) {
        if (!out.empty())
            out += '|';
        out += name_of(b);
    }
    return out;
}

bool answer_is_button(UINT type, int answer) {
    for (int b : buttons_of(type))
        if (b == answer)
            return true;
    return false;
}

void pump_sent_messages_for(uint32_t milliseconds) {
    auto me = my_queue(Make::No);
    const uint32_t start = tick_count();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it is
    // 32. A sleep for input can end early, so each round passes only what is left: woken 30 ticks
    // into 100, it waits for 70 more.
    for (uint32_t spent = 0; spent < milliseconds; spent = tick_count() - start) {
        if (!me) {
            kernel::sleep_ms(milliseconds - spent);
            return;
        }
        handle_all_sent(*me);
        sleep_for_input(*me, Filter{}, WakeOn::Replies, Idle::DoesNotCount, milliseconds - spent);
    }
}

} // namespace qvr::user

extern "C" int MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    using namespace qvr::user;
    const MessageBoxRequest request{owner, text ? text : "", caption ? caption : "Error", type};
    const int answer = current_responder()->answer(request);
    // An installed responder may return any number; the caller sees only answers the box has a
    // button for.
    return answer_is_button(type, answer) ? answer : default_answer(type);
}
