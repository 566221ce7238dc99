/*
 * Turns what the status monitor does into text a test can compare: a recorded call becomes one
 * line, the method's name first and then chosen arguments, appended in order of arrival. The test
 * sets plain fields beforehand, and the queries and dialogs answer from them. The controller and
 * the application keep separate logs, so order holds within a log but not between the two. Some
 * calls leave out arguments, and several application methods answer without a line.
 */
#pragma once
// A controller and an application that record what the status monitor asks
// of them, one line per call, in place of the toolbox's windows.

#include "toolbox/AppInterface.h"
#include "toolbox/ControllerSeam.h"
#include "toolbox/ProgressEstimator.h"

#include <string>
#include <vector>

using Log = std::vector<std::string>;

// Gives the tail of an alert's line: label 25 with state 0 on the right and state 1 in the middle
// become " right 25/0 middle 1". The middle button's label is left out, so a test cannot tell from
// the log when it changes.
inline std::string buttons(const AlertButtons& b) {
    return " right " + std::to_string(b.right.label) + "/" + std::to_string(b.right.state) + " middle " +
           std::to_string(b.middle.state);
}

class RecordingController : public CControllerSeam {
public:
    Log calls;
    // Set by the test alone. ShowSheet records its command and leaves this and minimized as they
    // were, so a test that needs the sheet to change state must do it by hand.
    bool visible = true;
    bool minimized = false;
    // The alerts shown, by builder name, in order.
    Log alerts() const {
        // Picks the lines that begin with "Show", less three calls that are not alerts, and cuts
        // each at its first space: "ShowPaperJam right 26/0 middle 2" gives "ShowPaperJam". A new
        // method whose name begins with "Show" but is no alert must be added to the exclusions, or
        // it will be counted here.
        Log out;
        for (const auto& c : calls)
            if (c.rfind("Show", 0) == 0 && c.rfind("ShowSheet", 0) != 0 && c.rfind("ShowMessage", 0) != 0 &&
                c.rfind("ShowCanceledBox", 0) != 0)
                out.push_back(c.substr(0, c.find(' ')));
        return out;
    }

