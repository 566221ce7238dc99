#pragma once
// Reaching the machine's kernel host from a client process: connect to its
// socket, starting the host program when none listens.
//
// Every connect runs under the machine's start lock, which the host also
// takes (without waiting) before it decides to exit; so an open never meets
// a host that is going away, and two racing openers start one host. The
// open's answer is awaited without the lock: a slow open (a driver's load)
// holds up no other opener.

#include "platform/base/Result.h"
#include "platform/vxd/Wire.h"

#include <string_view>

namespace qvr::vxd {

// Connects and opens `name` (OpenDevice) or the statistics read-out
// (OpenMonitor; never starts a host). Returns the connection, the open
// accepted; the host's refusal comes back as its Error code and text.
[[nodiscard]] Result<UniqueFd> open_on_host(wire::Kind kind, std::string_view name);

} // namespace qvr::vxd
