/*
 * Keeps one sleeper pointer per thread, null until set, without owning the sleeper.
 */
#include "platform/user/ThreadSleeper.h"

namespace qvr::user {
namespace {

thread_local ThreadSleeper* t_sleeper = nullptr;

} // namespace

void set_thread_sleeper(ThreadSleeper* sleeper) { t_sleeper = sleeper; }

ThreadSleeper* thread_sleeper() { return t_sleeper; }

} // namespace qvr::user
