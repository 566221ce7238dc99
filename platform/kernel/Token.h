#pragma once
// Tokens: 32-bit values that stand for a process-local address (a callback)
// or a kernel handle in a shared record. As on the original platform, a token
// is valid only in the process that made it; another process must not use it.
//
// Tokens are never 0. Asking for the token of one value twice gives the same
// token, so tokens compare as the values do. A token lasts until released.

#include "platform/kernel/Handle.h"

#include <cstdint>

namespace qvr::kernel {

using Token = uint32_t;

// The token for a value (0 for value 0).
Token token_for(uintptr_t value);

// The value a token stands for; 0 for token 0 or an unknown token.
uintptr_t token_value(Token token);

// Forgets the token; its value gets a new token when asked again.
void release_token(Token token);

template <typename T> Token token_for_pointer(T* p) { return token_for(reinterpret_cast<uintptr_t>(p)); }
template <typename T> T* token_pointer(Token t) { return reinterpret_cast<T*>(token_value(t)); }
inline Token token_for_handle(Handle h) { return token_for(h); }
inline Handle token_handle(Token t) { return static_cast<Handle>(token_value(t)); }

} // namespace qvr::kernel
