// qvrkernelhost: the machine's kernel host. Started by the first process
// that opens a device (see platform/vxd/Device.h); reports on the descriptor
// given with --ready-fd "ready" once it listens, or why it cannot; exits
// when nothing is open any more.

#include "platform/vxd/host/HostLog.h"
#include "platform/vxd/host/KernelHost.h"

#include <csignal>
#include <malloc.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    int ready_fd = -1;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--ready-fd") == 0)
            ready_fd = std::atoi(argv[i + 1]);
    std::signal(SIGPIPE, SIG_IGN);
    // Message bodies of clients come and go: large ones are mapped apart and
    // given back to the system when freed, not kept in the heap.
    ::mallopt(M_MMAP_THRESHOLD, 128 << 10);
    auto say = [&](const std::string& text) {
        if (ready_fd >= 0) {
            (void)!::write(ready_fd, text.data(), text.size());
            ::close(ready_fd);
            ready_fd = -1;
        }
    };
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::filesystem::path program_dir = n > 0 ? std::filesystem::path(std::string(self, size_t(n))).parent_path()
                                                    : std::filesystem::path();
    // The host outlives its starter: it pins no directory of the starter's.
    (void)!::chdir("/");
    auto host = qvr::vxd::host::KernelHost::create(program_dir);
    if (!host) {
        qvr::vxd::host::host_log("cannot start: " + host.error().describe());
        say(host.error().describe() + "\n");
        return 1;
    }
    qvr::vxd::host::host_log("listening");
    say("ready\n");
    (*host)->run();
    qvr::vxd::host::host_log("nothing open; exiting");
    return 0;
}
