/*
 * Asks the printer's control socket for its status and picks the job number and the conditions
 * that hold it out of the text that comes back.
 */
#include "sim/Panel.h"

#include "sim/ControlServer.h"

#include <cstdio>
#include <sstream>

namespace qvr::sim {

PanelState read_panel(int port) {
    PanelState state;
    auto answer = send_control_line("lpt" + std::to_string(port + 1) + " status");
    if (!answer)
        return state;
    const std::string& text = *answer;
    unsigned printed = 0, job = 0;
    const size_t first = text.find("pages printed:");
    state.answered = first != std::string::npos &&
                     std::sscanf(text.c_str() + first, "pages printed: %u, job %u", &printed, &job) == 2;
    state.job = job;
    const size_t at = text.find("conditions:");
    if (at == std::string::npos)
        return state;
    // The 11 skipped characters are "conditions:" itself. When no newline follows, find returns
    // npos and the huge count makes substr run to the end.
    std::istringstream words(text.substr(at + 11, text.find('\n', at) - at - 11));
    for (std::string word; words >> word;)
        if (word != "none" && word != "busy")
            state.conditions += (state.conditions.empty() ? "" : " ") + word;
    return state;
}

} // namespace qvr::sim
