/*
 * Keeps a two-way map between pointer-sized values and 32-bit tokens. Both directions change
 * together under one lock, so a live token has one value and a value at most one token.
 */
#include "platform/kernel/Token.h"

#include <mutex>
#include <unordered_map>

namespace qvr::kernel {
namespace {

// One table per process: tokens are meaningful only where they were made.
struct TokenTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, Token> by_value;
    std::unordered_map<Token, uintptr_t> by_token;
    Token next = 1;
};

TokenTable& table() {
    static TokenTable* t = new TokenTable; // outlives static destructors of callers
    return *t;
}

} // namespace

Token token_for(uintptr_t value) {
    if (value == 0)
        return 0;
    auto& t = table();
    std::lock_guard g(t.lock);
    if (auto it = t.by_value.find(value); it != t.by_value.end())
        return it->second;
    // The counter wraps to 0 after 0xFFFFFFFF. Zero is skipped because it means no value, and so
    // are tokens still in use from before the wrap.
    while (t.next == 0 || t.by_token.contains(t.next))
        ++t.next;
    const Token token = t.next++;
    t.by_value.emplace(value, token);
    t.by_token.emplace(token, value);
    return token;
}

uintptr_t token_value(Token token) {
    auto& t = table();
    std::lock_guard g(t.lock);
    auto it = t.by_token.find(token);
    return it == t.by_token.end() ? 0 : it->second;
}

void release_token(Token token) {
    auto& t = table();
    std::lock_guard g(t.lock);
    auto it = t.by_token.find(token);
    if (it == t.by_token.end())
        return;
    // Goes first, because it reads the value through the iterator that the next erase invalidates.
    t.by_value.erase(it->second);
    t.by_token.erase(it);
}

} // namespace qvr::kernel
