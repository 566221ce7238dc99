#pragma once
// Runs one scenario of a probe program (a test program of the toolbox that
// prints "NAME VALUE" result lines and "call ..." lines) on the test's
// machine, bounded by `timeout` seconds, and reads what it printed.

#include "platform/machine/Machine.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qvr::toolbox::testing {

struct ProbeRun {
    int exit_code = -1;
    std::map<std::string, long long> results;
    std::vector<std::string> calls;
    std::string output;

    long long operator[](const std::string& name) const {
        auto it = results.find(name);
        return it == results.end() ? -99999 : it->second;
    }
    size_t position(const std::string& call) const {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i] == call)
                return i;
        return calls.size();
    }
};

// `program` and `scenario` are the test's own fixed words.
inline ProbeRun run_probe(const std::string& program, const std::string& scenario, int timeout = 150) {
    ProbeRun run;
    const auto path = qvr::machine::build_output_dir().value_or(qvr::machine::system_dir()) / program;
    const std::string command =
        "timeout -k 5 " + std::to_string(timeout) + " " + path.string() + " " + scenario + " 2>&1";
    FILE* probe = ::popen(command.c_str(), "r");
    if (!probe)
        return run;
    char chunk[4096];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, probe))
        run.output.append(chunk, n);
    const int status = ::pclose(probe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("call ", 0) == 0) {
            run.calls.push_back(line.substr(5));
            continue;
        }
        const size_t space = line.rfind(' ');
        if (space != std::string::npos && space + 1 < line.size())
            run.results[line.substr(0, space)] = std::atoll(line.c_str() + space + 1);
    }
    return run;
}

} // namespace qvr::toolbox::testing
