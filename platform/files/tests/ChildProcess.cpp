/*
 * Starts helper programs with posix_spawn and polls for their end, or for a file they make, so
 * that a stuck helper cannot hang a test. m_pid ties the methods together: it is positive while a
 * child is still to be reaped and -1 once wait has collected it, after which kill_now and the
 * destructor do nothing. A test usually constructs the child, waits for its ready file, kills it
 * and then calls wait.
 */
#include "ChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qvr::files::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& output_file) {
    // A bare name is looked up beside the running test binary, so the working directory does not
    // matter.
    const std::string path = program.starts_with('/')
                                 ? program
                                 : (std::filesystem::read_symlink("/proc/self/exe").parent_path() / program).string();
    // The pointers refer to `path` and `args`, which outlive the spawn call; the null at the end
    // closes the list.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // Stderr is a duplicate of stdout and shares its file offset, so neither stream overwrites the
    // other.
    if (!output_file.empty()) {
        ::posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    const int rc = ::posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno.
    if (rc != 0)
        throw std::runtime_error("cannot start " + path);
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0) {
        kill_now();
        ::waitpid(m_pid, nullptr, 0);
    }
}

void ChildProcess::kill_now() {
    if (m_pid > 0)
        ::kill(m_pid, SIGKILL);
}

int ChildProcess::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            // Once reaped, the pid may be given to another process, so it is forgotten before
            // anything can signal it again.
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // The deadline is tested after the poll, so even a limit of zero notices a child that has
        // already ended.
        if (std::chrono::steady_clock::now() >= deadline) {
            kill_now();
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Only existence is tested: the file may still be empty when this returns true.
bool wait_for_file(const std::string& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace qvr::files::testing
