// qvrspoold: the machine's print spooler. Started by the first client call
// (platform/spooler/Client.h) with --detach: it listens, then carries on in a
// process of its own session while the one that was started exits 0 (or 1,
// with the reason in the spooler's log, when it cannot serve).

#include "platform/machine/Machine.h"
#include "platform/spooler/daemon/Log.h"
#include "platform/spooler/daemon/Service.h"

#include <csignal>
#include <malloc.h>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    bool detach = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--detach") == 0)
            detach = true;
    std::signal(SIGPIPE, SIG_IGN);
    // Message bodies of clients come and go: large ones are mapped apart and
    // given back to the system when freed, not kept in the heap.
    ::mallopt(M_MMAP_THRESHOLD, 128 << 10);
    (void)!::chdir("/");
    auto service = qvr::spooler::daemon::Service::create();
    if (!service) {
        qvr::spooler::daemon::open_log();
        qvr::spooler::daemon::log_line("cannot start: " + service.error().describe());
        return 1;
    }
    // Who serves the machine, for the tools and tests that watch it: written
    // before the started process ends, so it names the spooler once its
    // starter goes on.
    auto write_pid_file = [](pid_t server) {
        const auto pid_file = qvr::machine::runtime_dir() / "spooler.pid";
        if (int fd = ::open(pid_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
            const std::string pid = std::to_string(server) + "\n";
            (void)!::write(fd, pid.data(), pid.size());
            ::close(fd);
        }
    };
    if (detach) {
        ::setsid();
        const pid_t child = ::fork();
        if (child < 0)
            return 1;
        if (child > 0) {
            write_pid_file(child);
            ::_exit(0);
        }
    } else {
        write_pid_file(::getpid());
    }
    qvr::spooler::daemon::log_line("listening");
    (*service)->run();
    return 0;
}
