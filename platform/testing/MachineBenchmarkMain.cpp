// The main of a benchmark that runs on a machine of its own: one machine for
// the whole run, since a process resolves its machine once.

#include "platform/testing/TestMachine.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    qvr::testing::TestMachine machine;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
