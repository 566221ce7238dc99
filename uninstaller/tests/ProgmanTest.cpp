// Program Manager's groups removed over DDE, with the machine's Program
// Manager service running as a process of its own (started by the first
// conversation), and the names that must never reach a command string.

#include "uninstaller/Progman.h"
#include "uninstaller/tests/UninstallFixture.h"

#include "platform/files/Files.h"
#include "platform/kernel/Process.h"
#include "platform/shell/Toolhelp.h"
#include "platform/shell/progman/ProgmanService.h"
#include "platform/shell/progman/ProgmanStore.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace qvr::uninstaller::testing {
namespace {

namespace progman = shell::progman;

class Progman : public UninstallTest {
protected:
    // Three groups, created in the order in which the tests expect them listed. Old Setup and Old
    // Help are the items of the earlier software; they lie in two different groups, one of them
    // shared with Notepad.
    void SetUp() override {
        UninstallTest::SetUp();
        ::setenv("QVR_PROGMAN_IDLE_MS", "5000", 1);
        progman::add_item("VH Lumora", "\"Photo Printer Toolbox\",\"C:\\WINDOWS\\SYSTEM\\QVRDESK.EXE\",,,0,0,0,0,0");
        progman::add_item("Accessories", "\"Notepad\",\"C:\\WINDOWS\\NOTEPAD.EXE\",,,0,0,0,0,0");
        progman::add_item("Accessories", "\"Old Setup\",\"C:\\VH\\QVWSETA.EXE\",,,0,0,0,0,0");
        progman::add_item("Old Lumora", "\"Old Help\",\"C:\\WINDOWS\\WINHELP.EXE QVW.HLP\",,,0,0,0,0,0");
    }
    // The service of this machine ends with the test.
    void TearDown() override {
        end_progman_service();
        UninstallTest::TearDown();
    }

