// The template reader over real files of the machine: reads and blocks
// across its buffer, numbers, seeks, and opening from the CD-ROM drive.

#include "toolbox/TemplateFile.h"

#include "platform/files/Drives.h"
#include "platform/files/Files.h"
#include "platform/machine/Machine.h"
#include "platform/testing/TestMachine.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace fs = std::filesystem;

namespace {

class TemplateFileTest : public qvr::testing::MachineTest {
protected:
    void SetUp() override {
        fs::create_directories(qvr::machine::system_dir());
        ASSERT_TRUE(SetCurrentDirectoryA("C:\\WINDOWS\\SYSTEM"));
    }
    // Opens a file of `content` with a buffer of `size` bytes.
    void open(const std::string& content, int32_t size) {
        std::ofstream(qvr::machine::system_dir() / "t.dat", std::ios::binary) << content;
        ASSERT_EQ(file.Open("T.DAT", nullptr, size), 1);
    }
    std::string read(int32_t count) {
        std::string out(size_t(std::max(count, 0)), '\0');
        const int32_t n = file.Read(reinterpret_cast<uint8_t*>(out.data()), count);
        out.resize(size_t(std::max(n, 0)));
        return out;
    }
    CTemplateFile file;
};

std::string digits(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += char('0' + i % 10);
    return s;
}

TEST_F(TemplateFileTest, ReadsAcrossTheBufferInAnyCounts) {
    const std::string data = digits(50);
    open(data, 8);
    EXPECT_EQ(read(3), data.substr(0, 3));   // fills the buffer
    EXPECT_EQ(read(5), data.substr(3, 5));   // the rest of it, exactly
    EXPECT_EQ(read(20), data.substr(8, 20)); // two whole buffers straight, and part of one
    EXPECT_EQ(read(0), "");
    EXPECT_EQ(read(30), data.substr(28));    // short at the end
    EXPECT_EQ(read(1), "");
    EXPECT_EQ(file.Read(nullptr, -1), -1);
    file.Close();
    uint8_t b;
    EXPECT_EQ(file.Read(&b, 1), -2);
}

TEST_F(TemplateFileTest, TakesBlocksInTheBuffer) {
    const std::string data = digits(30);
    open(data, 10);
    int32_t got = -1;
    const uint8_t* p = file.TakeBytes(4, &got);
    ASSERT_TRUE(p);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), size_t(got)), data.substr(0, 4));
    p = file.TakeBytes(10, &got); // moves the 6 left to the front and refills
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), size_t(got)), data.substr(4, 10));
    EXPECT_EQ(file.TakeBytes(11, &got), nullptr);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(file.TakeBytes(-1, &got), nullptr);
    EXPECT_EQ(read(6), data.substr(14, 6));
    p = file.TakeBytes(10, &got);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), size_t(got)), data.substr(20, 10));
    p = file.TakeBytes(5, &got); // at the end: nothing more
    EXPECT_EQ(got, 0);
}

TEST_F(TemplateFileTest, SeeksFromTheCurrentPlaceBeyondTheBufferCountTheReadAhead) {
    const std::string data = digits(100);
    open(data, 8);
    EXPECT_EQ(read(1), "0"); // the buffer holds 8, 7 of them unread
    EXPECT_GE(file.Seek(20, 1), 0);
    EXPECT_EQ(read(1), data.substr(21, 1));
    EXPECT_EQ(file.Seek(-1, 1), 1); // the push-back of a number's end
    EXPECT_EQ(read(2), data.substr(21, 2));
    EXPECT_GE(file.Seek(-10, 1), 0); // before what the buffer holds
    EXPECT_EQ(read(1), data.substr(13, 1));
    EXPECT_GE(file.Seek(90, 0), 0);
    EXPECT_EQ(read(3), data.substr(90, 3));
    EXPECT_GE(file.Seek(-2, 2), 0);
    EXPECT_EQ(read(5), data.substr(98));
    EXPECT_EQ(file.Seek(0, 3), -1);
    file.Close();
    EXPECT_EQ(file.Seek(0, 0), -2);
}

TEST_F(TemplateFileTest, ReadsNumbersWithTheirSignAndBound) {
    struct Case {
        std::string text;
        int32_t result, value;
        char sign;
        std::string after; // what reads next
    } cases[] = {
        {"123W", 1, 123, 0, "W"},
        {"0012V", 1, 12, 0, "V"},
        {"W", 1, 0, 0, "W"},                  // no digit: 0
        {"+5W", 1, 5, '+', "W"},
        {"-17X", 1, -17, '-', "X"},
        {"2147483647W", 1, 2147483647, 0, "W"},
        {"2147483648W", CTemplateFile::kNumberTooLarge, 0, 0, "W"},
        {"99999999999999999999W", CTemplateFile::kNumberTooLarge, 0, 0, "W"},
        {"12", 0, 0, 0, ""},                  // the template ends inside the number
        {"", 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        open(c.text, 4); // numbers longer than the buffer, too
        int32_t value = -99;
        char sign = 'x';
        EXPECT_EQ(file.ReadNumber(&value, &sign), c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(sign, c.sign) << c.text;
        EXPECT_EQ(read(5), c.after) << c.text;
    }
}

TEST_F(TemplateFileTest, OpensFromTheFirstCdRomDriveAndKeepsTheCurrentDirectory) {
    EXPECT_EQ(file.Open("qvrst.dat", nullptr, 0), -2);
    EXPECT_EQ(file.Open("qvrst.dat", "maint", 0), -2); // no CD-ROM drive
    const fs::path disc = machine_root() / "disc";
    fs::create_directories(disc / "maint");
    std::ofstream(disc / "maint" / "qvrst.dat") << "page";
    ASSERT_TRUE(qvr::files::set_cdrom_folder('E', disc));
    ASSERT_EQ(file.Open("qvrst.dat", "maint", 70000), 1);
    EXPECT_EQ(file.buffer_size(), 64000);
    EXPECT_EQ(file.folder(), "maint");
    EXPECT_EQ(read(10), "page");
    char cwd[260];
    GetCurrentDirectoryA(sizeof cwd, cwd);
    EXPECT_STREQ(cwd, "C:\\WINDOWS\\SYSTEM");
    // Opened exclusively: a second reader is refused until it closes.
    CTemplateFile other;
    EXPECT_EQ(other.Open("E:\\maint\\qvrst.dat", nullptr, 0), -2);
    file.Close();
    EXPECT_EQ(other.Open("E:\\maint\\qvrst.dat", nullptr, 0), 1);
}

} // namespace
