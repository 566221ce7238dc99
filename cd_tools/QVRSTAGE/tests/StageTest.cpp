// QVRSTAGE as the product's installer uses it: loaded by name, its entry
// points looked up by their decorated names, installing a CD of the test's
// own from drive D: onto C:.

#include "cd_tools/QVRSTAGE/Stage.h"

#include "platform/files/Drives.h"
#include "platform/files/StoreFile.h"
#include "platform/machine/Machine.h"
#include "platform/modules/Modules.h"
#include "platform/settings/Registry.h"
#include "platform/testing/TestMachine.h"
#include "platform/user/MessageBoxScript.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace qvr::cd_tools::stage {
namespace {

namespace fs = std::filesystem;

using InstallFn = int (*)(const char*, const char*, char*, InstallProgress);
using WriteSizeFn = int (*)(const char*);
using NamesFn = void (*)(const char*, const char*, const char*, const char*, const char*);

template <typename F>
F entry(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

std::vector<int32_t> g_progress;
void record_progress(int32_t total) { g_progress.push_back(total); }

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
    auto text = files::read_whole_file(path);
    return text ? *text : std::string("<missing>");
}

std::string value(HKEY root, const char* key, const char* name) {
    HKEY k;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
        return "<no key>";
    char text[512] = {};
    DWORD size = sizeof text - 1, type = 0;
    const LONG r = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(k);
    return r == ERROR_SUCCESS ? std::string(text) : "<no value>";
}

class StageTest : public testing::MachineTest {
protected:
    void SetUp() override {
        cd = machine_root() / "disc";
        fs::create_directories(cd);
        ASSERT_TRUE(files::set_cdrom_folder('D', cd));
        HKEY folders;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                  0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &folders, nullptr),
                  ERROR_SUCCESS);
        const char programs[] = "C:\\WINDOWS\\Start Menu\\Programs";
        RegSetValueExA(folders, "Programs", 0, REG_SZ, reinterpret_cast<const BYTE*>(programs), sizeof programs);
        RegCloseKey(folders);
        fs::create_directories(machine::windows_dir() / "Start Menu" / "Programs");
        fs::create_directories(machine::drive_c() / "LUMORA");
        module = LoadLibraryA("QVRSTAGE.DLL");
        ASSERT_NE(module, nullptr);
        install = entry<InstallFn>(module, "_InstallFiles@16");
        write_size = entry<WriteSizeFn>(module, "GetWriteSize");
        ASSERT_NE(install, nullptr);
        ASSERT_NE(write_size, nullptr);
        g_progress.clear();
    }
    void TearDown() override { FreeLibrary(module); }

    int run(char* failing) { return install("D:\\", "C:\\LUMORA\\", failing, record_progress); }

    fs::path cd;
    HMODULE module = nullptr;
    InstallFn install = nullptr;
    WriteSizeFn write_size = nullptr;
};

TEST(FileListTest, LinesReadAsTheListsFormatSays) {
    struct Case {
        const char* line;
        bool entry;
        const char* name;
        const char* source;
        const char* dest;
        int32_t size;
    };
    const Case cases[] = {
        {"START.EXE,$cd\\,$dest\\,1200", true, "START.EXE", "$cd\\", "$dest\\", 1200},
        {"A.AVI,$CD\\DATA\\,$dest\\video\\,-5", true, "A.AVI", "$CD\\DATA\\", "$dest\\video\\", -5},
        {"X.DLL,$cd,$windows\\system,7", true, "X.DLL", "$cd", "$windows\\system", 7},
        {"ONLY.TXT", true, "ONLY.TXT", "", "", 0},
        {"", false},
        {" LEADING.TXT,$cd\\,$dest\\,1", false},       // a blank is not in the name's characters
        {",$cd\\,$dest\\,1", false},                   // no name
        {"..,$cd\\,$dest\\,1", false},                 // a name that is a folder's parent
        {"X.DLL,$cd\\,$dest\\..\\..\\WINDOWS\\,1", false},  // leaves the destination
        {"X.DLL,$cd\\..\\,$dest\\,1", false},          // leaves the CD's folder
        {"SUB\\X.DLL,$cd\\,$dest\\,1", false},         // a name is a file's name, not a path
        {"BIG.TXT,$cd\\,$dest\\,99999999999", true, "BIG.TXT", "$cd\\", "$dest\\", 2147483647},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto e = parse_file_line(c.line);
        ASSERT_EQ(e.has_value(), c.entry);
        if (!e)
            continue;
        EXPECT_EQ(e->name, c.name);
        EXPECT_EQ(e->source_spec, c.source);
        EXPECT_EQ(e->dest_spec, c.dest);
        EXPECT_EQ(e->size, c.size);
    }
    // A field longer than its width is no entry, not a cut one.
    EXPECT_TRUE(parse_file_line(std::string(128, 'A') + ",$cd\\,$dest\\,1"));
    EXPECT_FALSE(parse_file_line(std::string(129, 'A') + ",$cd\\,$dest\\,1"));
    EXPECT_FALSE(parse_file_line("A," + std::string(129, 'B') + ",$dest\\,1"));
    EXPECT_TRUE(parse_file_line("A,$cd\\,$dest\\" + std::string(123, 'C') + ",1"));
    EXPECT_FALSE(parse_file_line("A,$cd\\,$dest\\" + std::string(125, 'C') + ",1"));
}

