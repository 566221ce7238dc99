#include "platform/spooler/Client.h"

#include "platform/machine/Machine.h"
#include "platform/spooler/Spooler.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace qvr::spooler {
namespace {

constexpr const char* kSpoolerProgram = "qvrspoold";

// The start lock for the length of one connect. Its holders only connect or
// start a spooler (bounded by the spooler's own start), so a blocking wait
// ends.
Result<UniqueFd> take_start_lock() {
    UniqueFd fd(::open(start_lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return Error::from_errno("spooler: start lock");
    while (::flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            return Error::from_errno("spooler: start lock");
    return fd;
}

// The spooler program: the machine's system directory first (an installed
// system), then the directory this library was loaded from (a build).
Result<fs::path> find_spooler_program() {
    std::vector<fs::path> dirs{machine::system_dir()};
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&find_spooler_program), &info) && info.dli_fname)
        dirs.push_back(fs::path(info.dli_fname).parent_path());
    for (const auto& dir : dirs)
        if (::access((dir / kSpoolerProgram).c_str(), X_OK) == 0)
            return dir / kSpoolerProgram;
    return Error::with(ERROR_SERVICE_NOT_ACTIVE, "spooler: program qvrspoold not found");
}

// Runs the spooler; it listens before its first process ends and carries on
// detached, so the exit code of what we ran says whether it came up.
Result<void> start_spooler() {
    QVR_TRY_ASSIGN(const fs::path program, find_spooler_program());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(kSpoolerProgram), const_cast<char*>("--detach"), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return Error::with(ERROR_SERVICE_NOT_ACTIVE, "spooler: cannot run qvrspoold");
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno == ECHILD)
            return {}; // reaped for us (SIGCHLD ignored): the connect will tell
        if (errno != EINTR)
            return Error::with(ERROR_SERVICE_NOT_ACTIVE, "spooler: lost qvrspoold");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Error::with(ERROR_SERVICE_NOT_ACTIVE, "spooler: qvrspoold did not start (see its log)");
    return {};
}

Result<UniqueFd> connect_once() { return vxd::wire::open_socket(vxd::wire::SocketRole::Connect, socket_path()); }

} // namespace

Result<UniqueFd> connect_to_spooler() {
    QVR_TRY_ASSIGN(UniqueFd lock, take_start_lock());
    auto fd = connect_once();
    if (fd)
        return fd;
    QVR_TRY(start_spooler());
    fd = connect_once();
    if (!fd)
        return Error::with(ERROR_SERVICE_NOT_ACTIVE, fd.error().describe());
    return fd;
}

Result<Reply> call(int fd, Request request, const vxd::wire::Writer& body,
                   const std::function<void(uint32_t)>& cancelled) {
    // A spooler that refuses a connection answers before it reads the
    // request, and may have closed its end when the request goes: its
    // answer still counts.
    (void)vxd::wire::send(fd, vxd::wire::Kind(request), body.body());
    for (;;) {
        auto reply = receive_with_descriptor(fd);
        if (reply && reply->kind == Request::Cancelled) {
            if (cancelled) {
                vxd::wire::Reader r(reply->body);
                cancelled(r.u32());
            }
            continue;
        }
        if (!reply || reply->kind != Request::Reply || reply->body.size() < 4)
            return Error::with(ERROR_SERVICE_NOT_ACTIVE, "spooler: connection lost");
        vxd::wire::Reader r(reply->body);
        if (const uint32_t error = r.u32(); error != 0)
            return Error::with(int(error), "spooler: refused");
        reply->body.erase(reply->body.begin(), reply->body.begin() + 4);
        return Reply{std::move(reply->body), std::move(reply->descriptor)};
    }
}

} // namespace qvr::spooler
