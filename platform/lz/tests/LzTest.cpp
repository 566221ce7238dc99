/*
 * Checks the LZ calls against files packed by the real mscompress program, which must be installed
 * for the tests that compress. Each test writes its files through host paths into the system
 * folder of a test machine, then opens them by Windows name and compares what comes back with the
 * bytes it wrote. The compressed cases depend on the external tool and not on a packer written
 * here, so the reader is held to the format as that tool writes it.
 */
#include "platform/lz/Lz.h"
#include "platform/lz/tests/Mscompress.h"

#include "platform/files/Files.h"
#include "platform/machine/Machine.h"
#include "platform/testing/TestMachine.h"

#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<char>;

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before a tool or an open looks at it.
void write_file(const fs::path& p, const Bytes& bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

fs::path mscompress(const fs::path& p) {
    fs::path packed = qvr::lz::testing::mscompress(p);
    EXPECT_FALSE(packed.empty()) << "mscompress " << p;
    return packed;
}

// Stops at 0 and at an error alike; the EXPECT is what tells them apart, by failing the test on a
// negative count.
Bytes read_all(INT h, int chunk) {
    Bytes out;
    Bytes buf(static_cast<size_t>(chunk));
    for (;;) {
        const INT n = LZRead(h, buf.data(), chunk);
        EXPECT_GE(n, 0);
        if (n <= 0)
            return out;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
}

// The plain form repeats a text of 21 characters, which compresses well; the noisy one hardly
// compresses. A fixed seed gives the same bytes on each run, so a failure can be repeated.
Bytes pattern(size_t size, uint32_t seed, bool noisy) {
    std::mt19937 gen(seed);
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = noisy ? static_cast<char>(gen()) : static_cast<char>("qvr maintenance page "[i % 21]);
    return b;
}

class LzTest : public qvr::testing::MachineTest {
protected:
    fs::path dir() const { return qvr::machine::system_dir(); }
    void SetUp() override { fs::create_directories(dir()); }
};

TEST_F(LzTest, ExpandsWhatMscompressWroteInAnyChunks) {
    struct Case {
        const char* name;
        Bytes data;
    } cases[] = {
        {"empty.dat", {}},
        {"short.dat", pattern(16, 8, true)}, // (mscompress loses files shorter than 16 bytes)
        {"text.dat", pattern(5000, 1, false)},         // long back-references
        {"noise.dat", pattern(70000, 2, true)},        // literals, more than a template buffer
        {"mixed.dat", [] { Bytes b = pattern(40000, 3, false); Bytes n = pattern(30000, 4, true);
                           b.insert(b.end(), n.begin(), n.end()); return b; }()},
    };
    for (const Case& c : cases) {
        write_file(dir() / c.name, c.data);
        const fs::path packed = mscompress(dir() / c.name);
        const Bytes raw = read_file(packed);
        // Without this check a file left uncompressed would read back as it stands, and the
        // comparison below would pass with nothing expanded.
        ASSERT_TRUE(raw.size() >= 4 && std::string(raw.data(), 4) == "SZDD") << c.name;
        const std::string windows = std::string("C:\\WINDOWS\\SYSTEM\\") + packed.filename().string();
        // The file is opened afresh for each size, since reading leaves the position at the end.
        // The 70000 bytes of noise.dat come as 64000, then 6000, then 0 with the largest chunk.
        for (int chunk : {1, 7, 4096, 64000}) {
            const INT h = LZOpenFileA(windows.c_str(), nullptr, OF_READ);
            ASSERT_GE(h, 0x400) << c.name;
            EXPECT_EQ(read_all(h, chunk), c.data) << c.name << " in chunks of " << chunk;
            LZClose(h);
        }
    }
}

TEST_F(LzTest, SeeksInTheExpandedData) {
    const Bytes data = pattern(100000, 5, false);
    write_file(dir() / "seek.dat", data);
    mscompress(dir() / "seek.dat");
    // The name is in capitals while the file on the host is seek.dat_, so the open also has to
    // match names without regard to case.
    const INT h = LZOpenFileA("C:\\WINDOWS\\SYSTEM\\SEEK.DAT_", nullptr, OF_READ | OF_SHARE_DENY_WRITE);
    ASSERT_GE(h, 0x400);
    char b[8];
    EXPECT_EQ(LZSeek(h, 70000, 0), 70000);
    ASSERT_EQ(LZRead(h, b, 8), 8);
    EXPECT_EQ(Bytes(b, b + 8), Bytes(data.begin() + 70000, data.begin() + 70008));
    // The read of 8 left the position at 70008, so 9 back is 69999.
    EXPECT_EQ(LZSeek(h, -9, 1), 69999);
    ASSERT_EQ(LZRead(h, b, 1), 1);
    EXPECT_EQ(b[0], data[69999]);
    EXPECT_EQ(LZSeek(h, -3, 2), 99997);
    // Just 3 bytes lie between 99997 and the end at 100000: a short count first, and 0 only on the
    // read after it.
    EXPECT_EQ(LZRead(h, b, 8), 3);
    EXPECT_EQ(LZRead(h, b, 8), 0);
    // Places outside the data and unknown origins are refused; the position stays.
    EXPECT_EQ(LZSeek(h, 1, 2), LZERROR_BADVALUE);
    EXPECT_EQ(LZSeek(h, -1, 0), LZERROR_BADVALUE);
    EXPECT_EQ(LZSeek(h, 0, 3), LZERROR_BADVALUE);
    // Moving by 0 from the position reports it: still at the end, after three refused seeks.
    EXPECT_EQ(LZSeek(h, 0, 1), 100000);
    LZClose(h);
}

TEST_F(LzTest, UncompressedFilesReadAsTheyStand) {
    // Not the whole magic: an ordinary file, read unchanged.
    const Bytes almost = {'S', 'Z', 'D', 'D', char(0x88), char(0xF0), 0x27, 0x34, 'A', 0, 5, 0, 0, 0, 'x'};
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\WINDOWS\\SYSTEM"));
    for (const Bytes& data : {pattern(3000, 6, true), almost, Bytes{}}) {
        write_file(dir() / "plain.dat", data);
        const INT h = LZOpenFileA("PLAIN.DAT", nullptr, OF_READ); // from the current directory
        ASSERT_GE(h, 0x400);
        EXPECT_EQ(read_all(h, 1000), data);
        LZClose(h);
    }
}

TEST_F(LzTest, DamagedCompressedDataReadsAsAnErrorNeverAsTheEnd) {
    const Bytes data = pattern(20000, 7, true);
    write_file(dir() / "cut.dat", data);
    Bytes packed = read_file(mscompress(dir() / "cut.dat"));
    // Half the file keeps the header whole, with its method and the full length of 20000, so the
    // open succeeds and the loss shows only in reading.
    packed.resize(packed.size() / 2);
    write_file(dir() / "cut.dat_", packed);
    const INT h = LZOpenFileA("C:\\WINDOWS\\SYSTEM\\cut.dat_", nullptr, OF_READ);
    ASSERT_GE(h, 0x400);
    Bytes got;
    char b[1000];
    INT n;
    // The result that ends the loop is kept in n, because 0 would mean a normal end and the test
    // needs the error.
    while ((n = LZRead(h, b, sizeof b)) > 0)
        got.insert(got.end(), b, b + n);
    EXPECT_EQ(n, LZERROR_READ);
    ASSERT_LT(got.size(), data.size());
    // What was read before the error must be the true beginning of the data, with no wrong bytes
    // at the break.
    EXPECT_EQ(got, Bytes(data.begin(), data.begin() + static_cast<long>(got.size())));
    LZClose(h);

    // Another method than 'A' cannot be expanded at all.
    packed[8] = 'B';
    write_file(dir() / "other.dat_", packed);
    EXPECT_EQ(LZOpenFileA("C:\\WINDOWS\\SYSTEM\\other.dat_", nullptr, OF_READ), LZERROR_UNKNOWNALG);
}

TEST_F(LzTest, RefusesWhatItCannotDo) {
    // Clears any older error, so the check below sees one set by this open.
    SetLastError(0);
    EXPECT_EQ(LZOpenFileA("C:\\WINDOWS\\SYSTEM\\none.dat", nullptr, OF_READ), LZERROR_BADINHANDLE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    write_file(dir() / "x.dat", {'a', 'b'});
    EXPECT_EQ(LZOpenFileA(nullptr, nullptr, OF_READ), LZERROR_BADINHANDLE);
    EXPECT_EQ(LZOpenFileA("C:\\WINDOWS\\SYSTEM\\x.dat", nullptr, 0x0001 /* OF_WRITE */), LZERROR_BADINHANDLE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    char b[4];
    // One below the first handle that is given out, so it cannot be open.
    EXPECT_EQ(LZRead(0x3FF, b, 1), LZERROR_BADINHANDLE);
    EXPECT_EQ(LZSeek(0x3FF, 0, 0), LZERROR_BADINHANDLE);
    const INT h = LZOpenFileA("C:\\WINDOWS\\SYSTEM\\x.dat", nullptr, OF_READ);
    ASSERT_GE(h, 0x400);
    EXPECT_EQ(LZRead(h, b, -1), LZERROR_BADVALUE);
    EXPECT_EQ(LZRead(h, nullptr, 1), LZERROR_BADVALUE);
    EXPECT_EQ(LZRead(h, b, 0), 0);
    LZClose(h);
    EXPECT_EQ(LZRead(h, b, 1), LZERROR_BADINHANDLE); // closed
}

TEST_F(LzTest, AnExclusiveOpenHoldsTheFileUntilClosed) {
    write_file(dir() / "x.dat", {'a'});
    const char* name = "C:\\WINDOWS\\SYSTEM\\x.dat";
    const INT h = LZOpenFileA(name, nullptr, OF_READ | OF_SHARE_EXCLUSIVE);
    ASSERT_GE(h, 0x400);
    // The bytes of the first open are already in memory, but its hold on the file must last until
    // LZClose.
    EXPECT_EQ(LZOpenFileA(name, nullptr, OF_READ), LZERROR_BADINHANDLE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    LZClose(h);
    const INT again = LZOpenFileA(name, nullptr, OF_READ);
    EXPECT_GE(again, 0x400);
    LZClose(again);
}

} // namespace
