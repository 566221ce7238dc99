#pragma once
// The controller as the sheet, its pages and the options dialog see it:
// every call recorded as one line ("ShowHowDoITopic 3"), with answers a
// test may set. The options it hands out are a port list allocated as the
// application does; what comes back through SetOptions is kept and the list
// freed, as the application would.

#include "toolbox/ToolboxInterface.h"

#include <cstring>
#include <string>
#include <vector>

class RecordingToolbox : public CToolboxInterface {
public:
    std::vector<std::string> calls;
    // Answers.
    int page_activated = 1;
    int close_allowed = 1;
    int alert_active = 0;
    std::string caption = "VH Lumora Photo Printer on LPT1";
    // What GetOptions hands out: the printers (none: [Devices] is empty).
    std::vector<std::string> printers;
    int selection = 0, sounds = 1, activate_always = 0, media_window = 1;
    // The port lists handed out and not yet handed back.
    int lists_out = 0;
    // The last SetOptions' arguments.
    struct Options {
        int operation, selection, sounds, activate_always, media_window;
    };
    std::vector<Options> set_options;

    int GetOptions(int, char** portList, int* sel, int* snd, int* always, int* media) override {
        note("GetOptions");
        *portList = new char[2000]{};
        ++lists_out;
        char* at = *portList;
        for (const auto& p : printers) {
            std::memcpy(at, p.c_str(), p.size() + 1);
            at += p.size() + 1;
        }
        // As the application's: the defaults first; without printers
        // ([Devices] empty) that is all.
        *sel = 0;
        *snd = 1;
        *always = 0;
        if (printers.empty())
            return 0;
        *sel = selection;
        *snd = sounds;
        *always = activate_always;
        *media = media_window;
        return 1;
    }
    int IsAlertActive(int) override { return note("IsAlertActive", alert_active); }
    const char* GetCaption(int which) override {
        note("GetCaption " + std::to_string(which));
        return which == 0 ? caption.c_str() : which == 1 ? "LPT1" : nullptr;
    }
    int SetCaption(int which, const char*) override { return note("SetCaption " + std::to_string(which)); }
    int OnSheetInitialized() override { return note("OnSheetInitialized"); }
    int OnSheetEvent(int what) override { return note("OnSheetEvent " + std::to_string(what)); }
    int QueryCloseSheet(int) override { return note("QueryCloseSheet", close_allowed); }
    int OnStatusPageButton(int which) override { return note("OnStatusPageButton " + std::to_string(which)); }
    int ShowColorBalanceHelp(int which) override { return note("ShowColorBalanceHelp " + std::to_string(which)); }
    int AnswerCartridgeChanged(int answer) override { return note("AnswerCartridgeChanged " + std::to_string(answer)); }
    int OnAlertButton(int which) override { return note("OnAlertButton " + std::to_string(which)); }
    int ShowProblemTopic(int item) override { return note("ShowProblemTopic " + std::to_string(item)); }
    int RunMaintenanceTask(int task) override { return note("RunMaintenanceTask " + std::to_string(task)); }
    int ShowHowDoITopic(int item) override { return note("ShowHowDoITopic " + std::to_string(item)); }
    int OnSheetButton(int which) override { return note("OnSheetButton " + std::to_string(which)); }
    int OnPageActivated(int page) override { return note("OnPageActivated " + std::to_string(page), page_activated); }
    int SetOptions(int operation, char** portList, int* sel, int* snd, int* always, int* media) override {
        note("SetOptions " + std::to_string(operation));
        set_options.push_back({operation, *sel, *snd, *always, *media});
        delete[] *portList;
        *portList = nullptr;
        --lists_out;
        return 1;
    }

    // The calls other than reads (captions, the alert flag).
    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        for (const auto& call : calls)
            if (call.rfind("GetCaption", 0) != 0 && call != "IsAlertActive")
                out.push_back(call);
        return out;
    }

private:
    int note(std::string call, int answer = 1) {
        calls.push_back(std::move(call));
        return answer;
    }
};
