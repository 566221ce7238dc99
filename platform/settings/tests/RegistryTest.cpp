/*
 * Drives the registry calls and checks error codes, sizes and the stored file, registry/system.dat
 * below the machine root. Fixture helpers create keys, set values and list subkeys, and leave
 * closing the handles to the test. The first tests cover names, roots, buffers, access rights and
 * deletion through the calls alone. The later ones put damaged or very deep stores on disk, or run
 * a helper process that writes at the same time or is killed, and then check that the store is
 * whole and still takes changes.
 */
#include "platform/settings/Registry.h"

#include "platform/files/tests/ChildProcess.h"
#include "platform/machine/Machine.h"
#include "platform/files/StoreFile.h"
#include "platform/testing/TestMachine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using qvr::files::testing::ChildProcess;

namespace {

// Seven levels deep, so that creating it in an empty registry has to make the missing parents as
// well.
constexpr const char* kMlc = "Software\\Varnholt\\VH Fleetdesk\\Applet Manager\\Applets\\Transport\\MLC";

class RegistryTest : public qvr::testing::MachineTest {
protected:
    // Returns a handle with full access that the caller closes. A failure is recorded and gives
    // null, and the test carries on.
    HKEY create(HKEY root, const char* path, DWORD* disposition = nullptr) {
        HKEY h = nullptr;
        EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, disposition), ERROR_SUCCESS)
            << path;
        return h;
    }
    // ASSERT_EQ leaves only this helper when it fails, so the calling test goes on after a failed
    // set.
    void set_dword(HKEY h, const char* name, DWORD v) {
        ASSERT_EQ(RegSetValueExA(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
    }
    // The stored size counts the terminating NUL, so "classes" takes 8 bytes. A null or empty name
    // sets the unnamed value of the key.
    void set_text(HKEY h, const char* name, const char* text) {
        ASSERT_EQ(RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                 static_cast<DWORD>(std::strlen(text) + 1)),
                  ERROR_SUCCESS);
    }
    // Any failure to open counts as absent, so a test that cares about the reason must check the
    // error code itself.
    bool exists(HKEY root, const char* path) {
        HKEY h;
        if (RegOpenKeyExA(root, path, 0, KEY_READ, &h) != ERROR_SUCCESS)
            return false;
        RegCloseKey(h);
        return true;
    }
    std::vector<std::string> subkeys(HKEY h) {
        std::vector<std::string> out;
        char name[256];
        // Walks the indexes until the call reports the end. The length is set again on each pass
        // because the call replaces it with the length of the name it found.
        for (DWORD i = 0;; ++i) {
            DWORD cch = sizeof name;
            LONG rc = RegEnumKeyExA(h, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS)
                return out;
            EXPECT_EQ(rc, ERROR_SUCCESS);
            EXPECT_EQ(cch, std::strlen(name));
            out.emplace_back(name);
        }
    }
};

