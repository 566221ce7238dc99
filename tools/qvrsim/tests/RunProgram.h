#pragma once
// Runs a program of the build as a person would, under a watchdog.

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace qvr::sim::testing {

struct ProgramRun {
    int code = -1;
    std::string output; // stdout and stderr together
};

// Runs `command` (a program and its arguments, as the shell reads them),
// killed after `limit_s` seconds.
inline ProgramRun run_program(const std::string& command, int limit_s = 30) {
    ProgramRun run;
    FILE* p = ::popen(("timeout -k 5 " + std::to_string(limit_s) + " " + command + " 2>&1").c_str(), "r");
    if (!p)
        return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        run.output.append(buffer, n);
    const int status = ::pclose(p);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace qvr::sim::testing
