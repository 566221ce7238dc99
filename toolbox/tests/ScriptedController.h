#pragma once
// A recording controller whose maintenance dialogs answer from a script,
// for the procedures' tests and the probe that runs them on the real stack.

#include "toolbox/tests/RecordingController.h"

#include <deque>
#include <functional>
#include <map>
#include <string>

// The dialogs answer from a script, {result, value} in the order they come
// (the value goes out through the dialog's pointer; -1 leaves it); once the
// script is spent each answers OK. `during` runs inside every dialog.
class ScriptedController : public RecordingController {
public:
    struct Answer {
        int result;
        int value = -1;
    };
    std::deque<Answer> script;
    std::function<void(const std::string&)> during;
    std::map<std::string, int> values_seen;  // what each dialog was given

    int RunPerformanceStep() override { return answer("RunPerformanceStep", nullptr); }
    int RunCleanStep(int step) override { return answer("RunCleanStep " + std::to_string(step), nullptr); }
    int RunAlignStep(int step, int* choice) override { return answer("RunAlignStep " + std::to_string(step), choice); }
    int RunColorBalanceStep(int step, int* value) override {
        return answer("RunColorBalanceStep " + std::to_string(step), value);
    }
    int RunDryTimeDialog(int setting, int* out) override {
        values_seen["RunDryTimeDialog setting"] = setting;
        return answer("RunDryTimeDialog", out);
    }
    // The dialogs run, in order.
    Log dialogs() const {
        Log out;
        for (const auto& c : calls)
            if (c.rfind("Run", 0) == 0 || c == "ConfirmCableTest")
                out.push_back(c);
        return out;
    }
    Log messages() const {
        Log out;
        for (const auto& c : calls)
            if (c.rfind("ShowMessage", 0) == 0)
                out.push_back(c);
        return out;
    }

private:
    int answer(const std::string& call, int* value) {
        calls.push_back(call);
        if (value)
            values_seen[call] = *value;
        if (during)
            during(call);
        if (script.empty())
            return 1;
        const Answer a = script.front();
        script.pop_front();
        if (value && a.value != -1)
            *value = a.value;
        return a.result;
    }
};