TEST_F(RegistryTest, CreateThenOpenIgnoresCaseAndReportsDisposition) {
    DWORD d = 0;
    HKEY a = create(HKEY_LOCAL_MACHINE, kMlc, &d);
    EXPECT_EQ(d, REG_CREATED_NEW_KEY);
    // The same path in another case must open the first key and not add a second one.
    HKEY b = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\VARNHOLT\\vh fleetdesk\\Applet Manager\\Applets\\transport\\mlc", &d);
    EXPECT_EQ(d, REG_OPENED_EXISTING_KEY);
    // Written through one handle and read through the other, which shows that both refer to the
    // same stored key.
    set_dword(a, "EnableTimeouts", 0);
    DWORD v = 7, size = 4, type = 0;
    EXPECT_EQ(RegQueryValueExA(b, "ENABLETIMEOUTS", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(type, REG_DWORD);
    // Names keep the case they were created with.
    HKEY parent;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "software\\varnholt\\vh fleetdesk\\applet manager\\applets", &parent),
              ERROR_SUCCESS);
    // A single entry in the original spelling: the second create added no sibling and did not
    // rename the key.
    EXPECT_EQ(subkeys(parent), std::vector<std::string>{"Transport"});
    EXPECT_EQ(RegCloseKey(a), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(b), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
    // Closing a handle ends it, so a second close is an error.
    EXPECT_EQ(RegCloseKey(parent), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, OpenFailsForMissingKeysAndBadHandles) {
    HKEY h = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMlc, 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
    // The number is neither a root nor a handle that was handed out.
    EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(uintptr_t{0x1234}), "x", 0, KEY_READ, &h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    DWORD v, size = 4;
    EXPECT_EQ(RegQueryValueExA(HKEY_LOCAL_MACHINE, "Missing", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ClassesRootIsLocalMachineSoftwareClasses) {
    HKEY viaRoot = create(HKEY_CLASSES_ROOT, "LPT1:\\Settings");
    // The empty name addresses the unnamed value, which RegQueryValueA reads below.
    set_text(viaRoot, "", "classes");
    HKEY viaMachine;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\classes\\lpt1:\\settings", 0, KEY_READ, &viaMachine),
              ERROR_SUCCESS);
    char text[16];
    LONG cb = sizeof text;
    EXPECT_EQ(RegQueryValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\LPT1:\\Settings", text, &cb), ERROR_SUCCESS);
    EXPECT_STREQ(text, "classes");
    // Seven letters and the NUL.
    EXPECT_EQ(cb, 8);
    // The delete goes through one path and the check through the other, so a separate copy behind
    // the alias would show.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\LPT1:"), ERROR_SUCCESS);
    EXPECT_FALSE(exists(HKEY_CLASSES_ROOT, "LPT1:"));
    // An empty path opens the root itself, which must outlive the deletion of its subkey.
    EXPECT_TRUE(exists(HKEY_CLASSES_ROOT, ""));
    RegCloseKey(viaRoot);
    RegCloseKey(viaMachine);
}

TEST_F(RegistryTest, OtherRootsAreSeparate) {
    // HKEY_CLASSES_ROOT is left out because it has no storage of its own.
    const HKEY roots[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_USERS, HKEY_CURRENT_CONFIG};
    for (size_t i = 0; i < std::size(roots); ++i) {
        HKEY h = create(roots[i], "Software\\Varnholt");
        // Each root stores its own index under the same path. If two shared their storage, the
        // later write would replace the earlier and the second loop would read the wrong number.
        set_dword(h, "Root", static_cast<DWORD>(i));
        RegCloseKey(h);
    }
    for (size_t i = 0; i < std::size(roots); ++i) {
        HKEY h;
        ASSERT_EQ(RegOpenKeyExA(roots[i], "Software\\Varnholt", 0, KEY_READ, &h), ERROR_SUCCESS);
        DWORD v = 99, size = 4;
        EXPECT_EQ(RegQueryValueExA(h, "Root", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
        EXPECT_EQ(v, i);
        RegCloseKey(h);
    }
}

// Sizes and buffers of RegQueryValueExA.
TEST_F(RegistryTest, QueryHonoursBufferSizes) {
    HKEY h = create(HKEY_LOCAL_MACHINE, kMlc);
    set_text(h, "QVRPORT,LPT1Text", "12345678"); // 9 bytes with the terminator
    set_dword(h, "QVRPORT,LPT1DefaultOutputTimeout", 1000);
    const BYTE blob[] = {1, 2, 3, 0, 5};
    ASSERT_EQ(RegSetValueExA(h, "Blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
    // Null data is accepted with a size of 0, and makes a value that exists but is empty.
    ASSERT_EQ(RegSetValueExA(h, "Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);

    // The size column is what the call reports back, which is the full size of the value even when
    // the buffer was too short. A caller can therefore allocate that much and ask again.
    struct Case {
        const char* name;
        DWORD buffer;
        bool withData;
        LONG rc;
        DWORD size;
        DWORD type;
    } cases[] = {
        {"QVRPORT,LPT1Text", 4, true, ERROR_MORE_DATA, 9, REG_SZ},  // the driver's 4-byte read of a text
        {"QVRPORT,LPT1Text", 9, true, ERROR_SUCCESS, 9, REG_SZ},
        {"QVRPORT,LPT1Text", 0, false, ERROR_SUCCESS, 9, REG_SZ},   // size only
        {"qvrport,lpt1defaultoutputtimeout", 4, true, ERROR_SUCCESS, 4, REG_DWORD},
        {"QVRPORT,LPT1DefaultOutputTimeout", 3, true, ERROR_MORE_DATA, 4, REG_DWORD},
        {"Blob", 64, true, ERROR_SUCCESS, 5, REG_BINARY},
        {"Blob", 4, true, ERROR_MORE_DATA, 5, REG_BINARY},
        {"Empty", 8, true, ERROR_SUCCESS, 0, REG_BINARY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " buffer " + std::to_string(c.buffer));
        BYTE buf[64];
        // No value in the table starts with the byte 0xEE, so the check of buf[0] below shows
        // whether a short read wrote anything.
        std::memset(buf, 0xEE, sizeof buf);
        DWORD size = c.buffer, type = 0;
        EXPECT_EQ(RegQueryValueExA(h, c.name, nullptr, &type, c.withData ? buf : nullptr, &size), c.rc);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(type, c.type);
        if (c.rc == ERROR_MORE_DATA) {
            EXPECT_EQ(buf[0], 0xEE) << "a short buffer is left untouched";
        }
    }
    BYTE buf[8];
    DWORD size = sizeof buf;
    ASSERT_EQ(RegQueryValueExA(h, "Blob", nullptr, nullptr, buf, &size), ERROR_SUCCESS);
    // Compares bytes and not text, because the blob holds a zero in the middle.
    EXPECT_EQ(std::memcmp(buf, blob, sizeof blob), 0);
    // A data buffer without a size is refused, as the call could not know how much fits.
    EXPECT_EQ(RegQueryValueExA(h, "Blob", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
    RegCloseKey(h);
}

TEST_F(RegistryTest, SetReplacesValueAndTypeInPlace) {
    HKEY h = create(HKEY_CURRENT_USER, "Software\\Varnholt\\QVRDESK\\VH Photo Printer Toolbox");
    set_dword(h, "LastLPTx", 1);
    set_text(h, "LastFN", "Printer");
    // Same name in another case, with another type. It must replace the number set first and not
    // add a third value.
    set_text(h, "lastlptx", "LPT2");
    char name[32];
    DWORD cch = sizeof name, type = 0;
    char data[32];
    DWORD cb = sizeof data;
    // Still at index 0 under its first spelling, with the new type and data: replacing keeps both
    // position and name.
    ASSERT_EQ(RegEnumValueA(h, 0, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(data), &cb), ERROR_SUCCESS);
    EXPECT_STREQ(name, "LastLPTx");
    EXPECT_EQ(type, REG_SZ);
    EXPECT_STREQ(data, "LPT2");
    // The call above left the length of the name here, so the room has to be stated again.
    cch = sizeof name;
    // Two values occupy indexes 0 and 1, so index 2 is the end.
    EXPECT_EQ(RegEnumValueA(h, 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(h);
}

TEST_F(RegistryTest, EnumerationReportsShortBuffersAndTheEnd) {
    HKEY h = create(HKEY_LOCAL_MACHINE, "Enum\\LPTENUM");
    // The names are not in alphabetical order, so a sorted listing would fail the check that
    // follows.
    for (const char* k : {"VARNHOLTZEPHRFFF7", "VARNHOLTLUMORA7B0", "X"})
        RegCloseKey(create(h, k));
    EXPECT_EQ(subkeys(h), (std::vector<std::string>{"VARNHOLTZEPHRFFF7", "VARNHOLTLUMORA7B0", "X"}));
    char name[32];
    DWORD cch = 17; // 17 characters need 18 with the terminator
    EXPECT_EQ(RegEnumKeyExA(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    cch = 18;
    EXPECT_EQ(RegEnumKeyExA(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // On success the length leaves out the NUL, although the room passed in had to include it.
    EXPECT_EQ(cch, 17u);
    set_text(h, "Longname", "abcdef");
    // "Longname" has 8 letters and needs 9 bytes, so this is one short.
    cch = 8;
    EXPECT_EQ(RegEnumValueA(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    cch = 9;
    // The name fits now but the data does not: "abcdef" with its NUL is 7 bytes. The call reports
    // that size, although only 3 were offered.
    DWORD cb = 3;
    BYTE data[8];
    EXPECT_EQ(RegEnumValueA(h, 0, name, &cch, nullptr, nullptr, data, &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 7u);
    HKEY readOnly;
    // The right to query values does not include the right to list subkeys.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Enum\\LPTENUM", 0, KEY_QUERY_VALUE, &readOnly), ERROR_SUCCESS);
    cch = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(readOnly, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    RegCloseKey(readOnly);
    RegCloseKey(h);
}

TEST_F(RegistryTest, AccessRightsOfAHandleAreChecked) {
    RegCloseKey(create(HKEY_LOCAL_MACHINE, kMlc));
    HKEY reader, writer;
    // Rights belong to the handle and not to the key: two handles to one key are opened with
    // different rights, and each is refused what it did not ask for.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMlc, 0, KEY_READ, &reader), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMlc, 0, KEY_SET_VALUE, &writer), ERROR_SUCCESS);
    const DWORD v = 1;
    EXPECT_EQ(RegSetValueExA(reader, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegSetValueExA(writer, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(reader, "x"), ERROR_ACCESS_DENIED);
    DWORD out, size = 4;
    // A handle opened for writing alone cannot read back even the value it has just set.
    EXPECT_EQ(RegQueryValueExA(writer, "x", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &size), ERROR_ACCESS_DENIED);
    HKEY sub;
    // Creating a subkey is checked against the rights of the parent handle, whatever access is
    // asked for on the new key.
    EXPECT_EQ(RegCreateKeyExA(reader, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
    RegCloseKey(reader);
    RegCloseKey(writer);
}

TEST_F(RegistryTest, DeleteValue) {
    HKEY h = create(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    set_text(h, "VH Photo Printer Toolbox", "QVRDESK.EXE /st 2");
    // Deleting matches names without case, like reading.
    EXPECT_EQ(RegDeleteValueA(h, "vh photo printer toolbox"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(h, "VH Photo Printer Toolbox"), ERROR_FILE_NOT_FOUND);
    DWORD size = 0;
    // Asks for the size alone, which must fail as well once the value is gone.
    EXPECT_EQ(RegQueryValueExA(h, "VH Photo Printer Toolbox", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(h);
}

TEST_F(RegistryTest, DeleteKeyRemovesTheWholeSubtree) {
    // Kept open across the delete below, to see what a handle does when its key disappears with a
    // parent.
    HKEY deep = create(HKEY_LOCAL_MACHINE, "Software\\Varnholt\\DVN\\Lumora\\Install");
    set_text(deep, "TempDir", "C:\\TEMP");
    RegCloseKey(create(HKEY_LOCAL_MACHINE, "Software\\Varnholt\\Keep"));
    // The key still has subkeys and a value; one call removes them together.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "software\\varnholt\\dvn"), ERROR_SUCCESS);
    EXPECT_FALSE(exists(HKEY_LOCAL_MACHINE, "Software\\Varnholt\\DVN"));
    EXPECT_FALSE(exists(HKEY_LOCAL_MACHINE, "Software\\Varnholt\\DVN\\Lumora\\Install"));
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, "Software\\Varnholt\\Keep"));
    // A handle to a deleted key no longer reads or writes.
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(deep, "TempDir", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    const DWORD v = 1;
    EXPECT_EQ(RegSetValueExA(deep, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_KEY_DELETED);
    // By path the key is simply missing, while the old handle reports it as deleted.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Varnholt\\DVN"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(deep);
}

TEST_F(RegistryTest, EmptyKeyPathNeverDeletesTheParent) {
    HKEY h = create(HKEY_CLASSES_ROOT, "Pipeline\\Remind");
    HKEY pipeline;
    ASSERT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, "Pipeline", &pipeline), ERROR_SUCCESS);
    // Four spellings that name no key. Read as the key itself, they would delete the subtree that
    // the handle stands for.
    for (const char* empty : {static_cast<const char*>(nullptr), "", "\\", "\\\\"}) {
        // A null pointer cannot be printed as text, so the trace names it instead.
        SCOPED_TRACE(empty ? empty : "(null)");
        EXPECT_EQ(RegDeleteKeyA(pipeline, empty), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, empty), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, empty), ERROR_INVALID_PARAMETER);
    }
    EXPECT_TRUE(exists(HKEY_CLASSES_ROOT, "Pipeline\\Remind"));
    // The keys behind an alias are not deleted through it either.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Pipeline"), ERROR_SUCCESS);
    // Deleting a named subkey through the alias leaves the aliased key itself in place.
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes"));
    RegCloseKey(h);
    RegCloseKey(pipeline);
}

TEST_F(RegistryTest, QueryValueReadsTheUnnamedValueOfASubkey) {
    HKEY printers = create(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Print\\Printers");
    HKEY def = create(printers, "Default");
    // A null name sets the unnamed value, as the empty string does.
    set_text(def, nullptr, "VH Lumora Photo Printer");
    char text[64];
    LONG cb = sizeof text;
    EXPECT_EQ(RegQueryValueA(printers, "Default", text, &cb), ERROR_SUCCESS);
    EXPECT_STREQ(text, "VH Lumora Photo Printer");
    cb = 5;
    EXPECT_EQ(RegQueryValueA(printers, "Default", text, &cb), ERROR_MORE_DATA);
    // 23 characters and the NUL: the size needed, not the 5 bytes offered.
    EXPECT_EQ(cb, 24);
    // The failed call left 24 here, so the real room is set again.
    cb = sizeof text;
    EXPECT_EQ(RegQueryValueA(printers, nullptr, text, &cb), ERROR_SUCCESS); // no unnamed value: ""
    EXPECT_STREQ(text, "");
    // An existing key without an unnamed value reads as empty text, but a missing key is an error.
    EXPECT_EQ(RegQueryValueA(printers, "Absent", text, &cb), ERROR_FILE_NOT_FOUND);
    RegCloseKey(def);
    RegCloseKey(printers);
}

TEST_F(RegistryTest, DamagedStoreIsReportedAndNotOverwritten) {
    // Makes a valid store first, so that its directory exists and there is a good version before
    // the damage.
    RegCloseKey(create(HKEY_LOCAL_MACHINE, kMlc));
    const auto store = machine_root() / "registry" / "system.dat";
    { std::ofstream(store) << "not a registry\n"; }
    HKEY h;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMlc, 0, KEY_READ, &h), ERROR_BADDB);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_BADDB);
    // The create above must fail without writing a new store, since that would wipe out whatever
    // could still be recovered from the damaged one.
    EXPECT_EQ(*qvr::files::read_whole_file(store), "not a registry\n");
}

namespace {

// A store whose key lies `depth` levels below HKEY_LOCAL_MACHINE, in the
// store's own text form.
std::string store_with_depth(size_t depth) {
    // Writes one key line and relies on the parser to supply the parents. Depth 2 gives
    // [HKEY_LOCAL_MACHINE\k\k].
    std::string text = "QVR REGISTRY 1\n[HKEY_LOCAL_MACHINE";
    for (size_t i = 0; i < depth; ++i)
        text += "\\k";
    return text + "]\n\"v\"=4:01000000\n";
}

std::string path_of_depth(size_t depth) {
    // The first level is there from the start and has no leading backslash, so the loop begins at
    // 1. Depth 3 gives k\k\k.
    std::string path = "k";
    for (size_t i = 1; i < depth; ++i)
        path += "\\k";
    return path;
}

} // namespace

TEST_F(RegistryTest, StoreWithAKeyTooDeepIsDamaged) {
    const auto store = machine_root() / "registry" / "system.dat";
    // The store is written here before any registry call, so its directory may not exist yet.
    std::filesystem::create_directories(store.parent_path());
    // 512 levels are read and written back; 513, or 100,000 (which overflowed
    // the stack of every reader), are damage. Each store replaces the file as
    // a writer does, so no reader keeps the one before.
    ASSERT_TRUE(qvr::files::replace_file_atomically(store, store_with_depth(512)));
    HKEY h;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path_of_depth(512).c_str(), 0, KEY_READ, &h), ERROR_SUCCESS);
    RegCloseKey(h);
    // Forces the store to be written again, so the deep key has to survive both writing and a
    // second reading.
    RegCloseKey(create(HKEY_LOCAL_MACHINE, "Other"));
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, path_of_depth(512).c_str()));
    for (size_t depth : {513, 100000}) {
        const std::string text = store_with_depth(depth);
        ASSERT_TRUE(qvr::files::replace_file_atomically(store, text));
        // "k" itself is shallow and present in the file. One key too deep makes the whole store
        // unreadable, not just that key.
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "k", 0, KEY_READ, &h), ERROR_BADDB) << depth;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
                  ERROR_BADDB);
        // Neither failed call may have touched the damaged file.
        EXPECT_EQ(*qvr::files::read_whole_file(store), text);
    }
}

TEST_F(RegistryTest, KeyDeeperThanTheLimitIsNeverCreated) {
    // Exactly at the limit. Each key is stored with its whole path, so the "\k" parts alone add up
    // to 2 + 4 + ... + 1024 = 262,656 bytes, which fits the size checked at the end.
    HKEY h = create(HKEY_LOCAL_MACHINE, path_of_depth(512).c_str());
    // One more level below an open key, or many more from the root, is refused
    // and nothing is stored.
    HKEY deeper = nullptr;
    // The limit counts from the root and not from the handle: 512 levels above plus this one make
    // 513.
    EXPECT_EQ(RegCreateKeyExA(h, "k", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path_of_depth(10000).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &deeper, nullptr),
              ERROR_INVALID_PARAMETER);
    // A refused create must not leave the key behind.
    EXPECT_FALSE(exists(h, "k"));
    RegCloseKey(h);
    // The whole store stays within the depth times its paths (10,000 levels
    // made 100 MB).
    EXPECT_LT(std::filesystem::file_size(machine_root() / "registry" / "system.dat"), 600'000u);
}

TEST_F(RegistryTest, NamesWithSeparatorsAndControlBytesSurviveTheStore) {
    // The key name uses the characters that delimit key and value lines in the store. It has no
    // backslash, since that separates levels in a path; the value name can hold one, and a line
    // break too.
    HKEY h = create(HKEY_LOCAL_MACHINE, "Odd [key] \"=%");
    const char* name = "a\\b\n[c]=\"%d\"";
    set_text(h, name, "v");
    RegCloseKey(h);
    // A second process reads the store from disk.
    ChildProcess child("settings_helper", {"reg-fill", "Other", "v", "1"});
    ASSERT_EQ(child.wait(), 0);
    // The key must be found again by name, without regard to case, after another process has used
    // the store.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "odd [KEY] \"=%", 0, KEY_READ, &h), ERROR_SUCCESS);
    char text[4];
    DWORD cb = sizeof text;
    EXPECT_EQ(RegQueryValueExA(h, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &cb), ERROR_SUCCESS);
    EXPECT_STREQ(text, "v");
    RegCloseKey(h);
}

TEST_F(RegistryTest, ConcurrentWritersInTwoProcessesLoseNothing) {
    constexpr int kEach = 150;
    // Both writers fill the same key, with names that differ only in the prefix. Each change
    // replaces the whole store, so without a lock across processes one would drop what the other
    // had just added.
    ChildProcess a("settings_helper", {"reg-fill", kMlc, "A", std::to_string(kEach)});
    ChildProcess b("settings_helper", {"reg-fill", kMlc, "B", std::to_string(kEach)});
    ASSERT_EQ(a.wait(), 0);
    ASSERT_EQ(b.wait(), 0);
    HKEY h;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMlc, 0, KEY_READ, &h), ERROR_SUCCESS);
    for (const char* prefix : {"A", "B"}) {
        for (int i = 0; i < kEach; ++i) {
            const std::string name = prefix + std::to_string(i);
            // Starts at a number outside the expected range 0 to 149, so a read that leaves it
            // alone fails the comparison.
            DWORD v = 0xFFFF, size = 4;
            ASSERT_EQ(RegQueryValueExA(h, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
                      ERROR_SUCCESS)
                << name;
            EXPECT_EQ(v, static_cast<DWORD>(i));
        }
    }
    RegCloseKey(h);
}

TEST_F(RegistryTest, WriterKilledMidWriteLeavesAReadableStore) {
    HKEY h = create(HKEY_LOCAL_MACHINE, kMlc);
    // A small value set before the kills. Each round reads it back to show that earlier content
    // survived.
    set_dword(h, "EnableTimeouts", 0);
    for (int round = 0; round < 12; ++round) {
        ChildProcess churn("settings_helper", {"reg-churn", kMlc, "2000000"});
        // Delays run from 5 to 82 ms in steps of 7, so that the kills fall at different stages of
        // the write.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
        churn.kill_now();
        EXPECT_EQ(churn.wait(), -1) << "the writer ran until killed";
        DWORD v = 9, size = 4;
        // The handle was opened before the first kill and stays in use, so it has to read stores
        // that other processes wrote since.
        ASSERT_EQ(RegQueryValueExA(h, "EnableTimeouts", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
                  ERROR_SUCCESS)
            << "round " << round;
        EXPECT_EQ(v, 0u);
        // The big value is whole: one byte value throughout, or absent.
        DWORD cb = 0;
        // The first query asks for the size and the second fetches the data. The writer is already
        // dead, so the size cannot change in between.
        if (RegQueryValueExA(h, "Churn", nullptr, nullptr, nullptr, &cb) == ERROR_SUCCESS) {
            std::vector<BYTE> data(cb);
            ASSERT_EQ(RegQueryValueExA(h, "Churn", nullptr, nullptr, data.data(), &cb), ERROR_SUCCESS);
            ASSERT_EQ(cb, 2000000u);
            // Equal bytes throughout show that the value comes from a single write and not from
            // parts of two.
            EXPECT_EQ(std::count(data.begin(), data.end(), data[0]), static_cast<long>(data.size()));
        }
    }
    // The store still takes changes: the dead writer's lock is gone.
    set_dword(h, "After", 1);
    RegCloseKey(h);
}

} // namespace
