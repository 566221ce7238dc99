#pragma once
// The monitor's message boxes: system-modal, without an owner window, with a
// text of the module's string table and string 16 as caption.

#include <cstdint>

namespace qvr::monitor {

enum MonitorMessage : int {
    kMessageReplayMemory = 1, // no memory for a replay (copies),
    kMessageJobTooLarge = 2, // a replay would need more blocks than the buffer holds
    kMessageOutOfMemoryRetry = 3,
    kMessageOutOfMemory = 4,
    kMessageToolboxNotStarted = 5,
    kMessageNoPrinter = 6,
    kMessageRowTooLarge = 9,
    kMessageUnexpected = 13,
    kMessageNoLanguage = 15,
    kMessageCaption = 16,
    kMessageOtherPrinter = 17,
};

// Box styles: system-modal, with their icon and buttons.
inline constexpr unsigned kStyleRetryCancel = 0x1035;  // exclamation, Retry/Cancel
inline constexpr unsigned kStyleStopOk = 0x1010;       // stop, OK
inline constexpr unsigned kStyleExclamationOk = 0x1030;
inline constexpr unsigned kStyleInformationOk = 0x1040;

// A Retry/Cancel box comes again at most this often: a Retry that comes at
// once (nobody at the box) waits the rest of it before the next try.
inline constexpr uint32_t kRetryPaceMs = 2000;

// Shows message `id` with `style`: the answer (IDOK, IDRETRY, IDCANCEL), or
// 0 when the string table has no such text.
int ShowMonitorMessage(int id, unsigned style);

// The module whose string table the boxes read (its attach keeps it).
void SetMonitorInstance(void* instance);

} // namespace qvr::monitor
