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

class FileLock {
public:
    static Result<FileLock> take(const fs::path& path) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return Error::from_errno("kernel host: start lock");
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() > deadline) {
                ::close(fd);
                return Error::with(ETIMEDOUT, "kernel host: start lock held too long");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return FileLock(fd);
    }
    FileLock(FileLock&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    explicit FileLock(int fd) : m_fd(fd) {}
    int m_fd;
};

Result<int> connect_socket() { return wire::open_socket(wire::SocketRole::Connect); }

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
    auto program = find_host_program();
    if (!program)
        return program.error();
    const std::string path = program->string();
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return Error::from_errno("kernel host: pipe");
    const pid_t child = ::fork();
    if (child < 0) {
        Error e = Error::from_errno("kernel host: fork");
        ::close(ready[0]);
        ::close(ready[1]);
        return e;
    }
    if (child == 0) {
        // Intermediate child: start the host in a session of its own and leave.
        ::setsid();
        if (::fork() != 0)
            ::_exit(0);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::dup2(ready[1], 3);
        ::close_range(4, ~0u, 0);
        ::execl(path.c_str(), kHostProgram, "--ready-fd", "3", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::string report;
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{ready[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) == 0) {
            report = "kernel host: no answer from the starting host";
            break;
        }
        char buf[512];
        ssize_t n = ::read(ready[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        report.append(buf, size_t(n));
    }
    ::close(ready[0]);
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
Result<int> connect_to_host(wire::Kind kind) {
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

Result<int> open_on_host(wire::Kind kind, std::string_view name) {
    auto fd = connect_to_host(kind);
    if (!fd)
        return fd.error();
    auto fail = [&](Error e) -> Result<int> {
        ::close(*fd);
        return e;
    };
    // A host that refuses the connection answers before it reads the open,
    // and may have closed its end when the open goes: its answer still counts.
    auto sent = wire::send(*fd, kind, wire::Writer().text(name).body());
    auto reply = wire::receive(*fd, wire::max_body);
    if (!reply || reply->kind != wire::Kind::OpenReply)
        return fail(Error::with(kErrorHostUnavailable,
                                sent ? "kernel host: no answer to the open" : sent.error().describe()));
    wire::Reader r(reply->body);
    const uint32_t error = r.u32();
    std::string text = r.text(4096);
    if (!r.ok())
        return fail(Error::with(kErrorHostUnavailable, "kernel host: malformed answer to the open"));
    if (error != 0)
        return fail(Error::with(int(error), text));
    return *fd;
}

} // namespace qvr::vxd
