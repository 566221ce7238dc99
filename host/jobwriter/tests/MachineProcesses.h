#pragma once
// The processes of a program running on this process's machine (the one its
// QVR_MACHINE names), found in /proc by their name and their environment.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qvr::jobwriter::testing {

inline std::string proc_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `comm` is the program's name as /proc shows it (at most 15 characters).
inline std::vector<pid_t> machine_processes(const std::string& comm) {
    std::vector<pid_t> pids;
    const char* root = std::getenv("QVR_MACHINE");
    if (!root)
        return pids;
    const std::string machine = std::string("QVR_MACHINE=") + root;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            proc_file(entry.path() / "comm") != comm + "\n")
            continue;
        std::string environment = proc_file(entry.path() / "environ");
        std::replace(environment.begin(), environment.end(), '\0', '\n');
        if (("\n" + environment).find("\n" + machine + "\n") != std::string::npos)
            pids.push_back(pid_t(std::stoi(name)));
    }
    return pids;
}

} // namespace qvr::jobwriter::testing
