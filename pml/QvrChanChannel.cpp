/*
 * Passes each channel call straight to one QVRCHAN export and hands back that export's result
 * unchanged, so judging a count or code is left to the caller.
 */
#include "pml/QvrChanChannel.h"

#include "qvrchan.h"

namespace qvr::pml {

int32_t QvrChanChannel::open_channel(uint8_t port, uint8_t printer_socket, uint8_t type, uint16_t* size,
                                     uint16_t* handle, HWND window, uint16_t notice_message, uint32_t user_value,
                                     uint8_t* status_level) {
    return MLCOpenChannel(port, printer_socket, type, size, handle, window, notice_message, user_value, nullptr,
                          status_level);
}

// A short count comes back as it is; handle_message compares it with the announced count and
// treats less as unread.
int32_t QvrChanChannel::read(uint16_t handle, uint8_t* buffer, int32_t length) {
    return MLCRead(handle, buffer, length, 0, 0);
}

int32_t QvrChanChannel::write(uint16_t handle, const uint8_t* data, int32_t length) {
    return MLCWrite(handle, data, length, 0, 0);
}

int32_t QvrChanChannel::close_channel(uint16_t handle) { return MLCCloseChannel(handle); }

int32_t QvrChanChannel::poll_channels() { return MLCPollChannels(0); }

} // namespace qvr::pml
