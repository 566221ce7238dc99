// The cable test program's start.

#include "cable_test/CableTestApp.h"

#include "cable_test/CableTestDlg.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Wait.h"

#include <cstdio>

namespace qvr::cable {

// Turns the command line into a port index and a mode, takes a mutex named for the port, then runs
// the silent forward test, the wizard, or the first followed by the second. InitInstance returns
// FALSE on every path, because the whole run, DoModal included, is over by then.
CommandLine parse_command_line(const char* text) {
    CommandLine c;
    if (!text || !text[0])
        return c;
    c.port = static_cast<uint8_t>(text[0] - '0');
    c.mode = text[1] ? static_cast<uint8_t>(text[1] - '0') : 0;
    return c;
}

BOOL CCableTestApp::InitInstance() {
    InitCommonControls();
    CommandLine command = parse_command_line(m_lpCmdLine);
    char name[32];
    std::snprintf(name, sizeof name, "CableTestMutex%d", command.port);
    auto mutex = kernel::create_mutex(name, kernel::InitialOwner::No);
    if (!mutex.ok())
        return FALSE;
    auto taken = kernel::wait_for_single(mutex->handle, 0);
    // A wait of 0 ms never blocks: a mutex held by another instance times out at once. A failed
    // wait counts as AlreadyRunning too.
    if (!taken.ok() || taken->status == kernel::WaitStatus::TimedOut) {
        m_outcome = Outcome::AlreadyRunning;
        (void)kernel::close_handle(mutex->handle);
        return FALSE;
    }
    if (command.mode == 0) {
        // No window exists yet, so the test gets neither a progress bar nor a callback.
        if (ForwardTest(m_link, command.port, 0) == kPassed) {
            m_outcome = Outcome::SilentPass;
            (void)kernel::release_mutex(mutex->handle);
            (void)kernel::close_handle(mutex->handle);
            return FALSE;
        }
    }
    {
        CCableTestDlg dialog(m_link, command.port, command.mode);
        m_pMainWnd = &dialog;
        m_outcome = Outcome::Wizard;
        m_wizard_result = static_cast<int>(dialog.DoModal());
        m_pMainWnd = nullptr;
    }
    (void)kernel::release_mutex(mutex->handle);
    (void)kernel::close_handle(mutex->handle);
    return FALSE;
}

} // namespace qvr::cable
