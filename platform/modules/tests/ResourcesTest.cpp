/*
 * Checks module resources from two sides. The fixture's tests load built test modules and read
 * strings, descriptions and binaries through both the Windows-style calls and the qvr::modules
 * functions, so their expected values must match what those modules were built with. The other
 * tests give script text straight to parse_script and compare the parsed result or the complete
 * error message. Included headers come from a map in memory, so the parser tests need no files on
 * disk.
 */
#include "platform/modules/Modules.h"

#include "platform/files/Files.h"
#include "platform/modules/Resources.h"
#include "platform/modules/rc/ResourceScript.h"
#include "platform/testing/TestMachine.h"

#include <cstring>
#include <gtest/gtest.h>

#include <map>

namespace {

class ResourcesTest : public qvr::testing::MachineTest {};

TEST_F(ResourcesTest, StringsLoadIntoBuffersThatCut) {
    HMODULE m = LoadLibraryA("MODTESTRES.DLL");
    ASSERT_NE(m, nullptr);
    char buf[64];
    // The returned count leaves out the terminator: "VH Lumora Toolbox" is 17 characters.
    EXPECT_EQ(LoadStringA(m, 13, buf, sizeof buf), 17);
    EXPECT_STREQ(buf, "VH Lumora Toolbox");
    EXPECT_EQ(LoadStringA(m, 14, buf, sizeof buf), 41);
    EXPECT_STREQ(buf, "Two\nlines with \"quotes\" and a backslash \\");
    // The size passed includes the terminator, so 5 leaves room for the four characters "VH L",
    // and the result is the number copied, not the full 17. A size of 1 leaves room for the
    // terminator alone.
    EXPECT_EQ(LoadStringA(m, 13, buf, 5), 4);
    EXPECT_STREQ(buf, "VH L");
    EXPECT_EQ(LoadStringA(m, 13, buf, 1), 0);
    EXPECT_STREQ(buf, "");
    // Old text is put in the buffer so that the check below proves a failed lookup empties it
    // instead of leaving it as it was.
    std::strcpy(buf, "old");
    EXPECT_EQ(LoadStringA(m, 12, buf, sizeof buf), 0) << "no such string";
    EXPECT_STREQ(buf, "");
    // LoadStringA returns 0 both for an empty string and for a missing one, as with id 12 above.
    // Only find_string tells the two apart.
    EXPECT_EQ(LoadStringA(m, 65535, buf, sizeof buf), 0);
    EXPECT_TRUE(qvr::modules::find_string(m, 65535)) << "an empty string is still a string";
    // A module without resources, and the running program, have none.
    HMODULE plain = LoadLibraryA("MODTESTC.DLL");
    EXPECT_EQ(LoadStringA(plain, 13, buf, sizeof buf), 0);
    EXPECT_EQ(LoadStringA(nullptr, 13, buf, sizeof buf), 0);
    FreeLibrary(plain);
    FreeLibrary(m);
}

TEST_F(ResourcesTest, AModuleCarriesItsDescription) {
    HMODULE m = LoadLibraryA("MODTESTRES.DLL");
    ASSERT_NE(m, nullptr);
    // The quotation marks belong to the description itself, so this also shows that escaped quotes
    // survive the way from script to module.
    EXPECT_EQ(qvr::modules::module_description(m), "VH Lumora \"Test\" Module");
    HMODULE plain = LoadLibraryA("MODTESTC.DLL");
    // A module without a description gives no value at all.
    EXPECT_FALSE(qvr::modules::module_description(plain));
    FreeLibrary(plain);
    FreeLibrary(m);
}

TEST_F(ResourcesTest, BinaryResourcesCarryTheirFile) {
    HMODULE m = LoadLibraryA("MODTESTRES.DLL");
    ASSERT_NE(m, nullptr);
    // The next test asks for the same resource as "BITMAP" and "Marble"; type and name are both
    // matched without regard to case.
    auto bitmap = qvr::modules::find_binary(m, "bitmap", "MARBLE");
    ASSERT_TRUE(bitmap);
    // The zero byte and the 0xFF show that the data is carried as raw bytes: handled as text, it
    // would end after "BM". The size is asserted first because the comparison reads all 12 bytes.
    const unsigned char expected[] = {'B', 'M', 0, 1, 2, 'b', 'i', 'n', 'a', 'r', 'y', 0xFF};
    ASSERT_EQ(bitmap->size(), sizeof expected);
    EXPECT_EQ(std::memcmp(bitmap->data(), expected, sizeof expected), 0);
    // The name exists, but under another type, so a lookup must match both.
    EXPECT_FALSE(qvr::modules::find_binary(m, "ICON", "Marble"));
    FreeLibrary(m);
}

TEST_F(ResourcesTest, FindLoadLockAndSizeGiveAResourcesBytesInPlace) {
    HMODULE m = LoadLibraryA("MODTESTRES.DLL");
    ASSERT_NE(m, nullptr);
    const auto bitmap = qvr::modules::find_binary(m, "BITMAP", "Marble");
    ASSERT_TRUE(bitmap);
    // The type may be given as the predefined constant or as its name in text; both must reach the
    // same resource.
    for (LPCSTR type : {RT_BITMAP, static_cast<LPCSTR>("bitmap")}) {
        HRSRC found = FindResourceA(m, "MARBLE", type);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(SizeofResource(m, found), bitmap->size());
        // Pointers are compared, not contents: loading and locking must hand out the very bytes
        // find_binary points to, not a copy.
        EXPECT_EQ(LockResource(LoadResource(m, found)), bitmap->data());
    }
    EXPECT_EQ(FindResourceA(m, "Marble", RT_ICON), nullptr);
    EXPECT_EQ(FindResourceA(m, "Granite", RT_BITMAP), nullptr);
    // The error code is read right after the failed search for "Granite", before another call can
    // change it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    // A failed FindResourceA result can be passed on: the size is then 0 and the locked pointer
    // null.
    EXPECT_EQ(SizeofResource(m, nullptr), 0u);
    EXPECT_EQ(LockResource(LoadResource(m, nullptr)), nullptr);
    FreeLibrary(m);
}

TEST(ResourceScriptTest, RefusesMalformedScripts) {
    struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {"STRINGTABLE\n1 \"a\"\n", "STRINGTABLE without END"},
        {"STRINGTABLE\n1 \"a\"\n1 \"b\"\nEND\n", "line 3: string id 1 twice"},
        {"STRINGTABLE\n65536 \"a\"\nEND\n", "line 2: a string id is a number from 0 to 65535"},
        {"STRINGTABLE\nx \"a\"\nEND\n", "line 2: a string id is a number from 0 to 65535"},
        {"STRINGTABLE\n1 \"a\" b\nEND\n", "line 2: a string is one quoted text"},
        {"STRINGTABLE\n1 \"bad \\q escape\"\nEND\n", "line 2: a string is one quoted text"},
        {"STRINGTABLE\n1 \"open\nEND\n", "line 2: a string is one quoted text"},
        {"# fine\nBITMAP Logo \"a.bmp\"\nbitmap LOGO \"b.bmp\"\n", "line 3: bitmap LOGO twice"},
        {"BITMAP Logo a.bmp\n", "line 1: expected STRINGTABLE or TYPE NAME \"file\""},
        {"DESCRIPTION \"a\"\nDESCRIPTION \"b\"\n", "line 2: DESCRIPTION twice"},
        {"DESCRIPTION a\n", "line 1: a description is one quoted text"},
        {"DESCRIPTION \"a\" b\n", "line 1: a description is one quoted text"},
    };
    for (const Case& c : cases) {
        auto r = qvr::modules::rc::parse_script(c.script);
        ASSERT_FALSE(r) << c.script;
        EXPECT_EQ(r.error().what, c.error) << c.script;
    }
    // Indented comments, blank lines and extra spaces are accepted, and a numeric resource name
    // stays text: "128".
    auto ok = qvr::modules::rc::parse_script("  # comment\n\nSTRINGTABLE\n 7  \"x\"  \nEND\nICON 128 \"t.ico\"\n");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->strings.size(), 1u);
    EXPECT_EQ(ok->binaries.at(0).name, "128");
}

