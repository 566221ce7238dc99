/*
 * Shows the monitor's message boxes with texts from the string table of the module set at attach.
 */
#include "language_monitor/MonitorMessages.h"

#include "platform/modules/Modules.h"
#include "platform/user/MessageBox.h"

#include <atomic>

namespace qvr::monitor {
namespace {

constexpr int kTextSize = 512;    // 511 characters
constexpr int kCaptionSize = 80;  // 79 characters

// Atomic, as a box may be raised on another thread than the one that sets it.
std::atomic<HINSTANCE> g_instance{nullptr};

} // namespace

void SetMonitorInstance(void* instance) { g_instance = static_cast<HINSTANCE>(instance); }

int ShowMonitorMessage(int id, unsigned style) {
    char text[kTextSize] = {};
    char caption[kCaptionSize] = {};
    // Without a text no box appears; a missing caption only leaves it empty.
    if (LoadStringA(g_instance, static_cast<UINT>(id), text, kTextSize) == 0)
        return 0;
    (void)LoadStringA(g_instance, kMessageCaption, caption, kCaptionSize);
    return MessageBox(0, text, caption, style);
}

} // namespace qvr::monitor