TEST(FileListTest, MediaLinesAndPaths) {
    EXPECT_EQ(parse_media_line("volume,5"), std::make_pair(std::string("volume"), std::string("5")));
    EXPECT_EQ(parse_media_line("intro2,intro.avi trailing words"),
              std::make_pair(std::string("intro2"), std::string("intro.avi")));
    EXPECT_FALSE(parse_media_line("Volume,5"));
    EXPECT_FALSE(parse_media_line("volume,"));
    EXPECT_FALSE(parse_media_line("volume 5"));

    FileListEntry e{"A.AVI", "$CD\\DATA\\", "$dest\\video\\", 1};
    EXPECT_EQ(source_path("D:\\", e), "D:\\DATA\\A.AVI");
    EXPECT_EQ(destination_dir("C:\\LUMORA\\", e), "C:\\LUMORA\\video\\");
    e.dest_spec = "$windows\\system";
    EXPECT_EQ(destination_dir("C:\\LUMORA\\", e), "C:\\WINDOWS\\system\\");
    e.source_spec = "elsewhere";
    e.dest_spec = "elsewhere";
    EXPECT_EQ(source_path("D:\\", e), "D:\\A.AVI");
    EXPECT_EQ(destination_dir("C:\\LUMORA\\", e), "C:\\LUMORA\\");
}

TEST_F(StageTest, AFullInstallCopiesRecordsAndMakesItsShortcut) {
    write(cd / "file.lst", "START.EXE,$cd\\,$dest\\,10\n\nINTRO.AVI,$cd\\video\\,$dest\\video\\,2000\n"
                           "HELPER.DLL,$cd\\,$windows\\system,5\n");
    write(cd / "media.lst", "volume,5\nVolume,9\nintro,INTRO.AVI\n");
    write(cd / "START.EXE", "launcher");
    write(cd / "video" / "INTRO.AVI", std::string(150000, 'v')); // more than one copy buffer
    write(cd / "HELPER.DLL", "helper");
    EXPECT_EQ(write_size("D:\\"), 2015);

    char failing[260] = "stale";
    ASSERT_EQ(run(failing), kSuccess);
    EXPECT_STREQ(failing, "");
    EXPECT_EQ(g_progress, (std::vector<int32_t>{10, 2010, 2015}));
    EXPECT_EQ(read(machine::drive_c() / "LUMORA" / "START.EXE"), "launcher");
    EXPECT_EQ(read(machine::drive_c() / "LUMORA" / "video" / "INTRO.AVI"), std::string(150000, 'v'));
    EXPECT_EQ(read(machine::system_dir() / "HELPER.DLL"), "helper");

    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnholt\\Photo Printer CD", "RemoteDir"), "D:\\");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnholt\\Photo Printer CD", "Version"), "1.0");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnholt\\Media Player", "Version"), "1.0");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnholt\\Media Player", "Videos"), "C:\\LUMORA\\video");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnholt\\Media Player", "volume"), "5"); // "Volume,9" is no line of the list
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnholt\\Media Player", "intro"), "INTRO.AVI");

    const fs::path link = machine::windows_dir() / "Start Menu" / "Programs" / "VH Lumora" / "Photo Printer CD.LNK";
    ASSERT_TRUE(fs::exists(link));
    std::string info;
    if (std::FILE* p = ::popen(("lnkinfo '" + link.string() + "' 2>&1").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p))
            info += buffer;
        ::pclose(p);
    }
    EXPECT_NE(info.find("Local path\t\t\t: C:\\LUMORA\\start.exe"), std::string::npos) << info;
    EXPECT_NE(info.find("Description\t\t\t: Photo Printer CD"), std::string::npos) << info;
}

TEST_F(StageTest, TheNamesCanBeSetAndTheShortcutIsMadeAlsoWhenComRunsAlready) {
    auto names = entry<NamesFn>(module, "SetNoxNames");
    ASSERT_NE(names, nullptr);
    names("Maker", nullptr, "2.5", "Group", "Short");
    write(cd / "file.lst", "START.EXE,$cd\\,$dest\\,1\n");
    write(cd / "START.EXE", "x");
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(run(nullptr), kSuccess);
    CoUninitialize();
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Maker\\Photo Printer CD", "Version"), "2.5");
    EXPECT_TRUE(fs::exists(machine::windows_dir() / "Start Menu" / "Programs" / "Group" / "Short.LNK"));
}

