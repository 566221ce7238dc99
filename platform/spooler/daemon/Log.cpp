/*
 * Keeps the spooler's log in a single BoundedLog, which open_log opens under the machine's root;
 * log_line then puts the process id before the text and a newline after it.
 */
#include "platform/spooler/daemon/Log.h"

#include "platform/base/BoundedLog.h"
#include "platform/machine/Machine.h"

#include <sys/stat.h>
#include <unistd.h>

namespace qvr::spooler::daemon {
namespace {

BoundedLog& the_log() {
    static BoundedLog log;
    return log;
}

} // namespace

void open_log() {
    const auto dir = machine::root() / "spooler";
    ::mkdir(dir.c_str(), 0700);
    the_log().open(dir / "spooler.log");
}

void log_line(const std::string& line) { the_log().append(std::to_string(::getpid()) + " " + line + "\n"); }

} // namespace qvr::spooler::daemon
