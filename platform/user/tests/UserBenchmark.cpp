// Cross-process message costs: a send's round trip, and 100,000 posts from
// one process to another.

#include "PeerMessages.h"
#include "PeerProcess.h"
#include "RecordingWindow.h"
#include "platform/testing/TestMachine.h"
#include "platform/user/User.h"

#include <benchmark/benchmark.h>

using namespace qvr::user::testing;

namespace {

// One machine for the whole run: a process resolves its machine only once.
qvr::testing::TestMachine& machine() {
    static qvr::testing::TestMachine m;
    return m;
}

void CrossProcessSendRoundTrip(benchmark::State& state) {
    machine();
    PeerProcess peer({"sink"});
    const HWND w = peer.read_number("hwnd");
    WPARAM i = 0;
    for (auto _ : state) {
        ++i;
        if (SendMessage(w, kQuietEcho, i, 0) != static_cast<LRESULT>(i * 2)) {
            state.SkipWithError("the peer did not answer");
            break;
        }
    }
}
BENCHMARK(CrossProcessSendRoundTrip)->Unit(benchmark::kMicrosecond);

LRESULT count_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

void Post100000BetweenProcesses(benchmark::State& state) {
    machine();
    WNDCLASS wc{};
    wc.lpfnWndProc = count_proc;
    wc.lpszClassName = "BenchSink";
    RegisterClass(&wc);
    const HWND sink = CreateWindow("BenchSink", "", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    for (auto _ : state) {
        // The peer posts as fast as the queue takes them (it retries when
        // full); this thread takes them as they come.
        PeerProcess peer({"post-all", std::to_string(sink), "100000"});
        MSG m;
        int got = 0;
        while (got < 100000 && GetMessage(&m, 0, 0, 0) > 0)
            got += m.message == kEcho ? 1 : 0;
        if (peer.wait() != 0) {
            state.SkipWithError("the peer could not post");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 100000);
    DestroyWindow(sink);
}
BENCHMARK(Post100000BetweenProcesses)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
