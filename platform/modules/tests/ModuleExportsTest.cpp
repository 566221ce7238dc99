// Every module the system delivers exports its entry points and nothing
// else: its defined dynamic symbols, read from the built file, are exactly
// the names of its row below. A module the build makes without a row here
// fails too, so each new module comes with its list. The table of a
// module's resources (qvr_module_resources) is the platform's form of a
// resource section, not an entry point: any module may carry it.

#include "platform/machine/Machine.h"
#include "platform/modules/Modules.h"
#include "platform/modules/Resources.h"
#include "platform/testing/TestMachine.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// One row of the table: a file name, joined to the build's output directory when the file is read,
// and the names it must export. The names sit in a vector rather than a set so that a name written
// twice still shows up in the size check of the test.
struct ModuleExports {
    const char* file;
    std::vector<std::string> exports;
};

// The order of names within a row doesn't matter, since they are compared as sets, but spelling
// and case do. Don't list qvr_module_resources: the test takes it out of what it found in the
// file, so a row naming it would be reported as lacking it. The file name must also equal its line
// in the build's list of delivered modules.
const ModuleExports kModules[] = {
    {"qvrshare.so",
     {"CreateMapMemArea", "ReleaseMapMemArea", "AllocateMapMem", "FreeMapMem", "ReAllocateMapMem",
      "AllocateNamedMapMem", "FreeNamedMapMemName", "FreeNamedMapMemKey", "LockNamedMapMemName",
      "LockNamedMapMemKey", "UnlockNamedMapMemName", "UnlockNamedMapMemKey", "ReAllocateNamedMapMemName",
      "ReAllocateNamedMapMemKey", "memCreateSharedArea", "memReleaseSharedArea", "memAlloc", "memFree",
      "memReAllocate", "memAllocBlock", "memFreeBlock", "memReAllocBlock", "memLockBlock", "memUnlockBlock",
      "memAllocNamedBlock", "memFreeNamedBlock", "memReAllocNamedBlock", "memLockNamedBlock",
      "memUnlockNamedBlock"}},
    {"qvrportk.so", {"QVRPORTK_DDB"}},
    {"qvrport.so",
     {"VCOMM_OpenComm", "VCOMM_CloseComm", "VCOMM_ReadComm", "VCOMM_WriteComm", "VCOMM_EscapeCommFunction",
      "VCOMM_GetDeviceId", "VCOMM_GetLastError", "VCOMM_GetPortType", "VCOMM_GetHWType", "MsInitTimeOut",
      "MsCheckTimeOut", "WEP"}},
    {"qvrchan.so",
     {"MLCOpenChannel", "MLCRead", "MLCWrite", "MLCCloseChannel", "MLCEscapeCommFunction", "MLCGetDeviceId",
      "MLCGetSocketInfo", "MLCPingMlc", "MLCPingVcomm", "MLCSetup", "MLCCleanup", "MLCPollChannels",
      "P1284WndProc", "CallBackWndProc", "GetHportVal", "RetrieveData", "MLCCompareDevID", "MLCRedirect", "WEP"}},
    {"qvrmgmt.so", {"PMLActualInit", "PMLActualDeInit", "PMLRegister", "PMLUnRegister", "PMLGetObjectValue",
                    "PMLSetObjectValue", "PMLEnableNotification", "PMLDisableNotification", "PMLReadTrap",
                    "PMLMakeSetXferSyntax",
                    "CopyGetInfoToEnumeration",
                    "EnumerationIsNull",
                    "EnumerationGetWord",
                    "CopyEnumerationToSetInfo",
                    "EnumerationSetNull",
                    "EnumerationSetWord",
                    "CopyGetInfoToSignedInt",
                    "SignedIntIsNull",
                    "SignedIntGetWord",
                    "CopySignedIntToSetInfo",
                    "SignedIntSetNull",
                    "SignedIntSetWord",
                    "CopyGetInfoToCollection",
                    "CollectionIsNull",
                    "CollectionIsSet",
                    "CollectionGetWord",
                    "CopyCollectionToSetInfo",
                    "CollectionSetNull",
                    "CollectionSetWord",
                    "CollectionUpdateWord",
                    "GetInfoFill",
                    "GetInfoGetOI",
                    "GetInfoReadTrap",
                    "SetInfoFill",
                    "SetInfoValuePtr",
                    "SetInfoValueLen",
                    "SetInfoActualPtr",
                    "SetInfoSetOI",
                    "OidCursorCreate",
                    "OidCursorDestroy",
                    "OidCursorTop",
                    "OidCursorMore",
                    "OidCursorGet",
                    "OidCursorNext",
                    "OidFind",
                    "OidSetLengths"}},
    {"qvrmon.so",
     {"InitializeMonitorEx", "BackEndVersionInfo", "InitReceiveBackEnd", "ReceiverReady", "BackEndDataProcessed",
      "ReceiverCancelSender", "AskEndReceiveBackEnd", "ForceEndReceiveBackEnd", "EndReceiveBackEnd", "InitSendBackEnd", "EndSendBackEnd",
      "IsReceiverRegistered", "SenderPostInit", "AddDataBlock", "ReceiverHasCancelled", "SenderAcknowledgeCancel"}},
    {"qvrstage.so",
     {"InstallFiles", "GetWriteSize", "SetNoxNames", "fUpdateMenu", "DllGetClassObject", "DllCanUnloadNow",
      "DllRegisterServer"}},
    {"zp.so", {"XtraRegister", "XtraCreateInstance", "XtraCall", "XtraDestroyInstance"}},
    {"admin.so", {"XtraRegister", "XtraCreateInstance", "XtraCall", "XtraDestroyInstance"}},
};

