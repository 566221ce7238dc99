// A plug-in of the tests: echoes its argument, adds numbers, counts its
// arguments, drives the progress box and prints through the debug service.

#include "qvrxtra.h"

#include <string>

namespace {

constexpr XtraId kClass{0x7E570001, 1, 2, 3};

class TestInstance : public XtraInstance {
public:
    using XtraInstance::XtraInstance;
};

XtraResult TestXtraRegister(IXtraRegistry* registry) {
    return xtra_register_table(registry, kClass,
                               "xtra Tester\n"
                               "new object me\n"
                               "-- TesterXtra --\n"
                               "* Echo string text -- gives its argument back\n"
                               "* Add integer a, integer b -- the sum\n"
                               "* Count -- how many arguments came\n"
                               "* Progress -- shows the progress box at 50 and says whether it was cancelled\n");
}

XtraResult TestXtraCall(TestInstance* me, XtraCallRecord* call) {
    switch (call->selector) {
    case 1: { // Echo
        const char* text = nullptr;
        if (call->argument_count >= 1 && me->values()->LockString(call->arguments[0], &text) == kXtraOk) {
            me->values()->StringToValue(text, &call->result);
            me->values()->UnlockString(call->arguments[0]);
        }
        break;
    }
    case 2: // Add
        if (call->argument_count == 2)
            call->result = {kXtraInteger, call->arguments[0].datum + call->arguments[1].datum};
        break;
    case 3: // Count
        call->result = {kXtraInteger, call->argument_count};
        break;
    case 4: { // Progress
        auto* box = me->service<IXtraProgressBox>(kXtraIdProgressBox);
        auto* debug = me->service<IXtraDebugPrint>(kXtraIdDebugPrint);
        if (!box || !debug)
            break;
        box->Show();
        box->SetCaption("Testing...");
        box->SetProgress(50, 100);
        call->result = {kXtraInteger, box->UserCancelled() ? 1 : 0};
        debug->Print("cancelled = %ld", long(call->result.datum));
        box->Hide();
        box->Release();
        debug->Release();
        break;
    }
    }
    return kXtraOk;
}

} // namespace

QVR_XTRA_ENTRY_POINTS(TestXtraRegister, TestXtraCall, TestInstance)
