// The engine's steps against a machine: the run values, win.ini, SYSTEM.INI,
// the registry and the script's files, with the entries a hostile or broken
// script could hold.

#include "uninstaller/tests/UninstallFixture.h"
#include "uninstaller/Removal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace qvr::uninstaller::testing {
namespace {

using Engine = UninstallTest;

// A trailing quote is taken off only after a leading one was: "My Printer with just the opening
// quote loses it, while My Printer" with just the closing quote keeps it.
TEST_F(Engine, ThePrinterNameLosesALeadingQuoteAndThenATrailingOne) {
    struct Case {
        const char* device;
        const char* printer;
    } cases[] = {
        {nullptr, "VH Lumora Photo Printer"},
        {"\"My Printer\"", "My Printer"},
        {"\"My Printer", "My Printer"},
        {"My Printer\"", "My Printer\""},
        {"Plain", "Plain"},
    };
    for (const Case& c : cases) {
        // A null device writes [general] without a device key at all, which is how the first case
        // reaches the built-in printer name. An empty value would be a different input; the
        // registry tests use that one.
        script(c.device ? std::string("[general]\ndevice=") + c.device + "\n" : "[general]\n");
        ReadUninstallSettings(run);
        EXPECT_EQ(run.printer, c.printer) << (c.device ? c.device : "(none)");
        EXPECT_EQ(run.windows_dir, "C:\\WINDOWS");
        EXPECT_EQ(run.system_dir, "C:\\WINDOWS\\SYSTEM");
    }
    EXPECT_TRUE(logged("Using .inf file: C:\\WINDOWS\\SYSTEM\\QVRSWEEP.INF"));
    EXPECT_TRUE(logged("Windows directory: C:\\WINDOWS"));
}

// The three steps share one run on purpose: no entry, a full entry, then an entry with its port
// missing.
TEST_F(Engine, ThePortIsTheSecondFieldOfThePrintersEntryElseLpt1) {
    run.printer = "VH Lumora Photo Printer";
    FindPrinterPort(run);
    EXPECT_EQ(run.port, "LPT1:");
    set_win_ini("PrinterPorts", "VH Lumora Photo Printer", "QVRRAVL,LPT2:,15,45");
    FindPrinterPort(run);
    EXPECT_EQ(run.port, "LPT2:");
    // The port still holds LPT2: from the call before, so LPT1: below shows that a one-field entry
    // resets the port instead of keeping the old value.
    set_win_ini("PrinterPorts", "VH Lumora Photo Printer", "QVRRAVL");
    FindPrinterPort(run);
    EXPECT_EQ(run.port, "LPT1:");
}

// One FixWinIni call has to make all these edits, and each removed entry has a neighbour that must
// survive: a.exe, [Unrelated], ZP.LPT2 and Other Printer.
TEST_F(Engine, WinIniLosesEveryNamedProgramAndSectionTheSpoolerKeyAndThePrintersEntries) {
    script("[win.ini-load]\nTOOL.EXE\nother.exe\nabsent.exe\n"
           "[win.ini-delete]\nVH Old Section\nVH Other Section\n");
    // The value mixes comma with blank, tab and bare comma. TOOL.EXE and other.exe match whatever
    // their capitals, and what is left comes back joined by single blanks: a.exe b.exe.
    set_win_ini("windows", "Load", "a.exe, tool.exe\tb.exe,OTHER.EXE");
    set_win_ini("VH Old Section", "k", "v");
    set_win_ini("VH Other Section", "k", "v");
    set_win_ini("Unrelated", "k", "v");
    // The key carries the port without its colon: LPT1: selects ZP.LPT1. The entry of the second
    // port belongs to another printer and stays.
    set_win_ini("spooler", "ZP.LPT1", "x");
    set_win_ini("spooler", "ZP.LPT2", "y");
    set_win_ini("windows", "device", "VH Lumora Photo Printer,QVRRAVL,LPT1:");
    set_win_ini("devices", "VH Lumora Photo Printer", "QVRRAVL,LPT1:");
    set_win_ini("PrinterPorts", "VH Lumora Photo Printer", "QVRRAVL,LPT1:,15,45");
    set_win_ini("devices", "Other Printer", "OTHER,LPT2:");
    run.printer = "VH Lumora Photo Printer";
    run.port = "LPT1:";
    FixWinIni(run);
    EXPECT_EQ(win_ini("windows", "Load"), "a.exe b.exe");
    EXPECT_TRUE(logged("Removed 'TOOL.EXE' from load statement"));
    EXPECT_TRUE(logged("Removed 'absent.exe' from load statement")); // the value was there to edit
    EXPECT_EQ(win_ini("VH Old Section", "k"), "(none)");
    EXPECT_EQ(win_ini("VH Other Section", "k"), "(none)");
    EXPECT_EQ(win_ini("Unrelated", "k"), "v");
    EXPECT_EQ(win_ini("spooler", "ZP.LPT1"), "(none)");
    EXPECT_EQ(win_ini("spooler", "ZP.LPT2"), "y");
    EXPECT_EQ(win_ini("windows", "device"), "(none)");
    EXPECT_EQ(win_ini("devices", "VH Lumora Photo Printer"), "(none)");
    EXPECT_EQ(win_ini("PrinterPorts", "VH Lumora Photo Printer"), "(none)");
    EXPECT_EQ(win_ini("devices", "Other Printer"), "OTHER,LPT2:");
    EXPECT_TRUE(logged("Done updating win.ini."));
}

// The device value is compared up to its first comma, as a whole and without regard to case. A
// printer name that is longer or shorter than that field must not match, and an empty name must
// not match anything, or the user would lose the default printer of another product.
TEST_F(Engine, TheDefaultPrinterGoesOnlyWhenItsWholeNameIsThePrinters) {
    struct Case {
        const char* printer;
        const char* device;
        bool removed;
    } cases[] = {
        {"VH Lumora Photo Printer", "vh lumora photo printer,QVRRAVL,LPT1:", true},
        {"VH Lumora Photo Printer", "VH Lumora Photo Printer 2,QVRRAVL,LPT2:", false},
        {"VH Lumora", "VH Lumora Photo Printer,QVRRAVL,LPT1:", false},
        {"", "Any Printer,ANY,LPT1:", false},
    };
    script("");
    for (const Case& c : cases) {
        // Written anew for each case, so a removal in one case cannot make the next one look
        // removed.
        set_win_ini("windows", "device", c.device);
        run.printer = c.printer;
        run.port = "LPT1:";
        FixWinIni(run);
        EXPECT_EQ(win_ini("windows", "device") == "(none)", c.removed) << c.printer << " / " << c.device;
    }
}

TEST_F(Engine, AnEmptyLoadIsLoggedAndAValueTooLongToReadWholeIsLeftAsItIs) {
    script("[win.ini-load]\nx.exe\n");
    run.port = "LPT1:";
    // Here windows/Load does not exist, and the log says so with "Didn't find". With a value
    // present the same absent program is logged as removed, as the larger win.ini test above
    // expects.
    FixWinIni(run);
    EXPECT_TRUE(logged("Didn't find 'x.exe' in load statement"));
    // 40006 characters in all, with a program to remove at the very end. Writing back a list that
    // was read only in part would lose the programs behind the cut, so the value must stay
    // untouched even though x.exe is named in the script.
    const std::string huge = std::string(40000, 'a') + " x.exe";
    set_win_ini("windows", "Load", huge.c_str());
    FixWinIni(run);
    char buffer[50000];
    // Read directly into a buffer larger than the value, so that the comparison covers all of it.
    GetProfileStringA("windows", "Load", "", buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), huge);
}

