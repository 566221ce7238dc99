#pragma once
// The exports of the channel manager (QVRCHAN) and the port link library
// (QVRPORT) that the cable test calls. The program links both libraries and
// fills the table from its own links (linked_cable_link); a process that
// sets its machine up first loads them by name (load_cable_link).

#include "platform/base/Result.h"
#include "qvrchan.h"
#include "qvrport.h"

namespace qvr::cable {

struct CableLink {
    decltype(&MLCOpenChannel) open_channel = nullptr;
    decltype(&MLCRead) read = nullptr;
    decltype(&MLCWrite) write = nullptr;
    decltype(&MLCCloseChannel) close_channel = nullptr;
    decltype(&MLCGetDeviceId) get_device_id = nullptr;
    decltype(&MLCGetSocketInfo) get_socket_info = nullptr;
    decltype(&MLCPollChannels) poll_channels = nullptr;
    decltype(&VCOMM_OpenComm) open_comm = nullptr;
    decltype(&VCOMM_CloseComm) close_comm = nullptr;
    decltype(&VCOMM_EscapeCommFunction) escape_comm = nullptr;
};

// The program's own links (LinkedCableLink.cpp, built into qvrwire only).
const CableLink& linked_cable_link();

// QVRCHAN.DLL and QVRPORT.DLL loaded by name, kept loaded for the process.
Result<CableLink> load_cable_link();

} // namespace qvr::cable
