#pragma once
// The main of a benchmark that runs on a machine of its own: it makes the
// machine and runs itself again on it (the libraries attach to the machine
// of their process's start), so every program it starts meets that machine.

#include "platform/testing/TestMachine.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace qvr::toolbox::testing {

// `prepare` runs on the machine before the benchmarks.
template <typename Prepare>
int run_benchmarks_on_machine(int argc, char** argv, Prepare prepare) {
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
    prepare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace qvr::toolbox::testing