TEST(ResourceScriptTest, AnIncludedHeaderNamesTheIdsTheCodeUses) {
    const std::map<std::string, std::string> files = {
        {"ids.h", "#pragma once\n// The dialog's ids.\n#define IDD_MAIN 108 // the main dialog\n#define IDS_TITLE\t13\n"},
        {"code.h", "#define IDS_TITLE 13\nconstexpr int kLimit = 4;\n"},
        {"nested.h", "#include \"ids.h\"\n"},
        {"bad.h", "#define IDS_TITLE\n"},
    };
    // The return type is spelled out because the two returns have different types, an Error and a
    // string, and couldn't be deduced.
    const qvr::modules::rc::IncludeReader read = [&](const std::string& name) -> qvr::Result<std::string> {
        auto it = files.find(name);
        if (it == files.end())
            return qvr::Error::with(ENOENT, name);
        return it->second;
    };
    // Names from the header stand in for numbers on both kinds of line. IDS_TITLE, defined with a
    // tab, becomes the number 13, while IDD_MAIN becomes the text "108", with the trailing comment
    // of its #define dropped.
    auto ok = qvr::modules::rc::parse_script(
        "#include \"ids.h\"\nSTRINGTABLE\nIDS_TITLE \"Title\"\nEND\nIDD_MAIN DIALOG 0, 0, 10, 10\nBEGIN\nEND\n", read);
    ASSERT_TRUE(ok) << ok.error().what;
    EXPECT_EQ(ok->strings.at(0).id, 13u);
    EXPECT_EQ(ok->dialogs.at(0).name, "108");

    // An error inside a header gives both places: the line of the #include first, then the
    // header's name and its own line. The script with a leading blank line shows that the two are
    // counted separately.
    struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {"#include \"missing.h\"\n", "line 1: cannot read missing.h"},
        {"#include ids.h\n", "line 1: #include takes one quoted file name"},
        {"\n#include \"code.h\"\n", "line 2: code.h line 2: an included header holds only #define lines"},
        {"#include \"nested.h\"\n", "line 1: nested.h line 1: an included header includes no other"},
        {"#include \"bad.h\"\n", "line 1: bad.h line 1: #define takes a name and a number"},
    };
    for (const Case& c : cases) {
        auto r = qvr::modules::rc::parse_script(c.script, read);
        ASSERT_FALSE(r) << c.script;
        EXPECT_EQ(r.error().what, c.error) << c.script;
    }
    // Without a reader, an #include is reported as an error instead of calling an empty function.
    auto unread = qvr::modules::rc::parse_script("#include \"ids.h\"\n");
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error().what, "line 1: #include of ids.h with no file to read it from");
}

} // namespace
