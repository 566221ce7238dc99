#include "platform/vxd/HostLauncher.h"

#include "platform/machine/Machine.h"
#include "platform/vxd/Device.h"

#include <cerrno>
#include <chrono>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qvr::vxd {
namespace {

constexpr const char* kHostProgram = "qvrkernelhost";
constexpr auto kStartLimit = std::chrono::seconds(10);

// The start lock, held while it lives (its descriptor carries the lock).
class FileLock {
public:
    [[nodiscard]] static Result<FileLock> take(const fs::path& path) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd)
            return Error::from_errno("kernel host: start lock");
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() > deadline)
                return Error::with(ETIMEDOUT, "kernel host: start lock held too long");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return FileLock(std::move(fd));
    }

private:
    explicit FileLock(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};

Result<UniqueFd> connect_socket() { return wire::open_socket(wire::SocketRole::Connect); }

// The host program: the machine's system directory first (an installed
// system), then the directory this library was loaded from (a build).
Result<fs::path> find_host_program() {
    std::vector<fs::path> dirs{machine::system_dir()};
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&find_host_program), &info) && info.dli_fname)
        dirs.push_back(fs::path(info.dli_fname).parent_path());
    for (const auto& dir : dirs) {
        const fs::path p = dir / kHostProgram;
        if (::access(p.c_str(), X_OK) == 0)
            return p;
    }
    return Error::with(ENOENT, "kernel host: program qvrkernelhost not found");
}

// Starts the host detached from this process (it outlives its starter) and
// waits until it reports that it listens, or why it could not.
Result<void> start_host() {
    QVR_TRY_ASSIGN(const fs::path program, find_host_program());
    const std::string path = program.string();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return Error::from_errno("kernel host: pipe");
    UniqueFd ready_read(ends[0]);
    UniqueFd ready_write(ends[1]);
    const pid_t child = ::fork();
    if (child < 0)
        return Error::from_errno("kernel host: fork");
    if (child == 0) {
        // Intermediate child: start the host in a session of its own and leave.
        ::setsid();
        if (::fork() != 0)
            ::_exit(0);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::dup2(ready_write.get(), 3);
        ::close_range(4, ~0u, 0);
        ::execl(path.c_str(), kHostProgram, "--ready-fd", "3", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ready_write.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::string report;
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{ready_read.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) == 0) {
            report = "kernel host: no answer from the starting host";
            break;
        }
        char buf[512];
        ssize_t n = ::read(ready_read.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        report.append(buf, size_t(n));
    }
    ready_read.reset();
    if (report == "ready\n")
        return {};
    if (report.empty())
        report = "kernel host: the host ended before it listened";
    while (!report.empty() && report.back() == '\n')
        report.pop_back();
    return Error::with(kErrorHostUnavailable, report);
}

// Connects under the start lock: a host exits only under that lock, and
// only when no connection is waiting, so a connection made under it always
// reaches a host that serves it. The lock is not held for the open itself,
// which may take as long as a driver's load.
Result<UniqueFd> connect_to_host(wire::Kind kind) {
    auto lock = FileLock::take(wire::start_lock_path());
    if (!lock)
        return Error::with(kErrorHostUnavailable, lock.error().describe());
    auto fd = connect_socket();
    if (!fd && kind == wire::Kind::OpenDevice) {
        if (auto started = start_host(); !started)
            return started.error();
        fd = connect_socket();
    }
    if (!fd)
        return Error::with(kErrorHostUnavailable, fd.error().describe());
    return fd;
}

} // namespace

Result<UniqueFd> open_on_host(wire::Kind kind, std::string_view name) {
    QVR_TRY_ASSIGN(UniqueFd fd, connect_to_host(kind));
    // A host that refuses the connection answers before it reads the open,
    // and may have closed its end when the open goes: its answer still counts.
    auto sent = wire::send(fd.get(), kind, wire::Writer().text(name).body());
    auto reply = wire::receive(fd.get(), wire::max_body);
    if (!reply || reply->kind != wire::Kind::OpenReply)
        return Error::with(kErrorHostUnavailable,
                           sent ? "kernel host: no answer to the open" : sent.error().describe());
    wire::Reader r(reply->body);
    const uint32_t error = r.u32();
    std::string text = r.text(4096);
    if (!r.ok())
        return Error::with(kErrorHostUnavailable, "kernel host: malformed answer to the open");
    if (error != 0)
        return Error::with(int(error), text);
    return fd;
}

} // namespace qvr::vxd
