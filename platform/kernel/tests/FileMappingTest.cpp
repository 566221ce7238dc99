/*
 * Checks the life of a file mapping: reserve, map, commit, decommit, unmap and removal. Creating a
 * mapping takes no memory; commit adds it in steps of kCommitGranularity and decommit gives it
 * back, which the tests measure from the backing files in /dev/shm. Views of one mapping in a
 * process share a base address and are counted, and they keep the mapping alive after its handle
 * is closed.
 */
#include "platform/kernel/Kernel.h"

#include "platform/machine/Machine.h"
#include "platform/testing/TestMachine.h"

#include <cstdlib>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qvr::kernel;

class FileMappingTest : public qvr::testing::MachineTest {};

namespace {

// Bytes of memory the machine's mapping storage holds (every test has a
// machine of its own, so only its mappings count).
long long mapping_memory() {
    long long bytes = 0;
    const std::string prefix = qvr::machine::shm_prefix() + "map-";
    // If the directory cannot be opened the sum stays 0.
    if (DIR* d = ::opendir("/dev/shm")) {
        while (dirent* e = ::readdir(d)) {
            struct stat st{};
            // A file that is gone by the time of the stat call is left out.
            if (std::string_view(e->d_name).starts_with(prefix) &&
                ::stat(("/dev/shm/" + std::string(e->d_name)).c_str(), &st) == 0)
                bytes += static_cast<long long>(st.st_blocks) * 512;
        }
        ::closedir(d);
    }
    return bytes;
}

} // namespace

TEST_F(FileMappingTest, DecommitReturnsTheMemoryAndARecommittedPageReadsZero) {
    auto m = create_file_mapping("A", 16 * kCommitGranularity);
    ASSERT_TRUE(m.ok());
    auto view = map_view(m->handle);
    ASSERT_TRUE(view.ok());
    auto* base = static_cast<char*>(view.value());
    EXPECT_EQ(mapping_memory(), 0); // reserved only
    ASSERT_TRUE(commit(base, 8 * kCommitGranularity).ok());
    const long long committed = mapping_memory();
    // A lower bound, as the file system may allocate more than the data needs: 8 steps of 64 KB
    // are 524288 bytes.
    EXPECT_GE(committed, 8LL * kCommitGranularity);
    base[3 * kCommitGranularity] = 42;
    base[4 * kCommitGranularity] = 43;
    ASSERT_TRUE(decommit(base + 3 * kCommitGranularity, kCommitGranularity).ok());
    EXPECT_LE(mapping_memory(), committed - kCommitGranularity);
    ASSERT_TRUE(commit(base + 3 * kCommitGranularity, kCommitGranularity).ok());
    // The 42 written before the decommit must not come back with the new commit.
    EXPECT_EQ(base[3 * kCommitGranularity], 0);
    EXPECT_EQ(base[4 * kCommitGranularity], 43); // its neighbour kept its data
    ASSERT_TRUE(commit(base, kCommitGranularity).ok()); // again: contents stay
    EXPECT_EQ(base[4 * kCommitGranularity], 43);
}

