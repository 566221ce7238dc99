#pragma once
// The toolbox's benchmarks against the real stack, whose libraries attach to
// the machine of their process's start: main makes a machine and runs the
// benchmark program again on it.

#include "platform/testing/TestMachine.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace qvr::toolbox::testing {

// In the first process: a machine, and this program run again on it (its
// exit code). In that second one: `prepare` (false ends it with 1), then
// the benchmarks.
template <typename Prepare> int run_benchmarks_on_a_machine(int argc, char** argv, Prepare prepare) {
    if (!std::getenv("QVR_BENCHMARK_ON_MACHINE")) {
        qvr::testing::TestMachine machine;
        ::setenv("QVR_BENCHMARK_ON_MACHINE", "1", 1);
        const pid_t child = ::fork();
        if (child == 0) {
            ::execv("/proc/self/exe", argv);
            ::_exit(127);
        }
        int status = 0;
        (void)::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    if (!prepare())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace qvr::toolbox::testing
