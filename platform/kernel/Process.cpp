/*
 * Starts programs as child processes, keeps their entries in the machine's shared object table,
 * and reports or forces their end. A start finds the program, spawns it, then under the table lock
 * finds or makes its process object, takes one reference for the reaper and one for the handle,
 * and hands the child to a background thread. That thread reaps the child and stores its exit code
 * in the object, where process_exit_code reads it. The handover comes last because publishing
 * writes to the object and then gives the reaper's reference back.
 */
#include "platform/kernel/Process.h"

#include "platform/base/BoundedLog.h"
#include "platform/kernel/CommandLine.h"
#include "platform/kernel/Futex.h"
#include "platform/kernel/HandleTable.h"
#include "platform/kernel/Objects.h"
#include "platform/machine/Machine.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qvr::kernel {
namespace {

namespace fs = std::filesystem;

// Reaps the children this process started and publishes their exit codes
// in their process objects, for waiters in every process. One thread per
// process, started with the first child; it sleeps in poll on the
// children's pidfds.
class Reaper {
public:
    // Never deleted, so the detached thread can go on using the lock and the list while the
    // process runs its exit handlers.
    static Reaper& instance() {
        static Reaper* r = new Reaper;
        return *r;
    }

    void add(pid_t pid, int pidfd, uint32_t object) {
        {
            std::lock_guard g(m_lock);
            m_children.push_back(Child{pid, pidfd, object});
            if (!m_started) {
                m_started = true;
                std::thread([this] { loop(); }).detach();
            }
        }
        // Ends a poll that was set up without this child. A child that has already exited is not
        // missed: its pidfd is readable from the first poll that includes it.
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_wake, &one, sizeof one);
    }

private:
    struct Child {
        pid_t pid;
        int pidfd;
        uint32_t object;
    };

    // Non-blocking because loop() reads it after every successful poll, even when only a child's
    // pidfd woke it; a blocking read would then hang until the next add().
    Reaper() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    void loop() {
        for (;;) {
            std::vector<pollfd> fds{{m_wake, POLLIN, 0}};
            std::vector<Child> children;
            {
                std::lock_guard g(m_lock);
                // Copied so that poll sleeps without the lock and add() can get in. Only this
                // thread removes entries and closes their pidfds, so the copied descriptors stay
                // open until their turn comes.
                children = m_children;
            }
            for (const Child& c : children)
                fds.push_back({c.pidfd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            uint64_t drained;
            [[maybe_unused]] auto n = ::read(m_wake, &drained, sizeof drained);
            // Slot 0 of fds is the wake eventfd, so child i is at i + 1.
            for (size_t i = 0; i < children.size(); ++i) {
                if (fds[i + 1].revents == 0)
                    continue;
                int status = 0;
                if (::waitpid(children[i].pid, &status, WNOHANG) != children[i].pid)
                    continue;
                publish(children[i].object, exit_code_of(status));
                ::close(children[i].pidfd);
                // Taken only after publish() has let go of the table lock. spawn() calls add()
                // with the table lock held, so holding m_lock across publish() would take the two
                // locks in opposite orders and could deadlock.
                std::lock_guard g(m_lock);
                std::erase_if(m_children, [&](const Child& c) { return c.pid == children[i].pid; });
            }
        }
    }

    // A normal exit gives its low eight bits, so exit(3) reports 3; death by SIGKILL (9) reports
    // 128 + 9 = 137. A program that itself exits with 137 looks the same.
    static uint32_t exit_code_of(int status) {
        if (WIFEXITED(status))
            return static_cast<uint32_t>(WEXITSTATUS(status));
        return 128u + static_cast<uint32_t>(WTERMSIG(status));
    }

    static void publish(uint32_t object, uint32_t code) {
        auto header = segment::attach();
        auto self = segment::self_process();
        if (!header || !self)
            return;
        segment::Header& h = *header.value();
        segment::TableLock guard(h);
        segment::Object& o = h.objects[object];
        // The code goes in before ended is set, because process_exit_code reads ended without the
        // table lock and takes exit_code as valid once it is nonzero. The reference is dropped
        // last, as it keeps the slot from being freed during these writes.
        o.exit_code = code;
        o.has_exit_code = 1;
        o.ended.store(1);
        futex::wake_all(&o.ended);
        segment::drop_ref(h, object, self.value()); // the reaper's own reference
    }

    std::mutex m_lock;
    std::vector<Child> m_children;
    bool m_started = false;
    int m_wake;
};

// The regular-file test matters because directories usually pass the X_OK check too.
bool is_program(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::string linux_program_name(std::string_view name) {
    // Lower-casing first lets one suffix test match every spelling: "QvrHost.Exe" becomes
    // "qvrhost.exe", then "qvrhost". A bare ".exe" is exactly four long and stays whole, so the
    // result is never empty for a non-empty name.
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.size() > 4 && lower.ends_with(".exe"))
        lower.resize(lower.size() - 4);
    return lower;
}

void log_start(pid_t pid, const std::string& file, const std::vector<std::string>& args) {
    std::string line = std::to_string(pid) + " " + file;
    for (const std::string& a : args)
        line += " \"" + a + "\"";
    append_to_shared_log(process_log_path(), line + "\n");
}

// The child's environment: this process's, with the command line given for
// the child in place of any this process was given.
class ChildEnvironment {
public:
    // Borrows the strings of environ and points into m_line, so the object must stay in place,
    // with environ unchanged, until posix_spawn returns. This process's own command line is left
    // out even when none is given, or the child would take it for its own.
    explicit ChildEnvironment(const std::string_view* command_line) {
        const std::string prefix = std::string(kCommandLineVariable) + "=";
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind(prefix, 0) != 0)
                m_pointers.push_back(*e);
        // An empty line still sets the variable, with an empty value; only a null pointer leaves
        // it out.
        if (command_line) {
            m_line = prefix + std::string(*command_line);
            m_pointers.push_back(m_line.data());
        }
        m_pointers.push_back(nullptr);
    }
    char** get() { return m_pointers.data(); }

private:
    std::string m_line;
    std::vector<char*> m_pointers;
};

} // namespace

