#include "port_driver/DeviceId.h"

#include "port_driver/ModeRecord.h"
#include "port_driver/Negotiation.h"
#include "port_driver/Nibble.h"

#include <algorithm>

namespace qvr::port_driver {

namespace {

constexpr int32_t kLengthBytes = 2;
constexpr int32_t kNibbleTransferMax = 0xFFFF;

bool no_data_ready(uint8_t status) { return (status & kStNFault) != 0; }

// The bytes still to read once the length field is in: the text it
// announces when that fits, else what is left of the buffer. A length below
// 2 announces no text at all.
int32_t room_after_length(const uint8_t* buffer, int32_t room) {
    int32_t text = int32_t((uint32_t(buffer[0]) << 8) | buffer[1]) - kLengthBytes;
    if (text < 0)
        return 0;
    return text <= room ? text : room;
}

} // namespace

P1284Result P1284_ReadDeviceID(PortContext& ctx, uint8_t* buffer, int32_t* count) {
    int32_t room = *count;
    *count = 0;
    uint8_t status = 0;
    P1284Result negotiated = P1284_Negotiate(ctx.io, ctx.base(), kRequestNibbleDeviceId, 0, nullptr, &status);
    if (negotiated != kP1284Ok) {
        P1284Result result = kP1284IoError;
        if (negotiated != kP1284HandshakeTimeout && P1284_Terminate(ctx.io, ctx.base()) != kP1284Ok)
            result = kP1284Timeout;
        ctx.enter_compatibility();
        return result;
    }

    P1284Result result = kP1284Ok;
    P1284Result transfer = kP1284Ok;
    int32_t stored = 0;
    while (room > 0) {
        if (no_data_ready(status)) {
            // The printer pauses: give it up to 10 s to have data again.
            if (!ctx.io.HandTimedWait(ctx.status_port(), kStNFault, 0, kDeviceIdPauseLimitMs,
                                      AfterLimit::PollOnceMore)) {
                result = kP1284Timeout;
                break;
            }
        }
        int32_t chunk = room;
        if (stored < kLengthBytes) {
            chunk = std::min(room, kLengthBytes - stored);
        } else if (stored == kLengthBytes) {
            room = room_after_length(buffer, room);
            chunk = room;
            if (chunk == 0)
                break;
        }
        uint16_t read = 0;
        transfer = NIBBLE_Transfer(ctx.io, ctx.base(), buffer + stored, uint16_t(std::min(chunk, kNibbleTransferMax)),
                                   &read, &status);
        room -= read;
        stored += read;
        if (transfer != kP1284Ok)
            break;
    }
    *count = stored;

    if (transfer == kP1284HandshakeTimeout)
        result = kP1284Timeout;
    else if (P1284_Terminate(ctx.io, ctx.base()) != kP1284Ok)
        result = kP1284Timeout;
    ctx.enter_compatibility();
    return result;
}

} // namespace qvr::port_driver
