// The processor an idle program with a dialog on screen uses: its thread
// sleeps in the modal loop, which shares the thread with Qt's event loop.
// Reported as CPU milliseconds per second of wall time (near zero when
// nothing polls).

#include "platform/controls/tests/TestIds.h"

#include "platform/controls/Controls.h"
#include "platform/screen/Screen.h"
#include "platform/testing/TestMachine.h"
#include "platform/user/Message.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace {

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

HWND g_dialog = 0;

void IdleDialogOnScreen(benchmark::State& state) {
    qvr::testing::TestMachine machine;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto screen = qvr::screen::Screen::open();
    if (!screen) {
        state.SkipWithError("no screen");
        return;
    }
    for (auto _ : state) {
        const double wall_seconds = 2.0;
        double cpu = 0;
        std::thread closer([&] {
            // Once the dialog is up and drawn, it stands idle; then Cancel is
            // posted to it.
            while (!g_dialog)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const double start = cpu_seconds();
            std::this_thread::sleep_for(std::chrono::duration<double>(wall_seconds));
            cpu = cpu_seconds() - start;
            PostMessage(g_dialog, WM_COMMAND, IDCANCEL, 0);
        });
        DialogBoxParam(nullptr, MAKEINTRESOURCE(IDD_EVERY), 0,
                       [](HWND d, UINT m, WPARAM w, LPARAM) -> BOOL {
                           if (m == WM_INITDIALOG)
                               g_dialog = d;
                           if (m == WM_COMMAND && LOWORD(w) == IDCANCEL)
                               EndDialog(d, 0);
                           return m == WM_INITDIALOG;
                       },
                       0);
        closer.join();
        g_dialog = 0;
        state.counters["cpu_ms_per_s"] = cpu * 1000 / wall_seconds;
    }
}
BENCHMARK(IdleDialogOnScreen)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