class SystemIni : public UninstallTest {
protected:
    // FixSystemIni is called without ReadUninstallSettings, which otherwise fills in both folders,
    // so they are set by hand here.
    void SetUp() override {
        UninstallTest::SetUp();
        run.windows_dir = "C:\\WINDOWS";
        run.system_dir = "C:\\WINDOWS\\SYSTEM";
    }
};

TEST_F(SystemIni, LinesAreDroppedCommentedOrRestoredAndHeadersAndLongLinesStayWhole) {
    const std::string long_line = "longvalue=" + std::string(300, 'v');
    // The entry boot would match the header [boot] if headers were searched like other lines, and
    // the entry of blanks would match every line if it were not skipped once trimmed. The fixups
    // name lines that are to lose their leading semicolon.
    script("[system.ini]\nEXAMPLE.386\nboot\n   \n[system-ini-fixups]\ndevice=other.386\ndevice=both.386\n");
    // The lines cover the mixed cases: a match that is active, one commented out in other
    // capitals, a fixup with and without a blank after the semicolon, and a line holding text from
    // both sections.
    write_file("C:\\WINDOWS\\SYSTEM.INI", "[boot]\r\n"
                                          "  shell=progman.exe \t\r\n"
                                          "\r\n"
                                          "[386Enh]\r\n"
                                          "device=example.386\r\n"
                                          ";device=EXAMPLE.386\r\n"
                                          ";device=other.386\r\n"
                                          "; device=other.386\r\n"
                                          ";device=both.386 example.386\r\n" +
                                              long_line + "\r\n");
    FixSystemIni(run);
    // Both example.386 lines are gone, and so is the line with both.386, since deletion wins over
    // restoring. Only the fixup without a blank after its semicolon is restored. Blanks around the
    // shell line are trimmed, the empty line stays, and the line of 310 characters comes through
    // uncut.
    EXPECT_EQ(read_file("C:\\WINDOWS\\SYSTEM.INI"), "[boot]\r\n"
                                                    "shell=progman.exe\r\n"
                                                    "\r\n"
                                                    "[386Enh]\r\n"
                                                    "device=other.386\r\n"
                                                    "; device=other.386\r\n" +
                                                        long_line + "\r\n");
    EXPECT_TRUE(logged("Deleted line: device=example.386"));
    EXPECT_TRUE(logged("Restored line in system.ini: device=other.386"));
    EXPECT_FALSE(exists("C:\\WINDOWS\\VHSYSINI.QVW"));
}

