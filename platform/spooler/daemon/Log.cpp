/*
 * Opens an append-only log and writes each event to it in a single write call, prefixed with the
 * process id; without an open log, a line is dropped silently.
 */
#include "platform/spooler/daemon/Log.h"

#include "platform/machine/Machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvr::spooler::daemon {
namespace {
int g_log = -1;
}

void open_log() {
    const auto dir = machine::root() / "spooler";
    ::mkdir(dir.c_str(), 0700);
    g_log = ::open((dir / "spooler.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
}

void log_line(const std::string& line) {
    if (g_log < 0)
        return;
    const std::string text = std::to_string(::getpid()) + " " + line + "\n";
    (void)!::write(g_log, text.data(), text.size());
}

} // namespace qvr::spooler::daemon
