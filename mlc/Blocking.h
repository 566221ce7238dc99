#pragma once
// The forms of MLCRead and MLCWrite that wait, through a hidden
// "VHTOLMLCClass" window, and the plain forms they are built on. All run
// under the port mutex of the calling export.

#include "mlc/Manager.h"

namespace qvr::mlc {

// What can be read or written now; `emptied` tells that a stream read left
// its ring empty.
int32_t read_now(Manager& m, int index, int slot, uint8_t* buffer, int32_t length, bool* emptied);
int32_t write_now(Manager& m, int index, int slot, const uint8_t* data, int32_t length);
// A message write's checks before the message is sent or queued: its length
// (-9), and a CreditRequest when the channel has no send credit (-6 when it
// cannot be sent or answered, or another command is pending); else 0.
int32_t prepare_message_write(Manager& m, int index, int slot, int32_t length);

// The length, -16 when not all of it moved within the time-out (0xFFFFFFFF:
// none), -6 when a read or send failed or the channel closed, -19 when the
// hidden window cannot be made in this process, -18 for a message write
// that cannot go now.
int32_t blocking_read(Manager& m, int index, int slot, uint8_t* buffer, int32_t length, uint32_t timeout_ms,
                      bool* emptied);
int32_t blocking_write(Manager& m, int index, int slot, const uint8_t* data, int32_t length, uint32_t timeout_ms);

} // namespace qvr::mlc
