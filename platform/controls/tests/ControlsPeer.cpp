// The other process of the modal-loop tests: posts or sends one message
// and exits 0 when that worked.
//   qvr_controls_peer post HWND MESSAGE WPARAM
//   qvr_controls_peer thread TID MESSAGE WPARAM
//   qvr_controls_peer send HWND MESSAGE WPARAM [LPARAM]   (exits with the answer)

#include "platform/user/Message.h"

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6)
        return 99;
    const std::string what = argv[1];
    auto number = [&](int i) { return static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 0)); };
    if (what == "post")
        return PostMessage(number(2), number(3), number(4), 0) ? 0 : 1;
    if (what == "thread")
        return PostThreadMessage(number(2), number(3), number(4), 0) ? 0 : 1;
    if (what == "send")
        return static_cast<int>(SendMessage(number(2), number(3), number(4), argc == 6 ? static_cast<LPARAM>(number(5)) : 0));
    return 98;
}
