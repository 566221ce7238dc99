// The Toolbox Options dialog against a recording controller: what it shows
// of the application's options, what OK records in yorvui.ini and hands
// back, and that the port list always goes back.

#include "RecordingToolbox.h"

#include "toolbox/OptionsDlg.h"
#include "toolbox/ToolboxOptions.h"
#include "toolbox/ToolboxResource.h"

#include "platform/framework/App.h"
#include "platform/framework/tests/DialogFixture.h"
#include "platform/settings/Profile.h"
#include "platform/user/MessageNumbers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class OptionsDlgTest : public qvr::framework::testing::DialogTest {
protected:
    // yorvui.ini as it stands; empty when there is none.
    std::string ini_text() {
        std::ifstream in(machine_root() / "drive_c" / "WINDOWS" / "yorvui.ini");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::string stored(const char* key) {
        char value[32];
        GetPrivateProfileStringA("YorvUi", key, "absent", value, sizeof value, "yorvui.ini");
        return value;
    }
    static bool checked(HWND dialog, int id) { return SendDlgItemMessage(dialog, id, BM_GETCHECK, 0, 0) == BST_CHECKED; }
    static std::vector<std::string> port_box(HWND dialog) {
        std::vector<std::string> items;
        const HWND box = GetDlgItem(dialog, IDC_OPTIONS_PORT);
        CComboBox* combo = static_cast<CComboBox*>(CWnd::FromHandle(box));
        for (int i = 0; i < combo->GetCount(); ++i)
            items.push_back(combo->GetLBText(i));
        return items;
    }

    CWinApp app{"QVRDESK"};
    RecordingToolbox toolbox;
};

