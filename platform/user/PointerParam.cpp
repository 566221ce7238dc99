/*
 * Maps random non-zero 32-bit tokens to addresses in one process-wide table under a mutex; making
 * a token adds an entry, and releasing it removes the entry but leaves the memory it points to
 * alone.
 */
#include "platform/user/PointerParam.h"

#include <mutex>
#include <random>
#include <unordered_map>

namespace qvr::user {
namespace {

struct Tokens {
    std::mutex lock;
    std::unordered_map<uint32_t, const void*> pointers;
    std::mt19937 next{std::random_device{}()};
};

Tokens& tokens() {
    static Tokens* const t = new Tokens;  // outlives threads that end late
    return *t;
}

} // namespace

uint32_t make_pointer_token(const void* p) {
    Tokens& t = tokens();
    std::lock_guard guard(t.lock);
    uint32_t token;
    // 0 is kept for null, and a token still live must not be reused, since emplace would leave the
    // old address in place.
    do
        token = static_cast<uint32_t>(t.next());
    while (token == 0 || t.pointers.contains(token));
    t.pointers.emplace(token, p);
    return token;
}

const void* pointer_of_token(uint32_t token) {
    if (!token)
        return nullptr;
    Tokens& t = tokens();
    std::lock_guard guard(t.lock);
    auto it = t.pointers.find(token);
    return it == t.pointers.end() ? nullptr : it->second;
}

void release_pointer_token(uint32_t token) {
    Tokens& t = tokens();
    std::lock_guard guard(t.lock);
    t.pointers.erase(token);
}

} // namespace qvr::user
