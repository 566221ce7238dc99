#pragma once
// The calls the PML manager makes into the MLC channel manager, behind one
// narrow interface: the module binds it to QVRCHAN's exports, the tests to a
// scripted printer.
//
// Every call is the export of the same name with no waiting inside the
// channel manager: reads and writes pass wait 0 and time-out 0, and the poll
// is a client's poll (MLCPollChannels with 0). Results are the exports' own
// (1 or a positive count on success, a negative MlcError otherwise).

#include "platform/user/Types.h"

#include <cstdint>

namespace qvr::pml {

class MlcChannelApi {
public:
    virtual ~MlcChannelApi() = default;

    // MLCOpenChannel without a callback. `size` and `status_level` are in
    // and out, `handle` out.
    virtual int32_t open_channel(uint8_t port, uint8_t printer_socket, uint8_t type, uint16_t* size,
                                 uint16_t* handle, HWND window, uint16_t notice_message, uint32_t user_value,
                                 uint8_t* status_level) = 0;
    // MLCRead(handle, buffer, length, 0, 0); with a null buffer, the length
    // of the next message (0 for none), which stays.
    virtual int32_t read(uint16_t handle, uint8_t* buffer, int32_t length) = 0;
    // MLCWrite(handle, data, length, 0, 0).
    virtual int32_t write(uint16_t handle, const uint8_t* data, int32_t length) = 0;
    // MLCCloseChannel(handle).
    virtual int32_t close_channel(uint16_t handle) = 0;
    // MLCPollChannels(0).
    virtual int32_t poll_channels() = 0;
};

} // namespace qvr::pml
