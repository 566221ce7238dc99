// qvrprogman: the machine's Program Manager service, started by the first
// DDE client that asks for "PROGMAN" (platform/shell/Dde.h). It ends after a
// minute of machine time without a conversation, or after
// QVR_PROGMAN_IDLE_MS milliseconds when that is set.

#include "platform/shell/progman/ProgmanService.h"

#include <cstdlib>

int main() {
    unsigned idle_ms = 60000;
    if (const char* v = std::getenv("QVR_PROGMAN_IDLE_MS"); v && *v)
        idle_ms = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    return qvr::shell::progman::run_service(idle_ms);
}