// Two printers, the second last used, and yorvui.ini holding that already:
// the box lists both in order with the second chosen, and OK without a
// change writes nothing yet applies every value.
TEST_F(OptionsDlgTest, OkWithoutAChangeWritesNothingAndAppliesEverything) {
    toolbox.printers = {"VH Lumora Photo Printer on LPT1", "VH Lumora Photo Printer on LPT2"};
    toolbox.selection = 1;
    toolbox.sounds = 0;
    toolbox.activate_always = 1;
    toolbox.media_window = 0;
    ToolboxOptions before{1, 0};
    WriteToolboxOptions(before, nullptr);
    const std::string ini = ini_text();
    ASSERT_NE(ini, "");

    COptionsDlg dialog(&toolbox);
    drive_next_modal([&](HWND d) {
        EXPECT_EQ(port_box(d), toolbox.printers);
        EXPECT_EQ(SendDlgItemMessage(d, IDC_OPTIONS_PORT, CB_GETCURSEL, 0, 0), 1);
        EXPECT_TRUE(checked(d, IDC_OPTIONS_ALWAYS));
        EXPECT_FALSE(checked(d, IDC_OPTIONS_WHEN_PRINTING));
        EXPECT_FALSE(checked(d, IDC_OPTIONS_SOUNDS));
        EXPECT_FALSE(checked(d, IDC_OPTIONS_REMINDER));
        press(d, IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(ini_text(), ini);
    ASSERT_EQ(toolbox.set_options.size(), 1u);
    const auto& applied = toolbox.set_options[0];
    EXPECT_EQ(applied.operation, 0);
    EXPECT_EQ(applied.selection, 1);
    EXPECT_EQ(applied.sounds, 0);
    EXPECT_EQ(applied.activate_always, 1);
    EXPECT_EQ(applied.media_window, 0);
    EXPECT_EQ(toolbox.lists_out, 0);
}

// What OK records: only what changed, and what it applies.
TEST_F(OptionsDlgTest, OkRecordsOnlyTheValuesThatChanged) {
    toolbox.printers = {"VH Lumora Photo Printer on LPT1", "VH Lumora Photo Printer on LPT2"};
    struct Case {
        const char* what;
        int click;  // the control pressed, or 0
        int choose; // the printer chosen, or -1
        const char* activate;
        const char* port_index;
        int activate_always;
    } cases[] = {
        {"Only When Printing", IDC_OPTIONS_WHEN_PRINTING, -1, "1", "absent", 0},
        {"the second printer", 0, 1, "absent", "1", 1},
        {"both", IDC_OPTIONS_WHEN_PRINTING, 1, "1", "1", 0},
    };
    for (const Case& c : cases) {
        WritePrivateProfileStringA("YorvUi", nullptr, nullptr, "yorvui.ini");
        toolbox.set_options.clear();
        toolbox.activate_always = 1;
        COptionsDlg dialog(&toolbox);
        drive_next_modal([&](HWND d) {
            if (c.click)
                SendMessage(GetDlgItem(d, c.click), BM_CLICK, 0, 0);
            if (c.choose >= 0)
                SendDlgItemMessage(d, IDC_OPTIONS_PORT, CB_SETCURSEL, static_cast<WPARAM>(c.choose), 0);
            press(d, IDOK);
        });
        EXPECT_EQ(dialog.DoModal(), IDOK) << c.what;
        EXPECT_EQ(stored("Activate"), c.activate) << c.what;
        EXPECT_EQ(stored("PortIndex"), c.port_index) << c.what;
        ASSERT_EQ(toolbox.set_options.size(), 1u);
        EXPECT_EQ(toolbox.set_options[0].activate_always, c.activate_always) << c.what;
        EXPECT_EQ(toolbox.set_options[0].selection, c.choose >= 0 ? c.choose : 0) << c.what;
        EXPECT_EQ(toolbox.lists_out, 0) << c.what;
    }
    ToolboxOptions read{};
    ReadToolboxOptions(&read);
    EXPECT_EQ(read.Activate, 1);
    EXPECT_EQ(read.PortIndex, 1);
}

TEST_F(OptionsDlgTest, CancelWritesNothingAndFreesThePortList) {
    toolbox.printers = {"VH Lumora Photo Printer on LPT1"};
    COptionsDlg dialog(&toolbox);
    drive_next_modal([&](HWND d) {
        SendMessage(GetDlgItem(d, IDC_OPTIONS_WHEN_PRINTING), BM_CLICK, 0, 0);
        press(d, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(ini_text(), "");
    ASSERT_EQ(toolbox.set_options.size(), 1u);
    EXPECT_EQ(toolbox.set_options[0].operation, 1);
    EXPECT_EQ(toolbox.lists_out, 0);
    EXPECT_EQ(toolbox.actions(), (std::vector<std::string>{"GetOptions", "SetOptions 1"}));
}

// [Devices] empty: no printer shown, sounds and the reminder on, "Only When
// Printing", whatever is stored; OK records -1 and 1 and applies them.
TEST_F(OptionsDlgTest, WithoutPrintersTheDialogShowsItsDefaultsAndOkRecordsThem) {
    ToolboxOptions before{2, 0};
    WriteToolboxOptions(before, nullptr);
    toolbox.printers.clear();
    COptionsDlg dialog(&toolbox);
    drive_next_modal([&](HWND d) {
        EXPECT_TRUE(port_box(d).empty());
        EXPECT_TRUE(checked(d, IDC_OPTIONS_WHEN_PRINTING));
        EXPECT_TRUE(checked(d, IDC_OPTIONS_SOUNDS));
        EXPECT_TRUE(checked(d, IDC_OPTIONS_REMINDER));
        press(d, IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(stored("PortIndex"), "-1");
    EXPECT_EQ(stored("Activate"), "1");
    ASSERT_EQ(toolbox.set_options.size(), 1u);
    EXPECT_EQ(toolbox.set_options[0].operation, 0);
    EXPECT_EQ(toolbox.set_options[0].selection, -1);
    EXPECT_EQ(toolbox.set_options[0].activate_always, 0);
    EXPECT_EQ(toolbox.set_options[0].sounds, 1);
    EXPECT_EQ(toolbox.set_options[0].media_window, 1);
    EXPECT_EQ(toolbox.lists_out, 0);
}


TEST_F(OptionsDlgTest, TheDialogOnTheScreen) {
    open_screen();
    toolbox.printers = {"VH Lumora Photo Printer on LPT1", "VH Lumora Photo Printer on LPT2"};
    toolbox.selection = 1;
    COptionsDlg dialog(&toolbox);
    drive_next_modal([&](HWND d) {
        shoot(d, "toolbox-options.png");
        press(d, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

} // namespace
