#pragma once
// A fresh machine for one test: a temporary root, exported as QVR_MACHINE
// before anything of the platform runs, removed with its shared-memory
// objects afterwards. Tests run one per process (ctest, or the test main
// when a program is run whole: TestMain.cpp), so the machine a process
// resolves is the test's own. Child processes inherit it.

#include <filesystem>
#include <gtest/gtest.h>

namespace qvr::testing {

class TestMachine {
public:
    TestMachine();
    ~TestMachine();
    TestMachine(const TestMachine&) = delete;
    TestMachine& operator=(const TestMachine&) = delete;

    const std::filesystem::path& root() const { return m_root; }

    // Sets the machine's time scale (the "time_scale" file in its root).
    // Takes effect for processes that read it later: call it before the
    // test's first kernel call; helpers started afterwards inherit it.
    void set_time_scale(double scale);

private:
    std::filesystem::path m_root;
};

// A GoogleTest fixture that owns a TestMachine.
class MachineTest : public ::testing::Test {
protected:
    const std::filesystem::path& machine_root() const { return m_machine.root(); }
    TestMachine& machine() { return m_machine; }

private:
    TestMachine m_machine;
};

} // namespace qvr::testing
