// Replies are read into bounded buffers (1600 bytes for "Groups", 8192 for
// a group) and split into at most 50 and 100 names and 100 item lines.

#include "uninstaller/Progman.h"

#include "uninstaller/Engine.h"
#include "uninstaller/Log.h"
#include "uninstaller/Words.h"

#include "platform/user/Window.h"

#include <cstring>
#include <optional>
#include <strings.h>
#include <vector>

namespace qvr::uninstaller {
namespace {

constexpr DWORD kTimeoutMs = 5000;
constexpr const char* kEarlierSoftwareNames[] = {"QVWSETA.EXE", "QVWSETB.EXE", "QVWSETC.EXE",
                                                 "QVWHLPA.HLP", "QVWSETA.HLP", "QVW.HLP"};

HDDEDATA no_action(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, DWORD, DWORD) { return nullptr; }

// The reply to a request; nullopt when Program Manager did not answer.
std::optional<std::string> request(DWORD instance, const std::string& item, size_t size) {
    std::vector<char> reply(size, 0);
    if (!ProgmanTransaction(instance, nullptr, XTYP_REQUEST, item.c_str(), reply.data(), size))
        return std::nullopt;
    return std::string(reply.data());
}

} // namespace

bool IsSafeProgmanName(const std::string& name) {
    std::string inner = name;
    if (inner.size() >= 2 && inner.front() == '"' && inner.back() == '"')
        inner = inner.substr(1, inner.size() - 2);
    return !inner.empty() && inner.find_first_of("\"()[],") == std::string::npos;
}

bool ProgmanTransaction(DWORD instance, const char* command, UINT type, const char* item, char* reply,
                        size_t reply_size) {
    HSZ progman = DdeCreateStringHandleA(instance, "PROGMAN", CP_WINANSI);
    HSZ item_handle = item ? DdeCreateStringHandleA(instance, item, CP_WINANSI) : nullptr;
    bool answered = false;
    if (HCONV conversation = DdeConnect(instance, progman, progman, nullptr)) {
        const DWORD size = command ? static_cast<DWORD>(std::strlen(command) + 1) : 0;
        HDDEDATA data = DdeClientTransaction(reinterpret_cast<LPBYTE>(const_cast<char*>(command)), size,
                                             conversation, item_handle, CF_TEXT, type, kTimeoutMs, nullptr);
        if (data) {
            answered = true;
            if (reply && reply_size) {
                const DWORD n = DdeGetData(data, reinterpret_cast<LPBYTE>(reply), static_cast<DWORD>(reply_size - 1), 0);
                reply[n] = 0;
            }
            DdeFreeDataHandle(data);
        }
        DdeDisconnect(conversation);
    }
    if (item_handle)
        DdeFreeStringHandle(instance, item_handle);
    DdeFreeStringHandle(instance, progman);
    return answered;
}

void RemoveEarlierItems(DWORD instance, const std::string& groups_reply) {
    for (const std::string& group : split_lines(upper_case(groups_reply), 100)) {
        if (!IsSafeProgmanName(group)) {
            LogMessage(kLogRefusedName, group.c_str());
            continue;
        }
        std::vector<std::string> lines = split_lines(upper_case(request(instance, group, 8192).value_or("")), 101);
        if (!lines.empty())
            lines.erase(lines.begin()); // the group's own description
        for (const std::string& line : lines) {
            for (const char* name : kEarlierSoftwareNames) {
                if (line.find(name) == std::string::npos)
                    continue;
                const size_t comma = line.find(',');
                if (comma == std::string::npos)
                    continue;
                const std::string item = line.substr(0, comma);
                if (!IsSafeProgmanName(item)) {
                    LogMessage(kLogRefusedName, item.c_str());
                    continue;
                }
                const std::string command =
                    "[ShowGroup(\"" + group + "\",2)][ShowGroup(\"" + group + "\",1)][DeleteItem(" + item + ")]";
                ProgmanTransaction(instance, command.c_str(), XTYP_EXECUTE, nullptr, nullptr, 0);
            }
        }
    }
}

void RemoveProgmanGroups(const ScriptLineTable& groups, UninstallRun& run) {
    DWORD instance = 0;
    if (DdeInitializeA(&instance, no_action, APPCMD_CLIENTONLY, 0) != DMLERR_NO_ERROR) {
        LogMessage(kLogNoDde);
    } else {
        // Without an answer to "Groups" the step ends; an answer without
        // groups still sweeps for the earlier software's items.
        if (const std::optional<std::string> answer = request(instance, "Groups", 1600)) {
            const std::string& reply = *answer;
            const std::vector<std::string> listed = split_lines(reply, 50);
            for (uint32_t i = 0; i < groups.count && i < 64; ++i) {
                const std::string wanted = groups.lines[i];
                const std::string* found = nullptr;
                for (const std::string& g : listed)
                    if (strcasecmp(g.c_str(), wanted.c_str()) == 0) {
                        found = &g;
                        break;
                    }
                if (found && !IsSafeProgmanName(*found)) {
                    LogMessage(kLogRefusedName, found->c_str());
                } else if (found) {
                    const std::string command = "[DeleteGroup(\"" + *found + "\")]";
                    const bool ok = ProgmanTransaction(instance, command.c_str(), XTYP_EXECUTE, nullptr, nullptr, 0);
                    if (ok)
                        LogMessage(kLogGroupDeleted, wanted.c_str());
                    else
                        LogMessage(kLogDdeFailed);
                } else {
                    LogMessage(kLogNoGroup, wanted.c_str());
                    RemoveEarlierItems(instance, reply);
                }
                if (run.wait_pumping)
                    run.wait_pumping(100);
            }
        }
    }
    if (instance)
        DdeUninitialize(instance);
    if (run.main_window)
        SetForegroundWindow(run.main_window);
}

} // namespace qvr::uninstaller
