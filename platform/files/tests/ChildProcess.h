#pragma once
// Test support: runs a helper program of the tests (built beside the
// test binaries) as a real child process, and waits for it with a bound.

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qvr::files::testing {

class ChildProcess {
public:
    // Starts `program` (an absolute path, or a file name in the test
    // binary's directory) with `args`; its stdout and stderr go to
    // `output_file` when one is given.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::string& output_file = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess(); // kills and reaps a child still running

    pid_t pid() const { return m_pid; }
    // The exit code, or -1 when it did not end within `limit` (it is then
    // killed) or ended by a signal.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
    void kill_now();

private:
    pid_t m_pid = -1;
};

// Waits until `path` exists, at most `limit`.
bool wait_for_file(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace qvr::files::testing
