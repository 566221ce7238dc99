// The cable test's exports loaded by name.

#include "cable_test/CableLink.h"

#include "platform/modules/Modules.h"

#include <cerrno>

namespace qvr::cable {
namespace {

// Looks up one export and casts it to the type of the field it fills, by way of a plain function
// pointer type. A failed lookup stores null in the field and gives false.
template <typename F> bool bind(HMODULE module, const char* name, F& to) {
    to = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    return to != nullptr;
}

} // namespace

// Neither library is released after the lookups, because the function pointers in the returned
// link lead into their code.
Result<CableLink> load_cable_link() {
    HMODULE chan = LoadLibraryA("QVRCHAN.DLL");
    HMODULE port = chan ? LoadLibraryA("QVRPORT.DLL") : nullptr;
    if (!chan || !port)
        return Error::with(ENOENT, "QVRCHAN.DLL or QVRPORT.DLL does not load");
    CableLink link;
    // The chain stops at the first missing export and leaves the later fields unfilled, so a
    // partly bound link must not be returned.
    const bool bound = bind(chan, "MLCOpenChannel", link.open_channel) && bind(chan, "MLCRead", link.read) &&
                       bind(chan, "MLCWrite", link.write) && bind(chan, "MLCCloseChannel", link.close_channel) &&
                       bind(chan, "MLCGetDeviceId", link.get_device_id) &&
                       bind(chan, "MLCGetSocketInfo", link.get_socket_info) &&
                       bind(chan, "MLCPollChannels", link.poll_channels) &&
                       bind(port, "VCOMM_OpenComm", link.open_comm) && bind(port, "VCOMM_CloseComm", link.close_comm) &&
                       bind(port, "VCOMM_EscapeCommFunction", link.escape_comm);
    if (!bound)
        return Error::with(ENOENT, "an export of QVRCHAN.DLL or QVRPORT.DLL is missing");
    return link;
}

} // namespace qvr::cable