    bool IsSheetVisible() override { return visible; }
    bool IsSheetMinimized() override { return minimized; }
    bool IsSheetMaximized() override { return false; }
    void ShowSheet(int command) override { calls.push_back("ShowSheet " + std::to_string(command)); }
// The logged name is the method's own, made with #name, so the two cannot drift apart when an
// alert is renamed.
#define QVR_ALERT(name) \
    void name(const AlertButtons& b) override { calls.push_back(#name + buttons(b)); }
// As above with the form at the end, as in "... middle 1 form 2"; CartridgeForm is logged as its
// number.
#define QVR_CARTRIDGE_ALERT(name) \
    void name(const AlertButtons& b, CartridgeForm f) override { \
        calls.push_back(#name + buttons(b) + " form " + std::to_string(f)); \
    }
    QVR_ALERT(ShowPrinterNotFound)
    QVR_ALERT(ShowWrongPrinter)
    QVR_ALERT(ShowCarriageStalled)
    QVR_ALERT(ShowPaperJam)
    void ShowInternalError(const AlertButtons& b, int code) override {
        calls.push_back("ShowInternalError" + buttons(b) + " code " + std::to_string(code));
    }
    QVR_CARTRIDGE_ALERT(ShowCartridgeFailed)
    QVR_CARTRIDGE_ALERT(ShowCartridgeMissing)
    QVR_CARTRIDGE_ALERT(ShowCartridgeIncorrect)
    QVR_CARTRIDGE_ALERT(ShowCartridgeMisinstalled)
    QVR_ALERT(ShowCartridgeTooHot)
    QVR_ALERT(ShowDoorOpen)
    QVR_ALERT(ShowPaperMisfeed)
    QVR_ALERT(ShowExitJam)
    QVR_ALERT(ShowManualFeedJam)
    QVR_ALERT(ShowOutTrayNotOut)
    QVR_ALERT(ShowNoPaperInTray)
    QVR_ALERT(ShowInTrayNotIn)
    QVR_ALERT(ShowNoPaperManual)
    QVR_ALERT(ShowWrongPaperSize)
    QVR_ALERT(ShowPaperSkewed)
    QVR_ALERT(ShowNotResponding)
#undef QVR_ALERT
#undef QVR_CARTRIDGE_ALERT
    void ShowCartridgeChanged(CartridgeForm f) override { calls.push_back("ShowCartridgeChanged " + std::to_string(f)); }
    // Does not begin with "Show", so alerts() passes over it; tests look for it in calls.
    void ClearAlert() override { calls.push_back("ClearAlert"); }
    void LaunchHelp(const char* topic) override { calls.push_back(std::string("LaunchHelp ") + topic); }
    void ShowMessage(int refusal) override { calls.push_back("ShowMessage " + std::to_string(refusal)); }
    void ShowCanceledBox(int seconds) override { calls.push_back("ShowCanceledBox " + std::to_string(seconds)); }
    void BeginDrying(const DryingInfo& d) override { calls.push_back("BeginDrying " + std::to_string(d.seconds)); }
    void EndDrying() override { calls.push_back("EndDrying"); }
    void BeginPrinting(const PrintingPageInfo& p) override {
        calls.push_back("BeginPrinting page " + std::to_string(p.page) + " kind " + std::to_string(p.preview_kind));
    }
    void EndPrinting(CProgressEstimator*) override { calls.push_back("EndPrinting"); }
    // The row pointer is never read, so it may be null; only the seconds are kept.
    void DrawPreviewRow(const RasterRow*, uint32_t, int seconds) override {
        calls.push_back("DrawPreviewRow " + std::to_string(seconds));
    }
    void BeginGenerating(const GeneratingInfo&) override { calls.push_back("BeginGenerating"); }
    void DrawGeneratingRow(const RasterRow&) override { calls.push_back("DrawGeneratingRow"); }
    void EndGenerating() override { calls.push_back("EndGenerating"); }
    void BeginConnecting() override { calls.push_back("BeginConnecting"); }
    void EndConnecting() override { calls.push_back("EndConnecting"); }
    void SetEjectAvailable(int a) override { calls.push_back("SetEjectAvailable " + std::to_string(a)); }
    void SetCaption(int which, const char* text) override {
        calls.push_back("SetCaption " + std::to_string(which) + " " + text);
    }
    // The maintenance dialogs answer with what the test set.
    int confirm = 1;
    // Written through the dialogs' out pointers whatever confirm says, so a refused dialog still
    // changes the caller's value.
    int choice = 4;
    int RunPerformanceStep() override {
        calls.push_back("RunPerformanceStep");
        return confirm;
    }
    int RunCleanStep(int step) override {
        calls.push_back("RunCleanStep " + std::to_string(step));
        return confirm;
    }
    int RunAlignStep(int step, int* out) override {
        calls.push_back("RunAlignStep " + std::to_string(step));
        // The pointer is optional, as in the other dialogs that have one.
        if (out)
            *out = choice;
        return confirm;
    }
    int RunColorBalanceStep(int step, int* value) override {
        calls.push_back("RunColorBalanceStep " + std::to_string(step));
        if (value)
            *value = choice;
        return confirm;
    }
    int RunDryTimeDialog(int setting, int* out) override {
        calls.push_back("RunDryTimeDialog " + std::to_string(setting));
        if (out)
            *out = choice;
        return confirm;
    }
    // Answers 1 regardless of confirm, so refusing the other dialogs does not refuse this one.
    int ConfirmCableTest() override {
        calls.push_back("ConfirmCableTest");
        return 1;
    }
};

// Holds two settings that behave like stored ones, the dry time and the balance image: a set is
// logged and a later get returns the new value. The gets leave no line, and the methods that
// return a plain 0 leave none either.
class RecordingApp : public CAppInterface {
public:
    bool first_run = false;
    // The answer QuitPolicy gives for each type; QuitCheck passes it on.
    int quit = 0;
    int dry_time = 1;
    int balance_image = 21;
    Log calls;
    // Goes through QuitPolicy, so it is logged as "quit 0".
    int QuitCheck() override { return QuitPolicy(0); }
    int GetOptions(char**, int*, int*, int*, int*) override { return 0; }
    int EndOptions(int, char**, int*, int*, int*, int*) override { return 0; }
    int Reconnect() override { return 0; }
    int PrintPerformancePage() override { return 0; }
    int CleanCartridges() override { return 0; }
    int AlignCartridges() override { return 0; }
    int RunCableTest() override { return 0; }
    int ColorBalance() override { return 0; }
    int AdjustDryTime() override { return 0; }
    int GetDryTime(int* setting) override {
        *setting = dry_time;
        return 1;
    }
    int SetDryTime(int setting) override {
        calls.push_back("dry time " + std::to_string(setting));
        dry_time = setting;
        return 1;
    }
    int GetBalanceImage(int* image) override {
        *image = balance_image;
        return 1;
    }
    int SetBalanceImage(int image) override {
        calls.push_back("balance " + std::to_string(image));
        balance_image = image;
        return 1;
    }
    int QuitPolicy(int type) override {
        calls.push_back("quit " + std::to_string(type));
        return quit;
    }
    int GetFirstRun() override { return first_run ? 1 : 0; }
};