TEST_F(SystemIni, CommentModeWritesASemicolonAndABlankBeforeTheLine) {
    script("[system.ini]\nexample.386\n");
    // Bare line feeds this time: the rewritten file must keep them, as it keeps the carriage
    // returns in the test above.
    write_file("C:\\WINDOWS\\SYSTEM.INI", "[386Enh]\ndevice=example.386\n;device=example.386\n");
    run.delete_lines = 0;
    FixSystemIni(run);
    // Only one line is left of two: the active one was commented out, and the one that was a
    // comment already was dropped even in this mode.
    EXPECT_EQ(read_file("C:\\WINDOWS\\SYSTEM.INI"), "[386Enh]\n; device=example.386\n");
    EXPECT_TRUE(logged("Commented out line: device=example.386"));
}

TEST_F(SystemIni, WithoutEitherSectionOrWhenTheReplaceFailsTheFileStaysAsItWas) {
    const std::string original = "[boot]\r\n   shell=progman.exe   \r\ndevice=example.386\r\n";
    write_file("C:\\WINDOWS\\SYSTEM.INI", original);
    // A script with other sections only. The file is then not rewritten at all, which shows in the
    // blanks around the shell line: a rewrite would have trimmed them.
    script("[registry]\nx\n");
    FixSystemIni(run);
    EXPECT_EQ(read_file("C:\\WINDOWS\\SYSTEM.INI"), original);

    // A SYSTEM.INI that cannot be replaced keeps its text: never none at all.
    script("[system.ini]\nexample.386\n");
    // The read-only attribute makes the replacement fail after a matching line was found, since
    // device=example.386 would otherwise be deleted.
    ASSERT_TRUE(SetFileAttributesA("C:\\WINDOWS\\SYSTEM.INI", FILE_ATTRIBUTE_READONLY));
    FixSystemIni(run);
    EXPECT_EQ(read_file("C:\\WINDOWS\\SYSTEM.INI"), original);

    // With no SYSTEM.INI at all the step logs the failed open and returns.
    std::filesystem::remove(host("C:\\WINDOWS\\SYSTEM.INI"));
    FixSystemIni(run);
    EXPECT_TRUE(logged("Couldn't open file: C:\\WINDOWS\\SYSTEM.INI"));
}

