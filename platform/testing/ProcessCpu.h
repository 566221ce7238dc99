#pragma once
// CPU time (user and system) a process has used so far, from /proc; 0 for a
// process that is gone. For benchmarks that measure what idle programs cost.

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace qvr::testing {

inline double process_cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto name_end = all.rfind(')');
    if (name_end == std::string::npos)
        return 0;
    std::istringstream fields(all.substr(name_end + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i)
        fields >> skip;
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / double(::sysconf(_SC_CLK_TCK));
}

} // namespace qvr::testing
