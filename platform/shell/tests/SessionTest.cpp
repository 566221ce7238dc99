// qvrsession: a machine session starts the programs of the Run key, each
// with its command line as written, and goes past one that cannot start.

#include "platform/kernel/Kernel.h"
#include "platform/settings/Registry.h"
#include "platform/testing/HelperProcess.h"
#include "platform/testing/TestMachine.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace qvr::kernel;

class SessionTest : public qvr::testing::MachineTest {
protected:
    // qvrsession run to its end: its exit code, or kStillActive at the limit.
    static uint32_t run_session() {
        auto session = start_process("qvrsession");
        EXPECT_TRUE(session.ok());
        if (!session)
            return kStillActive;
        EXPECT_EQ(wait_for_single(session->handle, 30000).value().status, WaitStatus::Signalled);
        const uint32_t code = process_exit_code(session->handle).value();
        (void)close_handle(session->handle);
        return code;
    }
    static void set_run_value(const char* name, DWORD type, const void* data, DWORD size) {
        HKEY run = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr,
                                  0, KEY_ALL_ACCESS, nullptr, &run, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExA(run, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(run);
    }
    static void set_run_line(const char* name, const std::string& line) {
        set_run_value(name, REG_SZ, line.c_str(), DWORD(line.size() + 1));
    }
};

TEST_F(SessionTest, EveryProgramOfTheRunKeyStartsWithItsLineAndOneMissingIsPassedOver) {
    auto started = create_event("session-started", Reset::Manual, InitialState::Clear);
    ASSERT_TRUE(started.ok());
    set_run_line("Gone", "no_such_program /st 2");
    const DWORD number = 7;
    set_run_value("Number", REG_DWORD, &number, sizeof number);
    // The helper reports its line, sets the event and ends before the words
    // that are not its steps.
    const std::string line = "QVRTESTHELPER.EXE --tag session cmdline \"event.open session-started\" "
                             "\"set session-started\" \"exit 0\" /fn \"VH Lumora Photo Printer\" /st 2";
    set_run_line("VH Photo Printer Toolbox", line);
    EXPECT_EQ(run_session(), 1u);
    ASSERT_EQ(wait_for_single(started->handle, 30000).value().status, WaitStatus::Signalled);
    std::ifstream report(qvr::testing::helper_report_path("session"));
    std::string first;
    std::getline(report, first);
    EXPECT_EQ(first, "cmdline -> " + line.substr(line.find("--tag")));
}

TEST_F(SessionTest, ASessionWithoutRunValuesStartsNothingAndEndsWell) {
    EXPECT_EQ(run_session(), 0u);
}

} // namespace