// The same path is used under HKEY_LOCAL_MACHINE, for the printers themselves, and under
// HKEY_CURRENT_CONFIG, for the Default key.
const std::string kPrinters = "System\\CurrentControlSet\\Control\\Print\\Printers";

TEST_F(Engine, TheRegistryLosesTheScriptsKeysWithThePortAndTheFixedKeys) {
    // %port% is replaced by run.port, so the first entry becomes LPT1:\SETTINGS; the log lines
    // below show the entry in capitals.
    script("[registry]\n%port%\\Settings\nCLSID\\{AAAA}\n.vhk\n");
    run.printer = "VH Lumora Photo Printer";
    run.port = "LPT1:";
    // The subkey Deep makes this a test of deleting a whole branch, not just a key without
    // children. LPT1:\Other beside it must stay, so the port's own key must not go.
    make_key(HKEY_CLASSES_ROOT, "LPT1:\\SETTINGS\\Deep");
    make_key(HKEY_CLASSES_ROOT, "LPT1:\\Other");
    make_key(HKEY_CLASSES_ROOT, "CLSID\\{AAAA}\\InprocServer32");
    make_key(HKEY_CLASSES_ROOT, "CLSID\\{BBBB}");
    make_key(HKEY_CLASSES_ROOT, ".vhk");
    make_key(HKEY_LOCAL_MACHINE, kPrinters + "\\VH Lumora Photo Printer\\PrinterDriverData");
    make_key(HKEY_LOCAL_MACHINE, kPrinters + "\\Other Printer");
    // The Default key goes because its value names the printer, compared without regard to case.
    // An unrelated default would have to stay.
    make_key(HKEY_CURRENT_CONFIG, kPrinters + "\\Default", "", "vh lumora photo printer");
    make_key(HKEY_CURRENT_USER, "Software\\Varnholt\\QVRDESK\\VH Photo Printer Toolbox");
    make_key(HKEY_LOCAL_MACHINE, "Software\\Varnholt\\Photo Printer CD");
    // Shares the maker's key with products that are removed, so the fixed keys have to be deleted
    // one by one and never through Software\Varnholt itself.
    make_key(HKEY_LOCAL_MACHINE, "Software\\Varnholt\\Something Else");
    make_key(HKEY_LOCAL_MACHINE, "Enum\\LPTENUM\\VARNHOLTLUMORA7B0\\ROOT&*PNP0401&0000");
    CleanRegistry(run);
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, "LPT1:\\SETTINGS"));
    EXPECT_TRUE(has_key(HKEY_CLASSES_ROOT, "LPT1:\\Other"));
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, "CLSID\\{AAAA}"));
    EXPECT_TRUE(has_key(HKEY_CLASSES_ROOT, "CLSID\\{BBBB}"));
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, ".vhk"));
    EXPECT_FALSE(has_key(HKEY_LOCAL_MACHINE, kPrinters + "\\VH Lumora Photo Printer"));
    EXPECT_TRUE(has_key(HKEY_LOCAL_MACHINE, kPrinters + "\\Other Printer"));
    EXPECT_FALSE(has_key(HKEY_CURRENT_CONFIG, kPrinters + "\\Default"));
    EXPECT_FALSE(has_key(HKEY_CURRENT_USER, "Software\\Varnholt\\QVRDESK"));
    EXPECT_FALSE(has_key(HKEY_LOCAL_MACHINE, "Software\\Varnholt\\Photo Printer CD"));
    EXPECT_TRUE(has_key(HKEY_LOCAL_MACHINE, "Software\\Varnholt\\Something Else"));
    EXPECT_FALSE(has_key(HKEY_LOCAL_MACHINE, "Enum\\LPTENUM\\VARNHOLTLUMORA7B0"));
    EXPECT_TRUE(logged("Found 'LPT1:\\SETTINGS' in registry"));
    EXPECT_TRUE(logged("Deleted 'LPT1:\\SETTINGS' from Registry"));
    // A key that was found and deleted in one place is still looked for under SOFTWARE\Classes;
    // its absence there is logged and is no error.
    EXPECT_TRUE(logged("Registry did not contain 'SOFTWARE\\Classes\\LPT1:\\SETTINGS'"));
    EXPECT_TRUE(logged("Registry did not contain 'Software\\Varnholt\\Media Player'"));
}

