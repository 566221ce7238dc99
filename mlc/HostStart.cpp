// Starting the host program: when it is not registered (or its registered
// window has gone with a host that died), one starter at a time starts
// "QVRHOST.EXE" and waits for it to be idle, then re-tests the registration.
// The wait is bounded: a host that does not register within a few waits, or
// ends at once a few times over, fails the start.

#include "mlc/Manager.h"

#include "platform/kernel/Mutex.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/user/User.h"

namespace qvr::mlc {

namespace {

constexpr const char* kStartMutex = "VHZephMLCHostStart";
// Owned by the running host for its life (host/qvrhost.cpp).
constexpr const char* kHostInstanceMutex = "VHZephQVRHostInstance";
constexpr uint32_t kInputIdleMs = 10000;
constexpr int kIdleWaits = 3;
constexpr int kStartAttempts = 3;
// A starter waits this long for another starter that is starting the host.
constexpr uint32_t kStartMutexWaitMs = kInputIdleMs * (kIdleWaits + 1);

// A host that has cleared its registration may still be ending; the next one
// would find it and exit at once. Waits for it to end (its mutex is released
// or abandoned then), at most the time of one idle wait.
void wait_for_ending_host() {
    auto instance = kernel::open_mutex(kHostInstanceMutex);
    if (!instance.ok())
        return;
    auto w = kernel::wait_for_single(*instance, kInputIdleMs);
    if (w.ok() && w->status != kernel::WaitStatus::TimedOut)
        [[maybe_unused]] auto r = kernel::release_mutex(*instance);
    [[maybe_unused]] auto c = kernel::close_handle(*instance);
}

} // namespace

// Whether the host is registered with a live window; a registration whose
// window has gone is cleared, so that a new host can register.
static bool host_registered(Manager& m) {
    GlobalLock lock(m);
    MlcGlobal& g = m.global();
    if (g.setup && g.host_window && IsWindow(g.host_window))
        return true;
    if (g.setup) {
        g.setup = 0;
        g.host_window = 0;
        g.poll_state = 0;
    }
    return false;
}

int32_t Manager::ensure_host() {
    if (host_registered(*this))
        return 1;
    auto mutex = kernel::create_mutex(kStartMutex, kernel::InitialOwner::No);
    if (!mutex.ok())
        return MlcErrorWindow;
    const kernel::Handle start = mutex->handle;
    auto taken = kernel::wait_for_single(start, kStartMutexWaitMs);
    int32_t result = MlcErrorWindow;
    if (taken.ok() && taken->status != kernel::WaitStatus::TimedOut) {
        if (host_registered(*this))
            result = 1;
        // A host that ends at once found the one before it not quite gone
        // (it still held its instance for a moment after its wait ended):
        // it is started again, a bounded number of times.
        bool ended_at_once = result != 1;
        for (int attempt = 0; attempt < kStartAttempts && ended_at_once; ++attempt) {
            ended_at_once = false;
            wait_for_ending_host();
            auto host = kernel::start_process("QVRHOST.EXE");
            if (!host.ok())
                break;
            for (int wait = 0; wait < kIdleWaits; ++wait) {
                const DWORD idle = WaitForInputIdle(host->id, kInputIdleMs);
                if (host_registered(*this)) {
                    result = 1;
                    break;
                }
                ended_at_once = idle == WAIT_FAILED;
                if (idle != 0)
                    break;
            }
            [[maybe_unused]] auto c = kernel::close_handle(host->handle);
        }
        [[maybe_unused]] auto r = kernel::release_mutex(start);
    }
    [[maybe_unused]] auto c = kernel::close_handle(start);
    return result;
}

} // namespace qvr::mlc
