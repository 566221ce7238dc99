#pragma once
// Pointers in message parameters. wParam and lParam are 32 bits wide, so a
// message that carries an address within the process (a text for
// WM_SETTEXT or CB_ADDSTRING, a buffer for WM_GETTEXT, a notification
// header for WM_NOTIFY) carries a token for it (platform/kernel/Token.h).
// A token is valid only in the process that made it: such messages go to
// windows of the same process, as they do on the original platform.

#include "platform/kernel/Token.h"
#include "platform/user/Types.h"

namespace qvr::user {

// The address a pointer parameter stands for; null for 0 or an unknown token.
template <typename T> T* param_pointer(LPARAM param) {
    return kernel::token_pointer<T>(static_cast<kernel::Token>(param));
}

// A pointer made into a parameter for the length of a call:
//     SendMessage(combo, CB_ADDSTRING, 0, PointerParam("Letter"));
// The token is released when the full expression ends; do not nest two for
// one address.
class PointerParam {
public:
    explicit PointerParam(const void* p)
        : m_token(kernel::token_for(reinterpret_cast<uintptr_t>(p))) {}
    ~PointerParam() {
        if (m_token)
            kernel::release_token(m_token);
    }
    PointerParam(const PointerParam&) = delete;
    PointerParam& operator=(const PointerParam&) = delete;
    operator LPARAM() const { return static_cast<LPARAM>(m_token); }
    operator WPARAM() const { return m_token; }

private:
    kernel::Token m_token;
};

} // namespace qvr::user