// A file that can't be opened gives an empty string, not an error here. The header read then fails
// on it, so a module that wasn't built is reported as "not a 64-bit ELF file".
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies a T out of the image, or returns false and leaves `out` alone when it would run past the
// end. The offset is compared first so that the subtraction can't wrap below zero. In an image of
// 100 bytes, a 64-byte header at offset 40 is refused, because only 60 bytes remain.
template <typename T> bool read_at(const std::string& image, uint64_t offset, T& out) {
    if (offset > image.size() || image.size() - offset < sizeof(T))
        return false;
    // A copy, not a cast pointer, because an offset taken from the file need not be aligned for T.
    std::memcpy(&out, image.data() + offset, sizeof(T));
    return true;
}

// The global and weak symbols a 64-bit ELF shared object defines in its
// dynamic symbol table, as the loader sees them.
std::set<std::string> defined_dynamic_symbols(const std::filesystem::path& path) {
    // The file is parsed as plain bytes and not loaded, so none of the module's own code runs and
    // its dependencies need not resolve.
    const std::string image = read_file(path);
    Elf64_Ehdr eh{};
    // The checks run left to right: the magic and the class are looked at once the header was read
    // whole. The class matters because everything below is read with the Elf64 layouts.
    if (!read_at(image, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error(path.string() + ": not a 64-bit ELF file");
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    // Section headers are read end to end, 64 bytes apart, so section 3 comes from e_shoff + 192.
    // All are read before any is used, because a symbol table refers to its string table by index,
    // and that may be a later section.
    for (size_t i = 0; i < sections.size(); ++i)
        if (!read_at(image, eh.e_shoff + i * sizeof(Elf64_Shdr), sections[i]))
            throw std::runtime_error(path.string() + ": section table cut short");
    std::set<std::string> out;
    for (const Elf64_Shdr& s : sections) {
        // For a dynamic symbol table, sh_link is the index of the section holding its names. An
        // index beyond the table is skipped before it can be used on the vector.
        if (s.sh_type != SHT_DYNSYM || s.sh_link >= sections.size())
            continue;
        const Elf64_Shdr& strings = sections[s.sh_link];
        // Only whole entries are read. With 24-byte symbols and a section size of 60, the entries
        // at 0 and 24 are taken and the 12 bytes left over are ignored.
        for (uint64_t off = 0; off + sizeof(Elf64_Sym) <= s.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym{};
            if (!read_at(image, s.sh_offset + off, sym))
                throw std::runtime_error(path.string() + ": symbol table cut short");
            // The binding is the upper half of st_info: 0x12 gives 1, which is STB_GLOBAL, and the
            // lower half is the symbol's type.
            const unsigned bind = ELF64_ST_BIND(sym.st_info);
            // An undefined section index marks a symbol the module imports, and the empty first
            // entry of the table has it too. Local symbols can't be linked against from outside,
            // so neither kind counts as an export.
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) || sym.st_name >= strings.sh_size)
                continue;
            const char* name = image.data() + strings.sh_offset + sym.st_name;
            // The length is capped at what is left of the string table's stated size, so a last
            // name without a terminator ends there.
            out.emplace(name, strnlen(name, strings.sh_size - sym.st_name));
        }
    }
    return out;
}

