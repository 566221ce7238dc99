#pragma once
// Pointers in message parameters. wParam and lParam are 32 bits wide, so a
// message that carries an address within the process (a text for
// WM_SETTEXT or CB_ADDSTRING, a buffer for WM_GETTEXT, a notification
// header for WM_NOTIFY) carries a token for it. Such messages go to windows
// of the same process, as they do on the original platform.
//
// Tokens are random 32-bit values, so a message from another process (which
// cannot see this process's tokens) names no address here but by a guess
// of one in four billion for each live token; an unknown token gives null.

#include "platform/user/Types.h"

#include <cstdint>

namespace qvr::user {

// A token for the address, valid until released; never 0.
uint32_t make_pointer_token(const void* p);
// The address a token stands for; null for 0 or a token not made here.
const void* pointer_of_token(uint32_t token);
void release_pointer_token(uint32_t token);

// The address a pointer parameter stands for; null for 0 or an unknown token.
template <typename T> T* param_pointer(LPARAM param) {
    return static_cast<T*>(const_cast<void*>(pointer_of_token(static_cast<uint32_t>(param))));
}

// A pointer made into a parameter for the length of a call:
//     SendMessage(combo, CB_ADDSTRING, 0, PointerParam("Letter"));
// The token is released when the full expression ends.
class PointerParam {
public:
    explicit PointerParam(const void* p) : m_token(p ? make_pointer_token(p) : 0) {}
    ~PointerParam() {
        if (m_token)
            release_pointer_token(m_token);
    }
    PointerParam(const PointerParam&) = delete;
    PointerParam& operator=(const PointerParam&) = delete;
    operator LPARAM() const { return static_cast<LPARAM>(m_token); }
    operator WPARAM() const { return m_token; }

private:
    uint32_t m_token;
};

} // namespace qvr::user
