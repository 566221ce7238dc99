// Kernel objects shared by real processes: the test against scripted
// helper processes (platform/testing/HelperProcess.h).

#include "platform/kernel/Kernel.h"

#include "platform/testing/HelperProcess.h"
#include "platform/machine/Machine.h"
#include "platform/testing/TestMachine.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace qvr::kernel;
using qvr::testing::HelperProcess;

// Each test runs on a machine of its own, so names such as "M" or "A" can be used again from test
// to test without meeting older objects.
class CrossProcessTest : public qvr::testing::MachineTest {};

namespace {

// Outcomes of several helpers are put in one list before counting, since the tests fix how many
// processes get a result but not which ones.
long count_of(const std::vector<std::string>& outcomes, const std::string& what) {
    return std::count(outcomes.begin(), outcomes.end(), what);
}

// Takes the value without looking at the error, so it is meant for handles that are known to be
// waitable.
WaitStatus wait_status(Handle h, uint32_t ms) { return wait_for_single(h, ms).value().status; }

} // namespace

TEST_F(CrossProcessTest, MutexOwnedByAnotherProcess) {
    // Each case: a helper takes "M" as the script says and stops at barrier
    // "held"; the test then checks what it can do with the mutex meanwhile
    // and after the helper goes on (to its end, or SIGKILL).
    struct Case {
        const char* what;
        std::vector<std::string> steps;
        // True kills the helper at the barrier, while it still owns the mutex; false lets the
        // script run on past it.
        bool kill;
        // What the test's own wait must give once the helper has let go of the mutex, by its last
        // release or by its end.
        WaitStatus test_wait_after;
    } cases[] = {
        {"recursion of three needs three releases",
         {"mutex M", "wait M 0 signalled", "wait M 0 signalled", "wait M 0 signalled", "release M", "release M",
          "barrier held", "release M", "release.refused M", "barrier done"},
         false, WaitStatus::Signalled},
        {"holder killed while owning gives the next waiter abandoned",
         {"mutex M", "wait M 0 signalled", "wait M 0 signalled", "barrier held", "hold"}, true,
         WaitStatus::Abandoned},
        {"holder ending while owning gives the next waiter abandoned",
         {"mutex M", "wait M 0 signalled", "barrier held", "exit 0"}, false, WaitStatus::Abandoned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The test opens its own handle before the helper starts, so the mutex outlives the helper
        // and can still report how its owner ended.
        auto m = create_mutex("M", InitialOwner::No);
        ASSERT_TRUE(m.ok());
        HelperProcess helper = HelperProcess::start(c.steps);
        ASSERT_TRUE(helper.reached("held")) << helper.report();
        // A wait of 0 ms only polls. In the first case the helper has taken the mutex three times
        // and released it twice, so a count of one is left and that alone must keep the test out.
        EXPECT_EQ(wait_status(m->handle, 0), WaitStatus::TimedOut);
        EXPECT_EQ(release_mutex(m->handle).error().code, EPERM); // not the owner: nothing changes
        // Waiting again after the refused release shows that the helper's ownership was not
        // touched by it.
        EXPECT_EQ(wait_status(m->handle, 20), WaitStatus::TimedOut);
        if (c.kill)
            helper.kill();
        else
            helper.release("held");
        // Only the first script has a barrier "done". The other two helpers end before reaching
        // one, so their report goes into the failure message.
        if (helper.reached("done", std::chrono::seconds(5)))
            EXPECT_EQ(wait_status(m->handle, 10000), c.test_wait_after);
        else
            EXPECT_EQ(wait_status(m->handle, 10000), c.test_wait_after) << helper.report();
        ASSERT_TRUE(release_mutex(m->handle).ok());
        // Abandonment is reported once: after the release above, the same mutex must give a plain
        // signalled again.
        EXPECT_EQ(wait_status(m->handle, 0), WaitStatus::Signalled); // the next wait sees it normally
        ASSERT_TRUE(release_mutex(m->handle).ok());
        // The handle is closed in each round so that the next case does not inherit this mutex
        // through the test.
        ASSERT_TRUE(close_handle(m->handle).ok());
    }
}

TEST_F(CrossProcessTest, KilledOwnerAbandonsToExactlyOneOfTheWaitingProcesses) {
    // The owner is never released from "held", so it dies with the mutex taken.
    HelperProcess owner = HelperProcess::start({"mutex M", "wait M 0 signalled", "barrier held", "hold"});
    ASSERT_TRUE(owner.reached("held")) << owner.report();
    std::vector<HelperProcess> waiters;
    // The waiters open the mutex and do not create it, so they fail at once if the owner's mutex
    // is not there. Their "owned" step accepts both signalled and abandoned, because nobody can
    // tell beforehand which waiter comes first.
    for (int i = 0; i < 3; ++i)
        waiters.push_back(HelperProcess::start({"mutex.open M", "barrier ready", "wait M 20000 owned", "release M"}));
    for (auto& w : waiters)
        ASSERT_TRUE(w.pass("ready")) << w.report();
    sleep_ms(50); // let them sleep in the wait
    owner.kill();
    std::vector<std::string> all;
    // A helper's outcomes are read after its exit, when the list is complete.
    for (auto& w : waiters) {
        EXPECT_EQ(w.wait_exit(), 0u) << w.report();
        for (const auto& o : w.outcomes())
            all.push_back(o);
    }
    // The first waiter gets abandoned and releases the mutex properly, so the other two get
    // signalled: 1 + 2 = 3 waits.
    EXPECT_EQ(count_of(all, "abandoned"), 1);
    EXPECT_EQ(count_of(all, "signalled"), 2);
}

TEST_F(CrossProcessTest, OpenExistingFailsOnceTheLastHolderHasDied) {
    // Both endings leave the objects unclosed by the script; a killed process cannot even run
    // cleanup of its own.
    for (const char* ending : {"kill", "exit 0"}) {
        SCOPED_TRACE(ending);
        HelperProcess holder = HelperProcess::start({"mutex M", "event E manual", "map A 65536", "barrier made", ending});
        ASSERT_TRUE(holder.reached("made")) << holder.report();
        // Shows that the name can be opened while the holder lives. The handle is closed at once,
        // because a handle kept here would hold the mutex and the ENOENT below would not come.
        auto m = open_mutex("M");
        ASSERT_TRUE(m.ok());
        ASSERT_TRUE(close_handle(m.value()).ok());
        holder.release("made");
        // Only the fact of the exit is checked, since the two endings give different exit codes.
        // The names may be looked up only after this wait, when the last holder is really gone.
        ASSERT_TRUE(holder.wait_exit().has_value());
        EXPECT_EQ(open_mutex("M").error().code, ENOENT);
        EXPECT_EQ(open_event("E").error().code, ENOENT);
        EXPECT_EQ(open_file_mapping("A").error().code, ENOENT);
    }
}

TEST_F(CrossProcessTest, AutoResetEventReleasesOneProcessAndManualResetEvery) {
    struct Case {
        const char* reset;
        // How many of the three waiting helpers one set_event must let through.
        long signalled;
    } cases[] = {{"auto", 1}, {"manual", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reset);
        // The event of the first round is not closed in the loop. A name per mode, "E-auto" and
        // "E-manual", keeps the second round from opening it with the wrong reset mode.
        const std::string name = std::string("E-") + c.reset;
        auto e = create_event(name, c.reset == std::string("auto") ? Reset::Auto : Reset::Manual, InitialState::Clear);
        ASSERT_TRUE(e.ok());
        std::vector<HelperProcess> waiters;
        // The "any" step accepts a time-out too, so a helper that is not let through still exits
        // with 0 after its 1000 ms.
        for (int i = 0; i < 3; ++i)
            waiters.push_back(HelperProcess::start({"event.open " + name, "barrier ready", "wait " + name + " 1000 any"}));
        for (auto& w : waiters)
            ASSERT_TRUE(w.pass("ready")) << w.report();
        // The helpers have passed the barrier but may not have reached their wait yet; the pause
        // gives them time to fall asleep in it.
        sleep_ms(50);
        ASSERT_TRUE(set_event(e->handle).ok());
        std::vector<std::string> all;
        for (auto& w : waiters) {
            EXPECT_EQ(w.wait_exit(), 0u) << w.report();
            for (const auto& o : w.outcomes())
                all.push_back(o);
        }
        EXPECT_EQ(count_of(all, "signalled"), c.signalled);
        // Each helper reports one wait, so the rest must have timed out: 3 - 1 = 2 for auto, 3 - 3
        // = 0 for manual.
        EXPECT_EQ(count_of(all, "timeout"), 3 - c.signalled);
    }
}

TEST_F(CrossProcessTest, WaitForAnyInAnotherProcessTakesTheLowestSignalledIndexOnly) {
    // Auto-reset makes each successful wait use up its event. With manual events the third wait of
    // the script could not time out.
    auto a = create_event("A", Reset::Auto, InitialState::Clear);
    auto b = create_event("B", Reset::Auto, InitialState::Clear);
    auto c = create_event("C", Reset::Auto, InitialState::Clear);
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    // With B and C set, the first wait takes index 1 (B), the second index 2 (C) and the third
    // times out. That sequence holds only if a wait for any resets the one event it reports and
    // leaves the others alone.
    HelperProcess helper = HelperProcess::start({"event.open A", "event.open B", "event.open C", "barrier ready",
                                                 "waitany 10000 1 A B C", "waitany 0 2 A B C",
                                                 "waitany 0 timeout A B C", "barrier again", "waitany 10000 0 A B C"});
    ASSERT_TRUE(helper.reached("ready")) << helper.report();
    // C is set before B, so the order of setting is the reverse of the index order. The helper
    // stands at its barrier meanwhile and sees both events set at its first wait.
    ASSERT_TRUE(set_event(c->handle).ok());
    ASSERT_TRUE(set_event(b->handle).ok());
    helper.release("ready");
    ASSERT_TRUE(helper.reached("again")) << helper.report();
    helper.release("again");
    // Lets the helper fall asleep in its last wait, so that setting A has to wake a sleeping wait
    // for any and not just satisfy a poll.
    sleep_ms(30);
    ASSERT_TRUE(set_event(a->handle).ok());
    EXPECT_EQ(helper.wait_exit(), 0u) << helper.report();
}

TEST_F(CrossProcessTest, TwoProcessesMapOneAreaAtOneBaseAndSeeEachOthersWrites) {
    auto m = create_file_mapping("Area", 4 * kCommitGranularity);
    ASSERT_TRUE(m.ok());
    auto view = map_view(m->handle);
    ASSERT_TRUE(view.ok());
    // The view must lie in the lower 2 GB, so its address fits the 32-bit word stored below.
    ASSERT_LT(reinterpret_cast<uintptr_t>(view.value()), 0x80000000u);
    // Only two of the four steps are committed; every offset used below lies in these two.
    ASSERT_TRUE(commit(view.value(), 2 * kCommitGranularity).ok());
    auto* words = static_cast<uint32_t*>(view.value());
    // The area holds its own base address at offset 0. The helper compares it with the address at
    // which it mapped the area itself.
    words[0] = address32(view.value());
    // The index counts 4-byte words: 0x10000 / 4 = 0x4000, which is the byte offset 0x10000 that
    // the helper checks.
    words[kCommitGranularity / 4] = 0x5678; // in the second 64 KB step
    HelperProcess helper = HelperProcess::start(
        {"map.open Area", "check.base Area 0", "check Area 0x10000 0x5678", "write Area 4 0x1234", "barrier written",
         "check Area 8 99"});
    ASSERT_TRUE(helper.reached("written")) << helper.report();
    // The helper wrote to byte offset 4, which is word 1 here.
    EXPECT_EQ(words[1], 0x1234u);
    // Word 2 is byte offset 8. It has to be written before the release, as the helper checks it
    // right after the barrier.
    words[2] = 99;
    helper.release("written");
    EXPECT_EQ(helper.wait_exit(), 0u) << helper.report();
}

TEST_F(CrossProcessTest, OfEightRacingCreatorsExactlyOneIsToldCreated) {
    // Manual reset, so that one set starts all eight racers together; an auto-reset event would
    // let only one go.
    auto go = create_event("go", Reset::Manual, InitialState::Clear);
    ASSERT_TRUE(go.ok());
    std::vector<HelperProcess> racers;
    for (int i = 0; i < 8; ++i)
        racers.push_back(HelperProcess::start(
            {"event.open go", "barrier ready", "wait go 20000 signalled", "map Race 65536", "mutex RaceMutex", "barrier made"}));
    for (auto& r : racers)
        ASSERT_TRUE(r.pass("ready")) << r.report();
    ASSERT_TRUE(set_event(go->handle).ok());
    std::vector<std::string> all;
    for (auto& r : racers) {
        // The racers are left standing at "made" with their handles open. If they ran on and
        // ended, an object could vanish between two racers and be created a second time.
        ASSERT_TRUE(r.reached("made")) << r.report();
        for (const auto& o : r.outcomes())
            all.push_back(o);
    }
    EXPECT_EQ(count_of(all, "created"), 2); // one for the mapping, one for the mutex
    // Eight racers with two objects each give 16 answers, and 16 - 2 = 14.
    EXPECT_EQ(count_of(all, "existed"), 14);
}

TEST_F(CrossProcessTest, AfterEveryHolderDiedCreateIsCreatedAgainAndZeroed) {
    for (const char* ending : {"kill", "exit 0"}) {
        SCOPED_TRACE(ending);
        std::vector<HelperProcess> holders;
        // Two holders share the mapping, so it has to last until both are gone. Each commits two
        // 64 KB steps and writes 77 at the start of the second.
        for (int i = 0; i < 2; ++i)
            holders.push_back(HelperProcess::start(
                {"map Z 131072", "commit Z 0 131072", "write Z 0x10000 77", "barrier written", ending}));
        for (auto& h : holders)
            ASSERT_TRUE(h.pass("written")) << h.report();
        // Both exits must be seen before the create below; one living holder would make it open
        // the old mapping.
        for (auto& h : holders)
            ASSERT_TRUE(h.wait_exit().has_value());
        auto m = create_file_mapping("Z", 131072);
        ASSERT_TRUE(m.ok());
        EXPECT_FALSE(m->already_existed);
        auto view = map_view(m->handle);
        ASSERT_TRUE(view.ok());
        ASSERT_TRUE(commit(view.value(), 131072).ok());
        // Word 0x10000 / 4 is where the holders wrote 77, so a zero here means that no old memory
        // came back with the name.
        EXPECT_EQ(static_cast<uint32_t*>(view.value())[0x10000 / 4], 0u);
        // A mapped view holds the mapping as a handle does, so both have to go before the next
        // round can start without "Z".
        ASSERT_TRUE(unmap_view(view.value()).ok());
        ASSERT_TRUE(close_handle(m->handle).ok());
    }
}

TEST_F(CrossProcessTest, SixteenProcessesCountExactlyUnderANamedMutexThoughOneIsKilled) {
    constexpr int kProcesses = 16, kRounds = 200, kVictimRounds = 100;
    auto go = create_event("go", Reset::Manual, InitialState::Clear);
    // The test's own handle keeps the counter alive when the helpers exit; without it the total
    // would be gone with the last of them.
    auto c = create_file_mapping("C", 65536);
    ASSERT_TRUE(go.ok() && c.ok());
    // Builds the common script: set up the mutex and the counter, wait for the start, then add one
    // to word 0 under the mutex as many times as asked. "owned" lets a round go on when the mutex
    // comes as abandoned.
    auto counting = [](int rounds) {
        return std::vector<std::string>{"mutex M", "map C 65536", "commit C 0 65536", "event.open go",
                                        "barrier ready", "wait go 20000 signalled", "loop " + std::to_string(rounds),
                                        "wait M 20000 owned", "add C 0", "release M", "end"};
    };
    std::vector<HelperProcess> helpers;
    for (int i = 0; i < kProcesses - 1; ++i)
        helpers.push_back(HelperProcess::start(counting(kRounds)));
    // The victim finishes its 100 rounds, then takes the mutex once more and stops without adding.
    // Its death therefore leaves no half-done addition, and the final total is known exactly.
    auto victim_steps = counting(kVictimRounds);
    for (const char* s : {"wait M 20000 owned", "barrier holding", "hold"})
        victim_steps.push_back(s);
    HelperProcess victim = HelperProcess::start(victim_steps);
    for (auto& h : helpers)
        ASSERT_TRUE(h.pass("ready")) << h.report();
    ASSERT_TRUE(victim.pass("ready")) << victim.report();
    ASSERT_TRUE(set_event(go->handle).ok());
    // The victim is only seen at the barrier and not let past it, so it is certain to own the
    // mutex when it is killed.
    ASSERT_TRUE(victim.reached("holding")) << victim.report();
    victim.kill();
    std::vector<std::string> all;
    for (auto& h : helpers) {
        EXPECT_EQ(h.wait_exit(), 0u) << h.report();
        for (const auto& o : h.outcomes())
            all.push_back(o);
    }
    auto m = create_mutex("M", InitialOwner::No);
    ASSERT_TRUE(m.ok());
    // The killed owner's mutex went to exactly one waiter: a helper, or this
    // test when every helper had finished before.
    const long abandoned = count_of(all, "abandoned") + (wait_status(m->handle, 0) == WaitStatus::Abandoned);
    EXPECT_EQ(abandoned, 1);
    auto view = map_view(c->handle);
    ASSERT_TRUE(view.ok());
    // 15 helpers with 200 rounds and 100 rounds of the victim give 3100. An addition made without
    // exclusion could overwrite another one and leave less.
    EXPECT_EQ(*static_cast<uint32_t*>(view.value()), uint32_t((kProcesses - 1) * kRounds + kVictimRounds));
}

TEST_F(CrossProcessTest, ProcessHandlesGiveExitCodesAndProgramsAreFoundByWindowsName) {
    struct Case {
        const char* program;
        std::vector<std::string> steps;
        // A process killed by a signal gives 128 plus the signal's number, so SIGKILL gives 137. A
        // script with a failing step gives 1, as for the wait on a name that was never created.
        uint32_t exit_code;
    } cases[] = {
        {"qvrtesthelper", {"exit 7"}, 7},
        {"QVRTESTHELPER.EXE", {"sleep 10"}, 0},
        {"QvrTestHelper", {"kill"}, 128 + 9},
        {"qvrtesthelper", {"wait nothing 0 any"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // The helper is started directly here and not through HelperProcess, so the test builds
        // the argument list itself, with one argument for each step.
        std::vector<std::string> args{"--tag", "t"};
        args.insert(args.end(), c.steps.begin(), c.steps.end());
        auto p = start_process(c.program, args);
        ASSERT_TRUE(p.ok()) << p.error().describe();
        // The exit code is asked for only after this wait, when the process has surely ended.
        ASSERT_EQ(wait_status(p->handle, 20000), WaitStatus::Signalled);
        EXPECT_EQ(process_exit_code(p->handle).value(), c.exit_code);
        // The id stops working as soon as the process has ended, while the open handle above still
        // gives the exit code.
        EXPECT_FALSE(is_process_alive(p->id));
        EXPECT_EQ(open_process(p->id).error().code, ENOENT);
        ASSERT_TRUE(close_handle(p->handle).ok());
    }
    EXPECT_EQ(start_process("no-such-program").error().code, ENOENT);
    // Names with a path in them and the empty name are refused as invalid. ENOENT is kept for a
    // proper name that no program has.
    EXPECT_EQ(find_program("../qvrtesthelper").error().code, EINVAL);
    EXPECT_EQ(find_program("C:\\WINDOWS\\qvrtesthelper.exe").error().code, EINVAL);
    EXPECT_EQ(find_program("").error().code, EINVAL);
}

TEST_F(CrossProcessTest, ProgramsInstalledInTheSystemDirectoryAreFoundThere) {
    // The calling program's own directory comes first; a program only in the
    // system directory is found there.
    const auto installed = qvr::machine::system_dir() / "qvrinstalled";
    // The file is stored in lower case without an extension and asked for as "QVRINSTALLED.EXE",
    // so the lookup in the system directory must treat names as the other lookups do.
    std::filesystem::copy_file(find_program("qvrtesthelper").value(), installed);
    EXPECT_EQ(find_program("QVRINSTALLED.EXE").value(), installed);
    EXPECT_NE(find_program("qvrtesthelper").value().parent_path(), qvr::machine::system_dir());
}

TEST_F(CrossProcessTest, AnotherProcessWaitsForAProcessItDidNotStart) {
    HelperProcess target = HelperProcess::start({"barrier up", "exit 3"});
    ASSERT_TRUE(target.reached("up")) << target.report();
    const std::string pid = std::to_string(target.pid());
    EXPECT_TRUE(is_process_alive(target.pid()));
    // The handle comes from the process id alone, and not from the call that started the process.
    auto h = open_process(target.pid());
    ASSERT_TRUE(h.ok()) << h.error().describe();
    // The target stands at its barrier, so its handle must not be signalled yet.
    EXPECT_EQ(wait_status(h.value(), 0), WaitStatus::TimedOut);
    target.release("up");
    EXPECT_EQ(wait_status(h.value(), 20000), WaitStatus::Signalled);
    EXPECT_EQ(process_exit_code(h.value()).value(), 3u); // this process started it
}

TEST_F(CrossProcessTest, ThreadIdsAreMachineWideAndAnotherProcessWaitsForTheThread) {
    auto m = create_file_mapping("ids", kCommitGranularity);
    ASSERT_TRUE(m.ok());
    auto* view = static_cast<uint32_t*>(map_view(m->handle).value());
    ASSERT_TRUE(commit(view, kCommitGranularity).ok());
    // The helper writes its thread id to offset 0 of the shared area; the barrier tells the test
    // when the word may be read.
    HelperProcess helper = HelperProcess::start({"map.open ids", "tid ids 0", "barrier published", "exit 0"});
    ASSERT_TRUE(helper.reached("published")) << helper.report();
    const ThreadId tid = view[0];
    // On Linux the first thread of a process has the process id as its thread id.
    EXPECT_EQ(tid, helper.pid()); // the helper's main thread
    EXPECT_TRUE(is_thread_alive(tid));
    // The thread has to be opened while it still runs, because an ended thread can no longer be
    // found by its id.
    auto thread = open_thread(tid);
    ASSERT_TRUE(thread.ok()) << thread.error().describe();
    EXPECT_EQ(wait_status(thread.value(), 0), WaitStatus::TimedOut);
    helper.release("published");
    EXPECT_EQ(wait_status(thread.value(), 20000), WaitStatus::Signalled);
    EXPECT_FALSE(is_thread_alive(tid));
    // The id is refused even though the test still has a handle to the thread.
    EXPECT_EQ(open_thread(tid).error().code, ENOENT);
}
