#pragma once
// The client side of the spooler: reaching qvrspoold over its socket,
// starting it when none listens.
//
// Every connect runs under the machine's spooler start lock, which the
// spooler also takes (without waiting) before it decides to exit; so a
// client never meets a spooler that is going away, and two racing starters
// start one spooler.

#include "platform/base/Result.h"
#include "platform/base/UniqueFd.h"
#include "platform/spooler/Protocol.h"

#include <functional>
#include <vector>

namespace qvr::spooler {

// A connection to the machine's spooler, started when absent.
Result<UniqueFd> connect_to_spooler();

struct Reply {
    std::vector<uint8_t> body; // what follows the error word
    UniqueFd descriptor;       // a descriptor that came with it
};

// Sends one request and waits for its reply. A reply with an error code
// gives an Error with that code; a broken connection ERROR_SERVICE_NOT_ACTIVE.
// A notice that a job was cancelled, met on the way, is handed to
// `cancelled` (when given) with the job's id.
Result<Reply> call(int fd, Request request, const vxd::wire::Writer& body,
                   const std::function<void(uint32_t)>& cancelled = nullptr);

} // namespace qvr::spooler
