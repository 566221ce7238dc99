#pragma once
// Whether the machine runs the toolbox program (qvrdesk): the instance
// mutex it holds while it runs. Its thread is toolbox/FirstInstance.h's.

#include "platform/kernel/Mutex.h"

namespace qvr::toolbox::testing {

inline bool toolbox_running() {
    auto running = qvr::kernel::open_mutex("Is_Yorvane_Running");
    if (!running)
        return false;
    (void)qvr::kernel::close_handle(*running);
    return true;
}

} // namespace qvr::toolbox::testing
