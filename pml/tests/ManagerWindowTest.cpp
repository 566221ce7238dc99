// PMLActualInit and PMLActualDeInit: the manager window on the calling
// thread, its state in the global record.

#include "pml/ManagerWindow.h"
#include "pml/PmlProcess.h"
#include "pml/tests/ScriptedPrinter.h"
#include "platform/kernel/Thread.h"
#include "platform/testing/TestMachine.h"
#include "platform/user/Window.h"

#include <gtest/gtest.h>

namespace qvr::pml::testing {
namespace {

// Adds nothing to the machine fixture: no PmlProcess instance is set beforehand, which the first
// expectation of the next test relies on.
class PmlManagerWindowTest : public qvr::testing::MachineTest {};

TEST_F(PmlManagerWindowTest, InitMakesTheWindowOnTheCallingThreadAndDeInitEndsIt) {
    EXPECT_EQ(PMLActualInit(), -11) << "no process state yet";
    ScriptedPrinter printer;
    auto attached = PmlProcess::attach(printer);
    ASSERT_TRUE(attached.ok());
    std::unique_ptr<PmlProcess> pml = std::move(attached).value();
    // PMLActualInit takes no arguments and finds its state through this instance; without it the
    // call above gave -11.
    PmlProcess::set_instance(pml.get());
    EXPECT_EQ(pml->global().state, PmlManagerNotReady);

    ASSERT_EQ(PMLActualInit(), 1);
    const HWND window = pml->global().manager_window;
    EXPECT_EQ(pml->global().state, PmlManagerReady);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), kernel::current_thread_id());
    EXPECT_TRUE(GetClassInfo(nullptr, kPmlWindowClass, nullptr));
    // A second init also reports 1, so the return value does not tell whether a window was made.
    // The unchanged handle does.
    EXPECT_EQ(PMLActualInit(), 1);
    EXPECT_EQ(pml->global().manager_window, window) << "a ready manager is left as it is";

    EXPECT_EQ(PMLActualDeInit(0), 1);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(pml->global().manager_window, 0u);
    EXPECT_EQ(pml->global().state, PmlManagerNotReady);
    EXPECT_FALSE(GetClassInfo(nullptr, kPmlWindowClass, nullptr));
    // Deinit with no window left still returns 1, so callers may repeat it.
    EXPECT_EQ(PMLActualDeInit(0), 1);

    ASSERT_EQ(PMLActualInit(), 1) << "the manager can be made again";
    EXPECT_TRUE(IsWindow(pml->global().manager_window));
    PMLActualDeInit(0);
}

// The first attachment stays alive while the second is made. The channel value written through one
// and read through the other shows that attaching again does not reset the port records.
TEST_F(PmlManagerWindowTest, TheSharedRecordsAreMadeOnceAndSeenByTheNextAttach) {
    ScriptedPrinter printer;
    auto first = PmlProcess::attach(printer);
    ASSERT_TRUE(first.ok());
    for (uint8_t i = 0; i < 3; ++i)
        EXPECT_EQ((*first)->port(i).port_index, i);
    (*first)->port(2).channel = 0x0281;
    auto second = PmlProcess::attach(printer);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(&(*second)->port(0), &(*first)->port(0)) << "one area at one address";
    EXPECT_EQ((*second)->port(2).channel, 0x0281);
    // Two attachments made by this one process leave the count at 1, not 2.
    EXPECT_EQ((*second)->global().attach_count, 1);
}

} // namespace
} // namespace qvr::pml::testing