fs::path process_log_path() { return machine::root() / "log" / "processes.log"; }

Result<fs::path> find_program(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return Error::with(EINVAL, "empty program name");
    if (name.front() == '/') {
        if (is_program(fs::path(name)))
            return fs::path(name);
        return Error::with(ENOENT, "no such program");
    }
    if (name.find_first_of("/\\") != std::string_view::npos || name == "." || name == "..")
        return Error::with(EINVAL, "program name with a directory part");
    const std::string file = linux_program_name(name);
    std::vector<fs::path> dirs;
    std::error_code ec;
    // When the link cannot be read, the search goes on without the caller's own directory.
    if (auto self = fs::read_symlink("/proc/self/exe", ec); !ec)
        dirs.push_back(self.parent_path());
    dirs.push_back(machine::system_dir());
    dirs.push_back(machine::windows_dir());
    if (auto build = machine::build_output_dir())
        dirs.push_back(*build);
    for (const fs::path& dir : dirs) {
        if (is_program(dir / file))
            return dir / file;
    }
    return Error::with(ENOENT, "no such program");
}

namespace {

Result<StartedProcess> spawn(std::string_view program, std::span<const std::string> arguments,
                             const std::string_view* command_line) {
    QVR_TRY_ASSIGN(auto path, find_program(program));
    QVR_TRY_ASSIGN(auto header, segment::attach());
    QVR_TRY_ASSIGN(auto self, segment::self_process());
    std::string file = path.string();
    std::vector<char*> argv{file.data()};
    std::vector<std::string> args(arguments.begin(), arguments.end());
    // argv points into these strings, so args must not change between here and the spawn.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ChildEnvironment environment(command_line);
    if (int rc = ::posix_spawn(&pid, file.c_str(), nullptr, nullptr, argv.data(), environment.get()); rc != 0)
        return Error::with(rc, "start " + file);
    log_start(pid, file, args);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // For failures after the spawn: kills and reaps the child, so the caller gets an error with
    // neither a running program nor a zombie left behind.
    auto abandon_child = [&](Error e) -> Result<StartedProcess> {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        if (pidfd >= 0)
            ::close(pidfd);
        return e;
    };
    if (pidfd < 0)
        return abandon_child(Error::from_errno("pidfd_open"));
    segment::Header& h = *header;
    // Held from the lookup to the handover, so a child registering itself meanwhile cannot end up
    // with a second object.
    segment::TableLock guard(h);
    segment::reap_dead_processes(h);
    // The child may have registered itself already.
    uint32_t object = segment::find_process(h, static_cast<uint32_t>(pid));
    if (object == segment::kNone) {
        auto made = segment::allocate_object(h, ObjectKind::Process, {});
        if (!made)
            return abandon_child(made.error());
        object = made.value();
        h.objects[object].id = static_cast<uint32_t>(pid);
        if (auto added = segment::add_process(h, object); !added) {
            segment::free_object(h, object);
            return abandon_child(added.error());
        }
    }
    // Index + 1, so that 0 can mean no starter: a starter at index 0 is stored as 1.
    h.objects[object].related = self + 1;
    // The reaper's reference, dropped in publish(). If it cannot be taken and refs is 0, nobody
    // else holds the object and the slot is freed here; otherwise it is left to its holders.
    if (auto r = segment::add_ref(h, object, self); !r) {
        if (h.objects[object].refs == 0)
            segment::free_object(h, object);
        return abandon_child(r.error());
    }
    auto handle = objects::make_handle(h, ObjectKind::Process, object);
    if (!handle) {
        segment::drop_ref(h, object, self);
        return abandon_child(handle.error());
    }
    Reaper::instance().add(pid, pidfd, object);
    return StartedProcess{handle.value(), static_cast<ProcessId>(pid)};
}

} // namespace