TEST_F(Engine, RegistryEntriesNamingAWholeSharedBranchAndAnEmptyPrinterDeleteNothing) {
    // The shared branches in several spellings: plain, in small letters with a trailing backslash,
    // with a leading one, and a backslash alone. Any of them taken literally would wipe the
    // classes of all programs.
    script("[registry]\nCLSID\nclsid\\\n\\\nInterface\n\\CLSID\nTypeLib\n");
    run.printer = ""; // device="" in [general]
    run.port = "LPT1:";
    make_key(HKEY_CLASSES_ROOT, "CLSID\\{AAAA}");
    make_key(HKEY_CLASSES_ROOT, "Interface\\{CCCC}");
    make_key(HKEY_CLASSES_ROOT, "TypeLib\\{DDDD}");
    make_key(HKEY_LOCAL_MACHINE, kPrinters + "\\Any Printer");
    make_key(HKEY_LOCAL_MACHINE, "Software\\Varnholt\\DVN");
    // An empty default equals the empty printer name, so a plain comparison would delete this key.
    make_key(HKEY_CURRENT_CONFIG, kPrinters + "\\Default", "", "");
    CleanRegistry(run);
    EXPECT_TRUE(has_key(HKEY_CLASSES_ROOT, "CLSID\\{AAAA}"));
    EXPECT_TRUE(has_key(HKEY_CLASSES_ROOT, "Interface\\{CCCC}"));
    EXPECT_TRUE(has_key(HKEY_CLASSES_ROOT, "TypeLib\\{DDDD}"));
    EXPECT_TRUE(has_key(HKEY_LOCAL_MACHINE, kPrinters + "\\Any Printer"));
    // Only the maker's key is checked, not DVN below it: DVN is a key that the whole uninstall is
    // expected to remove.
    EXPECT_TRUE(has_key(HKEY_LOCAL_MACHINE, "Software\\Varnholt"));
    EXPECT_TRUE(has_key(HKEY_CURRENT_CONFIG, kPrinters + "\\Default"));
    EXPECT_TRUE(logged("Refused to delete the registry key 'CLSID'"));
    EXPECT_TRUE(logged("Refused to delete the registry key 'System\\CurrentControlSet\\Control\\Print\\Printers\\'"));
}

