#pragma once
// A scripted helper process for cross-process tests.
//
// HelperProcess::start runs the program "qvrtesthelper" as a real child
// process on the test's machine (it inherits QVR_MACHINE and QVR_TIME_SCALE)
// with a script of steps, one step per string, words separated by spaces.
// Names are kernel object names (shared by every process of the machine);
// inside one helper a name also names the handle it opened. Steps:
//
//   mutex NAME                 create or open a mutex (not owned)
//   mutex.owned NAME           create or open it, owning it when created
//   mutex.open NAME            open an existing mutex (fails the step if none)
//   event NAME auto|manual     create or open an event (clear)
//   event.open NAME            open an existing event
//   set NAME | reset NAME      set or reset an event
//   wait NAME MS EXPECT        wait for one object; MS may be "inf";
//                              EXPECT: signalled, abandoned, timeout, owned
//                              (signalled or abandoned) or any
//   waitany MS INDEX NAME...   wait for any; INDEX the expected index or "timeout"
//   release NAME               release a mutex (fails the step on error)
//   release.refused NAME       release must fail (caller is not the owner)
//   map NAME SIZE              create or open a file mapping and map a view
//   map.open NAME              open an existing mapping and map a view
//   commit NAME OFFSET SIZE    commit inside the view (decommit likewise)
//   write NAME OFFSET VALUE    store a 32-bit value at the view's offset
//   check NAME OFFSET VALUE    the 32-bit value there must be VALUE
//   tid NAME OFFSET            store the helper's thread id there
//   check.base NAME OFFSET     the 32-bit value there must be the view's own base
//   add NAME OFFSET            read, yield, write back plus one (not atomic:
//                              correct only under a mutex)
//   close NAME                 close the handle (and unmap a view)
//   echo IN OUT N              N times: wait for event IN, then set event OUT
//                              (one report line for all of them)
//   barrier NAME               meet the test: see reached() and release()
//   cmdline                    the helper's command line (as the outcome)
//   start.cmdline TAG          start a helper TAG with the one step cmdline,
//                              without a command line, and wait for its end
//   sleep MS                   machine milliseconds
//   loop N ... end             repeat the steps in between N times
//   hold                       sleep until killed
//   kill                       SIGKILL itself here
//   exit CODE                  exit at once with CODE
// Numbers may be decimal or 0x-hex. Each step appends one line to the
// helper's report: the step and its outcome ("created", "existed", "ok",
// "signalled", "abandoned", "timeout", "index 2", or "FAIL: why"). The
// helper exits 0 when every step passed, 1 at the first failing step, 2 for
// a script it cannot read.
//
// The test side: reached(B) waits until the helper is at barrier B,
// release(B) lets it go on, pass(B) does both; kill() sends SIGKILL at any
// moment, for example while the helper waits at a barrier. Time-outs here
// are real time, whatever the machine's time scale. A HelperProcess that is
// destroyed while its process runs kills it and waits for its end, so tests
// leave no process behind.

#include "platform/kernel/Process.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvr::testing {

class HelperProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    static HelperProcess start(std::vector<std::string> steps);
    // The same, with the Windows command line the helper reads (cmdline).
    static HelperProcess start_with_command_line(std::vector<std::string> steps, std::string_view command_line);

    HelperProcess(HelperProcess&& other) noexcept;
    HelperProcess& operator=(HelperProcess&&) = delete;
    HelperProcess(const HelperProcess&) = delete;
    ~HelperProcess();

    kernel::ProcessId pid() const { return m_pid; }
    kernel::Handle handle() const { return m_handle; }

    bool reached(std::string_view barrier, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void release(std::string_view barrier);
    bool pass(std::string_view barrier, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    void kill();
    // The exit code once the process has ended (128 + signal when killed),
    // nullopt when it is still running after the time-out.
    std::optional<uint32_t> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // The outcome of each step, in order ("created", "signalled", ...).
    std::vector<std::string> outcomes() const;
    // The whole report, for failure messages.
    std::string report() const;

private:
    static HelperProcess start_helper(std::vector<std::string> steps, const std::string_view* command_line);
    HelperProcess(std::string tag, kernel::Handle handle, kernel::ProcessId pid);
    kernel::Handle barrier_event(std::string_view barrier, std::string_view side);

    std::string m_tag;
    kernel::Handle m_handle = kernel::kNullHandle;
    kernel::ProcessId m_pid = 0;
    std::vector<kernel::Handle> m_open_go; // a set "go" event must outlive the helper's open of it
};

// The file a helper with that tag writes its report to.
std::string helper_report_path(std::string_view tag);
// The event names of a helper's barrier ("arrived" and "go" sides).
std::string helper_barrier_name(std::string_view tag, std::string_view barrier, std::string_view side);

} // namespace qvr::testing
