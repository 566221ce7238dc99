// The main of every test program. A process resolves its machine once (and
// maps its arena, loads its modules) on first use, so a test needs a process
// of its own for a machine of its own. ctest runs one test per process; a
// program run whole (no filter, or one that selects several tests) runs each
// selected test in a child process of its own, one after the other, and
// fails when any of them fails.

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kOneTestEnv = "QVR_TEST_IN_CHILD";

// A filter that names one test exactly (as ctest gives it) runs in-process.
bool names_one_test(const std::string& filter) {
    return !filter.empty() && filter.find_first_of("*?:-") == std::string::npos && filter.find('.') != std::string::npos;
}

// Runs this program again with `args`, in a child marked as one test's.
int run_child(const std::vector<std::string>& args, std::string* output) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int ends[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) {
        if (::pipe(ends) != 0)
            return -1;
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        posix_spawn_file_actions_addclose(&actions, ends[0]);
        posix_spawn_file_actions_addclose(&actions, ends[1]);
    }
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output) {
        ::close(ends[1]);
        char buf[4096];
        for (ssize_t n; spawned == 0 && (n = ::read(ends[0], buf, sizeof buf)) != 0;)
            if (n > 0)
                output->append(buf, size_t(n));
        ::close(ends[0]);
    }
    if (spawned != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The full names of the tests the arguments select, from the program's own list.
std::vector<std::string> selected_tests(const std::vector<std::string>& args) {
    std::vector<std::string> list_args = args;
    list_args.push_back("--gtest_list_tests");
    std::string listing;
    if (run_child(list_args, &listing) != 0)
        return {};
    std::vector<std::string> names;
    std::string suite;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        std::string line = listing.substr(start, end - start);
        start = end + 1;
        if (const size_t hash = line.find("  #"); hash != std::string::npos)
            line.erase(hash);
        if (line.empty())
            continue;
        if (line[0] != ' ')
            suite = line;
        else
            names.push_back(suite + line.substr(line.find_first_not_of(' ')));
    }
    return names;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    ::testing::InitGoogleTest(&argc, argv);
    const bool in_process = std::getenv(kOneTestEnv) || GTEST_FLAG_GET(list_tests) ||
                            names_one_test(GTEST_FLAG_GET(filter)) || GTEST_FLAG_GET(repeat) != 1;
    if (in_process)
        return RUN_ALL_TESTS();

    ::setenv(kOneTestEnv, "1", 1);
    // The children take the arguments but their own filter.
    std::vector<std::string> base;
    for (const auto& a : args)
        if (!a.starts_with("--gtest_filter="))
            base.push_back(a);
    std::vector<std::string> failed;
    size_t ran = 0;
    for (const std::string& name : selected_tests(args)) {
        std::vector<std::string> child = base;
        child.push_back("--gtest_filter=" + name);
        std::fflush(stdout);
        ++ran;
        if (run_child(child, nullptr) != 0)
            failed.push_back(name);
    }
    std::printf("\n%zu tests, each in a process of its own: %zu failed\n", ran, failed.size());
    for (const auto& name : failed)
        std::printf("  FAILED %s\n", name.c_str());
    return failed.empty() ? 0 : 1;
}