// The directory found at run time wins; the path compiled into the test is used when there is
// none.
std::filesystem::path output_dir() {
    auto dir = qvr::machine::build_output_dir();
    return dir ? *dir : std::filesystem::path(QVR_BUILD_OUTPUT_DIR);
}

} // namespace

TEST(ModuleExports, EachModuleExportsItsEntryPointsAndNothingElse) {
    for (const ModuleExports& m : kModules) {
        const std::set<std::string> want(m.exports.begin(), m.exports.end());
        // A repeated name would vanish in the set and hide a mistake in the row, so the two sizes
        // must agree. This stops the whole test, while the two checks further down let the
        // remaining modules be examined.
        ASSERT_EQ(want.size(), m.exports.size()) << m.file << ": a name is listed twice";
        std::set<std::string> have = defined_dynamic_symbols(output_dir() / m.file);
        have.erase("qvr_module_resources");
        std::vector<std::string> extra, missing;
        // set_difference needs sorted input, which the sets provide. If the file has A, B, C and
        // the row has B, C, D, then `extra` is A and `missing` is D.
        std::set_difference(have.begin(), have.end(), want.begin(), want.end(), std::back_inserter(extra));
        std::set_difference(want.begin(), want.end(), have.begin(), have.end(), std::back_inserter(missing));
        EXPECT_TRUE(extra.empty()) << m.file << " exports " << extra.size() << " names beyond its list, first "
                                   << (extra.empty() ? "" : extra.front());
        EXPECT_TRUE(missing.empty()) << m.file << " lacks " << (missing.empty() ? "" : missing.front());
    }
}

// The build lists the modules it delivers (every shared library outside the
// platform and the simulated printer); each has its row.
class ModuleLoadTest : public qvr::testing::MachineTest {};

TEST_F(ModuleLoadTest, TheDriverCarriesItsDescription) {
    // The name is given in capitals and without an extension, unlike the "qvrportk.so" of the
    // table, so the test also depends on LoadLibraryA finding the module under that form.
    HMODULE driver = LoadLibraryA("QVRPORTK");
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(qvr::modules::module_description(driver), "Varnholt IEEE-1284 Driver");
    FreeLibrary(driver);
}

// Checks the opposite direction from the test above: it starts from the build's list, one file
// name per line, and looks for a row for each, so a new module can't go unexamined.
TEST(ModuleExports, EveryModuleOfTheBuildHasItsList) {
    std::ifstream list(QVR_DELIVERED_MODULES);
    // Without this, a list that can't be opened would end the loop at once and look like a build
    // with no modules.
    ASSERT_TRUE(list) << QVR_DELIVERED_MODULES;
    std::string file;
    int modules = 0;
    while (std::getline(list, file)) {
        if (file.empty())
            continue;
        ++modules;
        // The whole name is compared, extension and case included.
        const bool listed = std::any_of(std::begin(kModules), std::end(kModules),
                                        [&](const ModuleExports& m) { return file == m.file; });
        EXPECT_TRUE(listed) << file << " has no row in this test's table of exports";
    }
    // Guards against a list that is too short. The table has nine rows, so a list of eight known
    // modules passes every check in the loop and fails here. The cast keeps the comparison between
    // two signed numbers.
    EXPECT_GE(modules, static_cast<int>(std::size(kModules)));
}
