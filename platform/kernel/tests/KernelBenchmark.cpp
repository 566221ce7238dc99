// Costs of the kernel objects: an uncontended named mutex against a plain
// process-shared pthread mutex, and an event round trip between processes.

#include "platform/kernel/Kernel.h"

#include "platform/testing/EventPingPong.h"

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/mman.h>

using namespace qvr::kernel;

static void NamedMutexAcquireRelease(benchmark::State& state) {
    auto m = create_mutex("bench mutex", InitialOwner::No);
    if (!m) {
        state.SkipWithError(m.error().describe().c_str());
        return;
    }
    // Nothing in this benchmark competes for the mutex, so each wait gets it at once and the loop
    // measures the path without sleeping.
    for (auto _ : state) {
        benchmark::DoNotOptimize(wait_for_single(m->handle, kInfinite).ok());
        benchmark::DoNotOptimize(release_mutex(m->handle).ok());
    }
    (void)close_handle(m->handle);
}
BENCHMARK(NamedMutexAcquireRelease);

static void ProcessSharedPthreadMutexLockUnlock(benchmark::State& state) {
    // A shared anonymous mapping gives the mutex memory that could be used by several processes,
    // as its attribute below asks. This keeps the comparison with the named mutex fair, though
    // only one process uses it.
    void* p = ::mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    auto* mutex = static_cast<pthread_mutex_t*>(p);
    pthread_mutexattr_t a;
    ::pthread_mutexattr_init(&a);
    ::pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    ::pthread_mutex_init(mutex, &a);
    for (auto _ : state) {
        // The results go through DoNotOptimize as in the other loop, so both carry the same
        // overhead.
        benchmark::DoNotOptimize(::pthread_mutex_lock(mutex));
        benchmark::DoNotOptimize(::pthread_mutex_unlock(mutex));
    }
    ::pthread_mutex_destroy(mutex);
    ::munmap(p, sizeof(pthread_mutex_t));
}
BENCHMARK(ProcessSharedPthreadMutexLockUnlock);

// An event round trip between two processes.
static void CrossProcessEventPingPong(benchmark::State& state) { qvr::testing::cross_process_event_ping_pong(state); }
// Much of a round trip passes in the other process or asleep, which the CPU time of this process
// would leave out.
BENCHMARK(CrossProcessEventPingPong)->UseRealTime();
