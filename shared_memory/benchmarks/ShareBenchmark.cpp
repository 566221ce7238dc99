// Allocation and free in a shared area against the C library's malloc/free,
// and finding a named block among 2,000 by name and by key. Every call goes
// through the exported functions, area mutex included.

#include "qvrshare.h"


#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kBatch = 64;

// A batch of blocks of one size, allocated and then freed in order.
template <typename Alloc, typename Free>
void alloc_free_batch(benchmark::State& state, Alloc alloc, Free free_one) {
    const auto size = static_cast<uint32_t>(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state) {
        for (void*& b : blocks)
            b = alloc(size);
        benchmark::DoNotOptimize(blocks);
        for (void* b : blocks)
            free_one(b);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void AreaAllocateFree(benchmark::State& state, uint32_t flags) {
    void* area = CreateMapMemArea(0x1000000, ("bench" + std::to_string(flags)).c_str(), flags, nullptr);
    if (!area) {
        state.SkipWithError("no area");
        return;
    }
    alloc_free_batch(
        state, [&](uint32_t size) { return AllocateMapMem(area, size); },
        [&](void* p) { FreeMapMem(area, p); });
    ReleaseMapMemArea(area);
}

void MallocFree(benchmark::State& state) {
    alloc_free_batch(
        state, [](uint32_t size) { return std::malloc(size); }, [](void* p) { std::free(p); });
}

std::string block_name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "named-block-%04d", i);
    return name;
}

// An area holding 2,000 named blocks; the benchmark finds the one given.
struct NamedArea {
    void* area = nullptr;
    std::vector<NamedBlockKey> keys;
    NamedArea() {
        area = CreateMapMemArea(0x100000, "bench-named", 0x10000, nullptr);
        for (int i = 0; i < 2000; ++i)
            keys.push_back(AllocateNamedMapMem(area, 16, block_name(i).c_str()));
    }
    ~NamedArea() { ReleaseMapMemArea(area); }
};

void FindNamedByName(benchmark::State& state) {
    NamedArea named;
    const std::string name = block_name(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(LockNamedMapMemName(named.area, name.c_str()));
        UnlockNamedMapMemName(named.area, name.c_str());
    }
}

void FindNamedByKey(benchmark::State& state) {
    NamedArea named;
    const NamedBlockKey key = named.keys[static_cast<size_t>(state.range(0))];
    for (auto _ : state) {
        benchmark::DoNotOptimize(LockNamedMapMemKey(named.area, key));
        UnlockNamedMapMemKey(named.area, key);
    }
}

} // namespace

BENCHMARK_CAPTURE(AreaAllocateFree, zero_fill, 0x10000u)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK_CAPTURE(AreaAllocateFree, guard_tracking_fill, 0xF10000u)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(MallocFree)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(FindNamedByName)->Arg(0)->Arg(1000)->Arg(1999);
BENCHMARK(FindNamedByKey)->Arg(0)->Arg(1000)->Arg(1999);
