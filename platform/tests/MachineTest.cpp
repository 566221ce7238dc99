/*
 * Checks that a fresh machine's root is private and has its directories, and that shared-memory
 * names stay valid for awkward input.
 */
#include "platform/machine/Machine.h"
#include "platform/testing/TestMachine.h"

#include <sys/stat.h>

namespace fs = std::filesystem;
using qvr::testing::MachineTest;

TEST_F(MachineTest, RootIsCreatedPrivateWithWindowsTree) {
    // The temporary path may run through symbolic links, so it is resolved before the comparison.
    EXPECT_EQ(qvr::machine::root(), fs::canonical(machine_root()));
    EXPECT_TRUE(fs::is_directory(qvr::machine::windows_dir()));
    EXPECT_TRUE(fs::is_directory(qvr::machine::system_dir()));
    struct stat st {};
    ASSERT_EQ(::stat(qvr::machine::root().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(MachineTest, SharedMemoryNamesArePerMachineAndSafe) {
    const std::string name = qvr::machine::shm_name("mutex", "Area/..\\x y");
    EXPECT_TRUE(name.starts_with("/" + qvr::machine::shm_prefix()));
    // The search starts at 1 to skip the leading slash, which must be the only one.
    EXPECT_EQ(name.find('/', 1), std::string::npos);
    EXPECT_EQ(name.find(' '), std::string::npos);
    EXPECT_LE(qvr::machine::shm_name("area", std::string(400, 'a')).size(), 255u);
}
