// The built templates: Debian's msexpand gives back what qvrtemplates drew,
// and each expands through the toolbox into a whole page of the printer's
// language.

#include "toolbox/MaintenancePage.h"

#include "platform/files/Files.h"
#include "platform/lz/tests/Mscompress.h"
#include "platform/machine/Machine.h"
#include "platform/testing/TestMachine.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace fs = std::filesystem;

namespace {

const char* const kNames[] = {"qvrst.dat", "qvrcln.dat", "qvrscln.dat", "qvralgn1.dat", "qvralgn2.dat", "qvrhue.dat"};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class MemoryJob final : public CPageJob {
public:
    std::string bytes;
    uint32_t Write(const uint8_t* data, uint32_t count) override {
        bytes.append(reinterpret_cast<const char*>(data), count);
        return count;
    }
    int32_t GetDriverVersion(char* out, int32_t size) override { return FormatDriverVersion(0x400, out, size); }
};

using TemplatesTest = qvr::testing::MachineTest;

TEST_F(TemplatesTest, MsexpandGivesBackWhatWasDrawn) {
    for (const char* name : kNames) {
        const fs::path packed = fs::path(QVR_TEMPLATES_DIR) / name;
        ASSERT_EQ(read_file(packed).substr(0, 4), "SZDD") << name;
        const fs::path out = machine_root() / name;
        ASSERT_TRUE(qvr::lz::testing::msexpand(packed, out)) << name;
        EXPECT_EQ(read_file(out), read_file(fs::path(QVR_TEMPLATES_DIR) / "plain" / name)) << name;
    }
}

TEST_F(TemplatesTest, EachExpandsIntoAWholePage) {
    fs::create_directories(qvr::machine::system_dir());
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\WINDOWS\\SYSTEM"));
    for (const char* name : kNames)
        fs::copy_file(fs::path(QVR_TEMPLATES_DIR) / name, qvr::machine::system_dir() / name);
    for (const char* name : kNames) {
        CTemplateFile page;
        ASSERT_EQ(page.Open(name, nullptr, 0), 1) << name;
        MemoryJob job;
        EXPECT_EQ(ExpandPageTemplate(&page, &job), 1) << name;
        EXPECT_EQ(job.bytes.rfind("\x1b%-12345X@PJL ENTER LANGUAGE=RAVL\n\x1b" "E\x1b&l2A\x1b&l-2H", 0), 0u) << name;
        EXPECT_TRUE(job.bytes.ends_with("\x1b&l0H\x1b" "E\x1b%-12345X")) << name;
    }
}

TEST_F(TemplatesTest, ThePerformancePageCarriesTheDriverVersionAndTheGridPageItsTiles) {
    fs::create_directories(qvr::machine::system_dir());
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\WINDOWS\\SYSTEM"));
    fs::copy_file(fs::path(QVR_TEMPLATES_DIR) / "qvrst.dat", qvr::machine::system_dir() / "qvrst.dat");
    fs::copy_file(fs::path(QVR_TEMPLATES_DIR) / "qvrhue.dat", qvr::machine::system_dir() / "qvrhue.dat");
    CTemplateFile page;
    MemoryJob st;
    ASSERT_EQ(page.Open("qvrst.dat", nullptr, 0), 1);
    ASSERT_EQ(ExpandPageTemplate(&page, &st), 1);
    EXPECT_NE(st.bytes.find("\x1b*o35W\x09\x02    7. Driver Version...... 4.0.0"), std::string::npos);
    MemoryJob hue;
    ASSERT_EQ(page.Open("qvrhue.dat", nullptr, 0), 1);
    ASSERT_EQ(ExpandPageTemplate(&page, &hue), 1);
    // 6 x 270 rows of 6 x 360 pixels.
    size_t rows = 0;
    for (size_t at = 0; (at = hue.bytes.find("\x1b*b6480W", at)) != std::string::npos; at += 6480)
        ++rows;
    EXPECT_EQ(rows, 6u * 270u);
}

} // namespace
