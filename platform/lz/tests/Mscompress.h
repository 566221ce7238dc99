#pragma once
// Debian's compressor (mscompress) and expander (msexpand), run on files for
// the tests of what reads and writes the platform's compressed files.

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace qvr::lz::testing {

// Runs `program` with one argument, its standard input and output the given
// files when named; its exit status, -1 when it did not run to an end.
inline int run_tool(const char* program, const std::string& argument, const std::filesystem::path& in = {},
                    const std::filesystem::path& out = {}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!in.empty() && !std::freopen(in.c_str(), "rb", stdin))
            ::_exit(126);
        if (!out.empty() && !std::freopen(out.c_str(), "wb", stdout))
            ::_exit(126);
        if (argument.empty())
            ::execlp(program, program, static_cast<char*>(nullptr));
        else
            ::execlp(program, program, argument.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Compresses a file: the compressed file is the name with "_" added.
inline std::filesystem::path mscompress(const std::filesystem::path& p) {
    return run_tool("mscompress", p.string()) == 0 ? std::filesystem::path(p.string() + "_") : std::filesystem::path();
}

// Expands `in` into `out`; true when msexpand succeeded.
inline bool msexpand(const std::filesystem::path& in, const std::filesystem::path& out) {
    return run_tool("msexpand", "", in, out) == 0;
}

} // namespace qvr::lz::testing