Result<StartedProcess> start_process(std::string_view program, std::span<const std::string> arguments) {
    return spawn(program, arguments, nullptr);
}

Result<StartedProcess> start_process_with_command_line(std::string_view program,
                                                       std::span<const std::string> arguments,
                                                       std::string_view command_line) {
    // The line travels as an environment string, which ends at the first NUL, so the child would
    // see it cut short.
    if (command_line.find('\0') != std::string_view::npos)
        return Error::with(EINVAL, "command line with a NUL");
    return spawn(program, arguments, &command_line);
}

Result<uint32_t> process_exit_code(Handle process) {
    QVR_TRY_ASSIGN(auto object, objects::resolve(process, ObjectKind::Process));
    auto header = segment::attach();
    segment::Object& o = *object;
    if (o.ended.load() != 0)
        return o.exit_code;
    if (!segment::liveness_dead(o))
        return kStillActive;
    // Zero is tested first because related - 1 would otherwise index far outside the table.
    const bool starter_lives = o.related != 0 && !segment::process_dead(header.value()->objects[o.related - 1]);
    if (starter_lives) // its reaper is about to publish the code
        return kStillActive;
    return Error::with(ENOENT, "exit code of the process is not known");
}

ProcessId current_process_id() { return static_cast<ProcessId>(::getpid()); }

Result<Handle> open_process(ProcessId id) {
    return objects::open_registered(ObjectKind::Process, segment::find_process, id, "no such process");
}

bool is_process_alive(ProcessId id) { return objects::is_registered(segment::find_process, id); }

std::vector<ProcessId> machine_processes() {
    std::vector<ProcessId> out;
    auto header = segment::attach();
    if (!header || !segment::self_process()) // the caller is one of them
        return out;
    segment::Header& h = *header.value();
    segment::TableLock guard(h);
    // Entries are object index + 1 with 0 for a free place. Ended processes can still be listed,
    // hence the second test.
    for (uint32_t p : h.processes)
        if (p != 0 && !segment::process_dead(h.objects[p - 1]))
            out.push_back(h.objects[p - 1].id);
    return out;
}

// Returns once the signal is sent, without waiting for the end; the exit code appears later, when
// the starter's reaper publishes it.
Result<void> terminate_process(ProcessId id) {
    // The pidfd pins the process: once it is known to be the machine's, the
    // signal cannot reach another process that took the id meanwhile.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0));
    if (pidfd < 0)
        return Error::with(ENOENT, "no such process");
    const bool ours = is_process_alive(id);
    const int rc = ours ? static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0)) : -1;
    ::close(pidfd);
    if (!ours)
        return Error::with(ENOENT, "no such process of the machine");
    if (rc != 0)
        return Error::from_errno("pidfd_send_signal");
    return {};
}

} // namespace qvr::kernel