TEST_F(StageTest, AHundredFilesInstallAndOneMoreIsRefusedWithItsBox) {
    std::string list;
    for (int i = 0; i < 100; ++i) {
        list += "F" + std::to_string(i) + ".TXT,$cd\\,$dest\\,1\n";
        write(cd / ("F" + std::to_string(i) + ".TXT"), "f");
    }
    write(cd / "file.lst", list);
    ASSERT_EQ(run(nullptr), kSuccess);
    EXPECT_EQ(g_progress.back(), 100);

    write(cd / "file.lst", list + "F100.TXT,$cd\\,$dest\\,1\n");
    fs::remove_all(machine::drive_c() / "LUMORA");
    fs::create_directories(machine::drive_c() / "LUMORA");
    EXPECT_EQ(run(nullptr), kTooManyFiles);
    EXPECT_TRUE(fs::is_empty(machine::drive_c() / "LUMORA")); // nothing copied
    const auto boxes = user::MessageBoxScript::log();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, "Too many files to install.");
    EXPECT_EQ(boxes.back().caption, "Photo Printer CD Installer");
}

TEST_F(StageTest, HostileListsReachNothingOutsideTheirFolders) {
    write(machine::windows_dir() / "SYSTEM" / "X.DLL", "the system's own");
    write(cd / "file.lst", "X.DLL,$cd\\,$dest\\..\\WINDOWS\\SYSTEM\\,1\n"
                           "X.DLL,$cd\\..\\..\\,$dest\\,1\n"
                           "..,$cd\\,$dest\\,1\n"
                           "GOOD.TXT,$cd\\,$dest\\,1\n");
    write(cd / "GOOD.TXT", "good");
    write(cd / "X.DLL", "from the CD");
    ASSERT_EQ(run(nullptr), kSuccess);
    EXPECT_EQ(g_progress, (std::vector<int32_t>{1})); // only the harmless line is an entry
    EXPECT_EQ(read(machine::windows_dir() / "SYSTEM" / "X.DLL"), "the system's own");
    EXPECT_EQ(read(machine::drive_c() / "LUMORA" / "GOOD.TXT"), "good");
}

TEST_F(StageTest, ACopyThatFailsStopsThereAndLeavesNoHalfFile) {
    write(cd / "file.lst", "ONE.TXT,$cd\\,$dest\\,1\nMISSING.TXT,$cd\\,$dest\\,1\nTHREE.TXT,$cd\\,$dest\\,1\n");
    write(cd / "ONE.TXT", "1");
    write(cd / "THREE.TXT", "3");
    char failing[260];
    EXPECT_EQ(run(failing), kSourceNotOpened);
    EXPECT_STREQ(failing, "D:\\MISSING.TXT");
    EXPECT_EQ(read(machine::drive_c() / "LUMORA" / "ONE.TXT"), "1"); // copied before it, it stays
    EXPECT_FALSE(fs::exists(machine::drive_c() / "LUMORA" / "THREE.TXT"));
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnholt\\Photo Printer CD", "RemoteDir"), "<no key>");
    EXPECT_EQ(read(machine::root() / "debug" / "output.log"), "Failed\n");

    // A destination that cannot be written: its name holds nothing afterwards.
    write(cd / "file.lst", "ONE.TXT,$cd\\,$windows\\missing\\deeper,1\n");
    EXPECT_EQ(run(failing), kDirectoryNotCreated);
    EXPECT_STREQ(failing, "C:\\WINDOWS\\missing\\deeper");
    // The CD itself is read-only: a copy onto it fails to create, and no
    // part of a file is left.
    write(cd / "file.lst", "ONE.TXT,$cd\\,$dest\\,1\n");
    EXPECT_EQ(install("D:\\", "D:\\", failing, nullptr), kDestinationNotCreated);
    EXPECT_STREQ(failing, "D:\\ONE.TXT");
    EXPECT_FALSE(fs::exists(cd / "ONE.TXT~"));
}

TEST_F(StageTest, AMissingListAndTheComEntryPoints) {
    char failing[260] = "kept";
    EXPECT_EQ(run(failing), kListNotOpened);
    EXPECT_EQ(write_size("D:\\"), 0);
    using GetClassFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
    using PlainFn = HRESULT (*)();
    void* object = this;
    EXPECT_EQ(entry<GetClassFn>(module, "DllGetClassObject")(CLSID_ShellLink,
                                                                                         IID_IClassFactory, &object),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(entry<PlainFn>(module, "DllCanUnloadNow")(), S_OK);
    EXPECT_EQ(entry<PlainFn>(module, "DllRegisterServer")(), S_OK);
    EXPECT_NE(GetProcAddress(module, "fUpdateMenu"), nullptr);
}

} // namespace
} // namespace qvr::cd_tools::stage
