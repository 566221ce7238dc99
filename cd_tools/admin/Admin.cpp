/*
 * Answers two script methods on one registry key: the selector picks a read of the recorded CD
 * path or a write of a named string value. Both open the key without creating it, so a missing key
 * ends the call silently. Refused writes show a message box, yet the call still reports kXtraOk.
 */
#include "cd_tools/admin/Admin.h"

#include "platform/settings/Registry.h"
#include "platform/user/MessageBox.h"
#include "platform/user/Metrics.h"

#include <strings.h>

namespace qvr::cd_tools::admin {
namespace {

constexpr XtraId kClass{0x51564144, 0x1, 0x2, 0x41444D4E};
constexpr size_t kText = 256;

void needs_key_and_value() {
    MessageBox(GetDesktopWindow(), "Admin function SetKey() needs key and value.", "Error", MB_OK | MB_ICONHAND);
}

void cd_rom_path(XtraInstance* me, XtraCallRecord* call) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCompanionKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    char path[kText] = {};
    // One byte less than the zeroed buffer, so a value stored without its terminator still ends in
    // a zero.
    DWORD size = kText - 1, type = 0;
    if (RegQueryValueExA(key, "RemoteDir", nullptr, &type, reinterpret_cast<BYTE*>(path), &size) == ERROR_SUCCESS &&
        type == REG_SZ && me->values())
        me->values()->StringToValue(path, &call->result);
    RegCloseKey(key);
}

void set_key(XtraInstance* me, XtraCallRecord* call) {
    if (call->argument_count != 2 || !me->values()) {
        needs_key_and_value();
        return;
    }
    char name[kText] = {}, value[kText] = {};
    me->values()->ValueToString(call->arguments[0], name, kText);
    me->values()->ValueToString(call->arguments[1], value, kText);
    if (!*name || !*value) {
        needs_key_and_value();
        return;
    }
    // Checked on the converted text, the same bytes that are passed on as the value name below.
    if (!may_set(name)) {
        MessageBox(GetDesktopWindow(), "Admin function SetKey() may not change that key.", "Error", MB_OK | MB_ICONHAND);
        return;
    }
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCompanionKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return; // only under the installation's own key, never a new one
    // The whole buffer is stored, not just the text: "1" takes 256 bytes, one character and then
    // zeros.
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), kText);
    RegCloseKey(key);
}

} // namespace

bool may_set(const std::string& name) {
    // Registry value names ignore case, so "remotedir" would reach the same value as "RemoteDir".
    return strcasecmp(name.c_str(), "RemoteDir") != 0 && name.find_first_of("\\/") == std::string::npos;
}

XtraResult AdminXtraRegister(IXtraRegistry* registry) {
    // Counting the methods from 0, CDRomPath stands at 1 and SetKey at 2, the values of the two
    // selector constants; keep the table and the constants in step.
    return xtra_register_table(registry, kClass,
                               "xtra Admin\n"
                               "new object me\n"
                               "-- AdminXtra --\n"
                               "* CDRomPath -- global method to get the CDROM's path.\n"
                               "* SetKey string KeyName, string KeyValue  -- global method to set a registry key in "
                               "Pallwick.\n");
}

XtraResult AdminXtraCall(XtraInstance* me, XtraCallRecord* call) {
    if (call->selector == kCDRomPathSelector)
        cd_rom_path(me, call);
    else if (call->selector == kSetKeySelector)
        set_key(me, call);
    return kXtraOk;
}

} // namespace qvr::cd_tools::admin

using namespace qvr::cd_tools::admin;

QVR_XTRA_ENTRY_POINTS(AdminXtraRegister, AdminXtraCall, XtraInstance)