TEST_F(FileMappingTest, BadSizesAndRangesAreRefusedAndChangeNothing) {
    EXPECT_EQ(create_file_mapping("Z", 0).error().code, EINVAL);
    // Rounded up to a whole step this size is 4 GB, which no longer fits 32 bits. It has to fail
    // as too large and must not wrap round to 0.
    EXPECT_EQ(create_file_mapping("H", 0xFFFFFFFF).error().code, ENOMEM);
    EXPECT_EQ(create_file_mapping("H", kArenaEnd - kArenaBase).error().code, ENOMEM);
    // A refused create leaves no name behind.
    EXPECT_EQ(open_file_mapping("Z").error().code, ENOENT);
    EXPECT_EQ(open_file_mapping("H").error().code, ENOENT);
    auto m = create_file_mapping("A", 100); // rounded up to one step
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(mapping_size(m->handle).value(), kCommitGranularity);
    auto view = map_view(m->handle);
    ASSERT_TRUE(view.ok());
    auto* base = static_cast<char*>(view.value());
    // In order: no size, a size that is no whole step, a start inside a step, a range running past
    // the end, a start just at the end, an address on the stack and null. The mapping is one step
    // long, so only {base, kCommitGranularity} would be valid.
    struct Case {
        void* address;
        uint32_t size;
    } cases[] = {
        {base, 0},
        {base, 100},
        {base + 4096, kCommitGranularity},
        {base, 2 * kCommitGranularity},
        {base + kCommitGranularity, kCommitGranularity},
        {&cases, kCommitGranularity},
        {nullptr, kCommitGranularity},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(commit(c.address, c.size).error().code, EINVAL) << c.address << " " << c.size;
        EXPECT_EQ(decommit(c.address, c.size).error().code, EINVAL) << c.address << " " << c.size;
    }
    EXPECT_EQ(mapping_memory(), 0);
    // A view is unmapped by its start address; its end address does not name it.
    EXPECT_EQ(unmap_view(base + kCommitGranularity).error().code, EINVAL);
}

TEST_F(FileMappingTest, TheChosenCommitFailsInTheCommitCall) {
    ::setenv("QVR_FAIL_COMMIT", "2", 1);
    auto m = create_file_mapping({}, 4 * kCommitGranularity);
    ASSERT_TRUE(m.ok());
    auto* base = static_cast<char*>(map_view(m->handle).value());
    EXPECT_TRUE(commit(base, kCommitGranularity).ok());
    // The variable picks the second commit by number. The failure comes back from the call as
    // ENOSPC, and not later as a fault when the memory is touched.
    auto failed = commit(base + kCommitGranularity, kCommitGranularity);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, ENOSPC);
    // Only the chosen commit fails; the third one works again.
    EXPECT_TRUE(commit(base + 2 * kCommitGranularity, kCommitGranularity).ok());
}

TEST_F(FileMappingTest, OneProcessViewsShareABaseAndTheMappingOutlivesItsHandle) {
    auto m = create_file_mapping("A", kCommitGranularity);
    ASSERT_TRUE(m.ok());
    void* first = map_view(m->handle).value();
    void* second = map_view(m->handle).value();
    // Mapping twice gives the same address, and each call still needs an unmap of its own.
    EXPECT_EQ(first, second);
    EXPECT_TRUE(in_arena(first));
    ASSERT_TRUE(commit(first, kCommitGranularity).ok());
    static_cast<uint32_t*>(first)[0] = 5;
    ASSERT_TRUE(close_handle(m->handle).ok());
    auto again = open_file_mapping("A"); // the views still hold it
    ASSERT_TRUE(again.ok());
    // This is the third map call, which is why three unmaps follow.
    EXPECT_EQ(map_view(again.value()).value(), first);
    EXPECT_EQ(static_cast<uint32_t*>(first)[0], 5u);
    ASSERT_TRUE(close_handle(again.value()).ok());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(unmap_view(first).ok());
    // The last unmap removes the last hold, as both handles are closed already, and the name goes
    // with it.
    EXPECT_EQ(open_file_mapping("A").error().code, ENOENT);
    EXPECT_EQ(unmap_view(first).error().code, EINVAL);
}

using FileMappingDeathTest = FileMappingTest;

TEST_F(FileMappingDeathTest, AnAreaThisProcessHasNotOpenedFaults) {
    auto m = create_file_mapping("A", kCommitGranularity);
    ASSERT_TRUE(m.ok());
    void* view = map_view(m->handle).value();
    // The memory is committed first, so the fault below comes from the unmapping and not from a
    // missing commit.
    ASSERT_TRUE(commit(view, kCommitGranularity).ok());
    ASSERT_TRUE(unmap_view(view).ok());
    // Volatile makes the compiler keep the reads below, whose results are thrown away.
    volatile char* unmapped = static_cast<char*>(view);
    volatile char* never_mapped = static_cast<char*>(from_address32(kArenaEnd - kCommitGranularity));
    EXPECT_DEATH((void)*unmapped, "");
    EXPECT_DEATH((void)*never_mapped, "");
}