    static std::vector<std::string> group_names() {
        std::vector<std::string> out;
        for (const progman::Group& g : progman::read_groups())
            out.push_back(g.name);
        return out;
    }
    static std::vector<std::string> items_of(const std::string& group) {
        std::vector<std::string> out;
        // A missing group gives an empty list, just like a group without items, so a test that
        // expects no items must also check that the group exists.
        if (auto g = progman::find_group(group))
            for (const std::string& line : g->items)
                out.push_back(progman::item_name(line));
        return out;
    }
    // Filled through CollectScriptLine instead of by hand, so the names take the uninstaller's own
    // way into the table.
    static ScriptLineTable table(std::initializer_list<const char*> names) {
        ScriptLineTable t{};
        for (const char* n : names)
            CollectScriptLine(n, &t);
        return t;
    }
};

TEST_F(Progman, AGroupNamedInOtherCapitalsIsDeletedByTheNameProgramManagerLists) {
    RemoveProgmanGroups(table({"vh LUMORA"}), run);
    EXPECT_EQ(group_names(), (std::vector<std::string>{"Accessories", "Old Lumora"}));
    // The log repeats the script's spelling, although the group is deleted under its listed name.
    EXPECT_TRUE(logged("DDE DeleteGroup(vh LUMORA) reported success.")) << log_text();
    EXPECT_EQ(logged_count("Program Manager did not contain"), 0u);
}

// A missing group is taken as a sign to look for single items instead. VH Lumora must not be
// mistaken for VH Lumora 1.0, and its own item stays.
TEST_F(Progman, AGroupProgramManagerLacksSweepsTheEarlierSoftwaresItemsFromEveryGroup) {
    RemoveProgmanGroups(table({"VH Lumora 1.0"}), run);
    EXPECT_TRUE(logged("Program Manager did not contain the specified group: VH Lumora 1.0")) << log_text();
    EXPECT_EQ(group_names(), (std::vector<std::string>{"VH Lumora", "Accessories", "Old Lumora"}));
    EXPECT_EQ(items_of("Accessories"), std::vector<std::string>{"Notepad"});
    // Only the item goes; the emptied group is still in the list checked above.
    EXPECT_TRUE(items_of("Old Lumora").empty());
    EXPECT_EQ(items_of("VH Lumora"), std::vector<std::string>{"Photo Printer Toolbox"});
}

// The list of groups is then empty, which must count as an answer and not as a failed request.
TEST_F(Progman, AProgramManagerWithoutGroupsStillAnswersThatTheGroupIsMissing) {
    for (const char* g : {"VH Lumora", "Accessories", "Old Lumora"})
        ASSERT_TRUE(progman::delete_group(g));
    RemoveProgmanGroups(table({"VH Lumora"}), run);
    EXPECT_TRUE(logged("Program Manager did not contain the specified group: VH Lumora")) << log_text();
}

TEST_F(Progman, NamesThatWouldChangeTheCommandNeverReachIt) {
    // Put into a DeleteItem command, this name would close its quote and bracket and add a
    // DeleteGroup for VH Lumora. Its program makes it an item that the sweep would pick.
    progman::add_item("Accessories", "\"Evil\")][DeleteGroup(\"VH Lumora\")][\",\"QVWSETB.EXE\",,,0,0,0,0,0");
    progman::add_group("Bad)][DeleteGroup(\"Accessories\")][");
    // The first name is in no group list and so starts the sweep that meets the item above; the
    // second is itself a harmful group name.
    RemoveProgmanGroups(table({"missing", "Bad)][DeleteGroup(\"Accessories\")]["}), run);
    EXPECT_EQ(group_names(), (std::vector<std::string>{"VH Lumora", "Accessories", "Old Lumora",
                                                       "Bad)][DeleteGroup(\"Accessories\")]["}));
    // At least one refusal for the item and one for the group.
    EXPECT_GE(logged_count("Refused the Program Manager name: "), 2u) << log_text();
    // The check takes the name with its quotes. A comma inside them or nothing between them is
    // refused.
    EXPECT_FALSE(IsSafeProgmanName("\"a,b\""));
    EXPECT_FALSE(IsSafeProgmanName("\"\""));
    EXPECT_TRUE(IsSafeProgmanName("\"OLD SETUP\""));
}

TEST_F(Progman, RequestsAnswerTheGroupsAndAGroupsItemsAcrossProcesses) {
    DWORD instance = 0;
    ASSERT_EQ(DdeInitializeA(&instance, nullptr, APPCMD_CLIENTONLY, 0), DMLERR_NO_ERROR);
    char reply[1600];
    ASSERT_TRUE(ProgmanTransaction(instance, nullptr, XTYP_REQUEST, "Groups", reply, sizeof reply));
    EXPECT_STREQ(reply, "VH Lumora\r\nAccessories\r\nOld Lumora\r\n");
    // The group is found whatever its capitals, and the answer uses the listed spelling.
    ASSERT_TRUE(ProgmanTransaction(instance, nullptr, XTYP_REQUEST, "accessories", reply, sizeof reply));
    EXPECT_EQ(std::string(reply).substr(0, std::string(reply).find('\r')), "\"Accessories\",C:\\WINDOWS\\PROGMAN.INI,2,1");
    char small[8];
    ASSERT_TRUE(ProgmanTransaction(instance, nullptr, XTYP_REQUEST, "Groups", small, sizeof small));
    // A reply too long for the buffer is cut to seven characters and the closing null, and the
    // request still succeeds.
    EXPECT_STREQ(small, "VH Lumo");
    EXPECT_FALSE(ProgmanTransaction(instance, nullptr, XTYP_REQUEST, "No Such Group", reply, sizeof reply));
    // An unknown command is reported as failed, unlike the valid DeleteGroup that follows.
    EXPECT_FALSE(ProgmanTransaction(instance, "[Reboot()]", XTYP_EXECUTE, nullptr, nullptr, 0));
    EXPECT_TRUE(ProgmanTransaction(instance, "[DeleteGroup(\"Old Lumora\")]", XTYP_EXECUTE, nullptr, nullptr, 0));
    EXPECT_EQ(group_names(), (std::vector<std::string>{"VH Lumora", "Accessories"}));
    // Another service name finds no server and starts nothing.
    HSZ other = DdeCreateStringHandleA(instance, "NOSUCHSERVICE", CP_WINANSI);
    EXPECT_EQ(DdeConnect(instance, other, other, nullptr), nullptr);
    EXPECT_EQ(DdeGetLastError(instance), DMLERR_NO_CONV_ESTABLISHED);
    DdeFreeStringHandle(instance, other);
    EXPECT_TRUE(DdeUninitialize(instance));
}

// The cases run in order on the same groups. The second fails because the first has deleted the
// item, and the last succeeds because none of the malformed strings before it deleted Old Lumora.
TEST_F(Progman, TheServiceRunsACommandStringWholeOrReportsItFailed) {
    struct Case {
        const char* commands;
        bool ok;
    } cases[] = {
        {"[ShowGroup(\"ACCESSORIES\",2)][ShowGroup(\"ACCESSORIES\",1)][DeleteItem(\"OLD SETUP\")]", true},
        {"[ShowGroup(\"Accessories\",1)][DeleteItem(\"Old Setup\")]", false}, // gone already
        {"[DeleteItem(\"Notepad\")]", false},                                   // no group shown
        {"[DeleteGroup(\"Old Lumora\")", false},
        {"[DeleteGroup(\"Old Lumora\"]", false},
        {"DeleteGroup(\"Old Lumora\")", false},
        {"", false},
        {"[DeleteGroup(\"No Such\")]", false},
        {" [DeleteGroup( \"old lumora\" )] ", true},
    };
    for (const Case& c : cases) {
        // New for each string, so a group shown by one string is not carried into the next; that
        // is why DeleteItem alone fails.
        std::string current;
        EXPECT_EQ(progman::execute(c.commands, current), c.ok) << c.commands;
    }
    EXPECT_EQ(items_of("Accessories"), std::vector<std::string>{"Notepad"});
    EXPECT_EQ(group_names(), (std::vector<std::string>{"VH Lumora", "Accessories"}));
}

} // namespace

} // namespace qvr::uninstaller::testing