// Entries are taken relative to the folder their section stands for. Paths below it, such as
// sub\nested.txt, are allowed; drives, leading backslashes, steps upward and the folder itself are
// not.
TEST_F(Engine, ScriptFilesAndTreesGoAndEveryEntryLeavingItsFolderIsRefused) {
    // Two steps up from C:\WINDOWS end at the root, so the third entry aims at C:\outside.txt.
    // SYSTEM is refused in either spelling because it is the system folder itself, while
    // SYSTEM\VHSUB, a folder inside it, may go. D:x.dll has no backslash but still names another
    // drive.
    script("[windows-files]\nold.txt\nsub\\nested.txt\n..\\..\\outside.txt\nC:\\WINDOWS\\win.ini\n\\win.ini\n"
           "[windows-directories]\nVHTREE\n.\n..\nSYSTEM\nsystem\\..\\SYSTEM\nSYSTEM\\VHSUB\n..\\Program Files\n"
           "VHTREE\\..\\..\n...\n"
           "[system-files]\nvhold.dll\nD:x.dll\n"
           "[system-directories]\nVHSYSTREE\n..\n");
    run.windows_dir = "C:\\WINDOWS";
    run.system_dir = "C:\\WINDOWS\\SYSTEM";
    write_file("C:\\WINDOWS\\old.txt", "x");
    write_file("C:\\WINDOWS\\sub\\nested.txt", "x");
    write_file("C:\\WINDOWS\\win.ini", "[windows]\r\n");
    write_file("C:\\outside.txt", "x");
    write_file("C:\\WINDOWS\\VHTREE\\a\\b\\c.txt", "x");
    write_file("C:\\WINDOWS\\SYSTEM\\keep.dll", "x");
    write_file("C:\\WINDOWS\\SYSTEM\\VHSUB\\x.dll", "x");
    write_file("C:\\WINDOWS\\SYSTEM\\vhold.dll", "x");
    write_file("C:\\WINDOWS\\SYSTEM\\VHSYSTREE\\x.dll", "x");
    write_file("C:\\Program Files\\Other\\keep.exe", "x");
    RemoveScriptFiles(run);
    EXPECT_FALSE(exists("C:\\WINDOWS\\old.txt"));
    EXPECT_FALSE(exists("C:\\WINDOWS\\sub\\nested.txt"));
    EXPECT_FALSE(exists("C:\\WINDOWS\\VHTREE"));
    EXPECT_FALSE(exists("C:\\WINDOWS\\SYSTEM\\VHSUB"));
    EXPECT_FALSE(exists("C:\\WINDOWS\\SYSTEM\\vhold.dll"));
    EXPECT_FALSE(exists("C:\\WINDOWS\\SYSTEM\\VHSYSTREE"));
    // The files that the refused entries would have reached, and the script itself, which this
    // step leaves in place.
    for (const char* kept : {"C:\\outside.txt", "C:\\WINDOWS\\win.ini", "C:\\WINDOWS\\SYSTEM\\keep.dll",
                             "C:\\Program Files\\Other\\keep.exe", kScript})
        EXPECT_TRUE(exists(kept)) << kept;
    // The entry ..\Program Files is not looked for in the log; keep.exe above stands for it.
    for (const char* refused :
         {"Refused the entry of [windows-files]: '..\\..\\outside.txt'",
          "Refused the entry of [windows-files]: 'C:\\WINDOWS\\win.ini'", "Refused the entry of [windows-files]: '\\win.ini'",
          "Refused the entry of [windows-directories]: '.'", "Refused the entry of [windows-directories]: '..'",
          "Refused the entry of [windows-directories]: 'SYSTEM'",
          "Refused the entry of [windows-directories]: 'system\\..\\SYSTEM'",
          "Refused the entry of [windows-directories]: 'VHTREE\\..\\..'",
          "Refused the entry of [windows-directories]: '...'", "Refused the entry of [system-files]: 'D:x.dll'",
          "Refused the entry of [system-directories]: '..'"})
        EXPECT_TRUE(logged(refused)) << refused << "\n" << log_text();
}

TEST_F(Engine, ATreeIsDeletedWithoutFollowingALinkAndKeepsWhatItCannotDelete) {
    write_file("C:\\Keep\\precious.txt", "x");
    write_file("C:\\WINDOWS\\VHTREE\\plain.txt", "x");
    write_file("C:\\WINDOWS\\VHTREE\\locked\\readonly.txt", "x");
    // A link inside the tree to a folder outside it. Deleting through it would empty C:\Keep, so
    // the link itself has to be removed instead of being entered.
    std::filesystem::create_directory_symlink(host("C:\\Keep"), host("C:\\WINDOWS\\VHTREE") / "link");
    // One file that cannot be deleted: its folder and the tree's root must then stay too, while
    // the deletion still goes on with the other entries.
    ASSERT_TRUE(SetFileAttributesA("C:\\WINDOWS\\VHTREE\\locked\\readonly.txt", FILE_ATTRIBUTE_READONLY));
    DeleteTree("C:\\WINDOWS\\VHTREE");
    EXPECT_TRUE(exists("C:\\Keep\\precious.txt"));
    EXPECT_FALSE(exists("C:\\WINDOWS\\VHTREE\\plain.txt"));
    // is_symlink looks at the link itself and not at its target, so a link left behind would be
    // noticed.
    EXPECT_FALSE(std::filesystem::is_symlink(host("C:\\WINDOWS\\VHTREE") / "link"));
    EXPECT_TRUE(exists("C:\\WINDOWS\\VHTREE\\locked\\readonly.txt"));
}

} // namespace
} // namespace qvr::uninstaller::testing
