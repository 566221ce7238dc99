// The cable test's exports as the program links them.

#include "cable_test/CableLink.h"

namespace qvr::cable {

const CableLink& linked_cable_link() {
    static const CableLink link{MLCOpenChannel, MLCRead,        MLCWrite,        MLCCloseChannel,
                                MLCGetDeviceId, MLCGetSocketInfo, MLCPollChannels, VCOMM_OpenComm,
                                VCOMM_CloseComm, VCOMM_EscapeCommFunction};
    return link;
}

} // namespace qvr::cable
