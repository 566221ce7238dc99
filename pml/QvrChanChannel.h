/*
 * Binds the abstract channel interface to QVRCHAN and adds no state of its own, so the single
 * object given to PmlProcess::attach serves every port: the port index or handle travels in the
 * call.
 */
#pragma once
// The PML manager's channel calls bound to QVRCHAN's exports.

#include "pml/MlcChannelApi.h"

namespace qvr::pml {

class QvrChanChannel final : public MlcChannelApi {
public:
    int32_t open_channel(uint8_t port, uint8_t printer_socket, uint8_t type, uint16_t* size, uint16_t* handle,
                         HWND window, uint16_t notice_message, uint32_t user_value,
                         uint8_t* status_level) override;
    int32_t read(uint16_t handle, uint8_t* buffer, int32_t length) override;
    int32_t write(uint16_t handle, const uint8_t* data, int32_t length) override;
    int32_t close_channel(uint16_t handle) override;
    int32_t poll_channels() override;
};

} // namespace qvr::pml
