// Areas and named blocks across real processes (share_peer children): one
// base and one creator, shared keys and counts, a creator whose first commit
// fails, an area that ends with its last holder, and four processes at work
// on one area while one holder of the area mutex and one worker are killed.

#include "qvrshare.h"

#include "platform/kernel/Mutex.h"
#include "platform/kernel/Wait.h"
#include "platform/testing/TestMachine.h"
#include "shared_memory/AreaChecker.h"
#include "shared_memory/tests/Peer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

using qvr::share::testing::Peer;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

class ShareAcrossProcesses : public qvr::testing::MachineTest {};

struct Opened {
    uintptr_t base = 0;
    int created = -1;
};

Opened parse_open(const std::string& reply) {
    std::istringstream in(reply);
    std::string ok;
    Opened o;
    in >> ok >> o.base >> o.created;
    return ok == "ok" ? o : Opened{};
}

std::vector<std::string> check_locked(void* area, const std::string& name) {
    auto m = qvr::kernel::create_mutex("MAPMEM_" + name, qvr::kernel::InitialOwner::No);
    EXPECT_TRUE(m.ok());
    auto w = qvr::kernel::wait_for_single(m->handle, 10000);
    EXPECT_TRUE(w.ok() && w->status != qvr::kernel::WaitStatus::TimedOut);
    auto problems = qvr::share::check_area(*static_cast<qvr::share::SharedAreaHeader*>(area));
    (void)qvr::kernel::release_mutex(m->handle);
    (void)qvr::kernel::close_handle(m->handle);
    return problems;
}

} // namespace

TEST_F(ShareAcrossProcesses, OneCreatorOneBaseAndSharedNamedBlocks) {
    Peer peer;
    const Opened theirs = parse_open(peer.ask("create PML_SHARED_MEM 262144 15794176"));
    ASSERT_NE(theirs.base, 0u);
    EXPECT_EQ(theirs.created, 1);

    int32_t created = -1;
    void* area = CreateMapMemArea(0x40000, "PML_SHARED_MEM", 0xF10000, &created);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(area), theirs.base);

    const std::string key = peer.ask("named PML_GLOBAL_DATA 20");
    ASSERT_NE(key, "0");
    const NamedBlockKey mine = AllocateNamedMapMem(area, 20, "PML_GLOBAL_DATA");
    EXPECT_EQ(std::to_string(mine), key);
    EXPECT_EQ(peer.ask("write " + key + " 48879"), "ok");
    auto* value = static_cast<uint32_t*>(LockNamedMapMemKey(area, mine));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 48879u);
    *value = 7;
    UnlockNamedMapMemKey(area, mine);
    EXPECT_EQ(peer.ask("read " + key), "7");

    // Two references: one free keeps the block, the second frees it.
    EXPECT_EQ(peer.ask("free PML_GLOBAL_DATA"), "ok");
    EXPECT_NE(LockNamedMapMemName(area, "PML_GLOBAL_DATA"), nullptr);
    UnlockNamedMapMemName(area, "PML_GLOBAL_DATA");
    FreeNamedMapMemName(area, "PML_GLOBAL_DATA");
    EXPECT_EQ(peer.ask("read " + key), "fail");
    EXPECT_EQ(peer.ask("check"), "clean");
    ReleaseMapMemArea(area);
}

// A creator whose first commit fails leaves no area behind that the next
// process would take for a complete one.
TEST_F(ShareAcrossProcesses, FailedFirstCommitLeavesNoHalfMadeArea) {
    Peer failing({"QVR_FAIL_COMMIT=1"});
    EXPECT_EQ(failing.ask("create VHZephMLCGlobal 65536 65536"), "fail");

    int32_t created = -1;
    void* area = CreateMapMemArea(0x10000, "VHZephMLCGlobal", 0x10000, &created);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(created, 1);
    EXPECT_THAT(qvr::share::check_area(*static_cast<qvr::share::SharedAreaHeader*>(area)), IsEmpty());
    EXPECT_NE(AllocateNamedMapMem(area, 16, "MLC_GLOBAL"), 0u);

    // The failed peer's next try opens the good area.
    const Opened again = parse_open(failing.ask("create VHZephMLCGlobal 65536 65536"));
    EXPECT_EQ(again.base, reinterpret_cast<uintptr_t>(area));
    EXPECT_EQ(again.created, 0);
    ReleaseMapMemArea(area);
}

TEST_F(ShareAcrossProcesses, AreaEndsWithItsLastHolderEvenWhenKilled) {
    std::string key;
    {
        Peer peer;
        ASSERT_EQ(parse_open(peer.ask("create VH1284_SDCB_MEM_AREA 65536 3211264")).created, 1);
        key = peer.ask("named SDCB 64");
        ASSERT_EQ(peer.ask("write " + key + " 99"), "ok");
        peer.kill();
    }
    int32_t created = -1;
    void* area = CreateMapMemArea(0x10000, "VH1284_SDCB_MEM_AREA", 0x310000, &created);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(LockNamedMapMemName(area, "SDCB"), nullptr);
    ReleaseMapMemArea(area);
}

// Creating an area waits for the system-wide mutex; a holder that dies hands
// it on.
TEST_F(ShareAcrossProcesses, CreateWaitsForTheSystemMutexAndItsDeadHolderFreesIt) {
    Peer holder;
    ASSERT_EQ(holder.ask("hold UniversalMMMCriticalMutex"), "held");
    std::atomic<void*> area{nullptr};
    std::atomic<bool> returned{false};
    std::thread creator([&] {
        area = CreateMapMemArea(0x10000, "VHZephMLCGlobal", 0x10000, nullptr);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(returned.load());
    holder.kill();
    for (int i = 0; i < 1000 && !returned; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!returned) {
        creator.detach();
        FAIL() << "create still waits after the holder died";
    }
    creator.join();
    EXPECT_NE(area.load(), nullptr);
    ReleaseMapMemArea(area);
}

// Four workers on one area. A fifth process dies holding the area mutex
// while the workers wait for it; one worker is killed midway, holding blocks
// and references. The others finish with their own blocks intact, and the
// area is sound.
TEST_F(ShareAcrossProcesses, FourWorkersKeepWorkingWhenOneDiesMidway) {
    const std::string name = "BackEndMemArea1";
    const std::string create = "create " + name + " 2103700 15794176";
    void* area = CreateMapMemArea(2103700, name.c_str(), 0xF10000, nullptr);
    ASSERT_NE(area, nullptr);

    Peer holder;
    ASSERT_THAT(holder.ask(create), StartsWith("ok"));
    ASSERT_EQ(holder.ask("hold"), "held");

    std::vector<std::unique_ptr<Peer>> workers;
    for (int i = 0; i < 4; ++i) {
        workers.push_back(std::make_unique<Peer>());
        ASSERT_THAT(workers.back()->ask(create), StartsWith("ok"));
    }
    for (int i = 0; i < 4; ++i)
        workers[i]->send("work " + std::to_string(100 + i) + " 3000 " + (i == 0 ? "1500" : "0"));
    holder.kill(); // the workers wait on the mutex; one of them gets it abandoned

    ASSERT_EQ(workers[0]->reply(60000), "paused");
    workers[0]->kill();
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(workers[i]->reply(60000), "done") << "worker " << i;

    EXPECT_THAT(check_locked(area, name), IsEmpty());
    // The area still serves everyone.
    void* p = AllocateMapMem(area, 1000);
    EXPECT_NE(p, nullptr);
    FreeMapMem(area, p);
    EXPECT_EQ(workers[1]->ask("check"), "clean");
    ReleaseMapMemArea(area);
}
