// Commands come from other processes: each is parsed within the block that
// carried it, its arguments unquoted, and only the three commands known here
// act; anything else makes the whole string fail.

#include "platform/shell/progman/ProgmanService.h"

#include "platform/shell/Dde.h"
#include "platform/shell/DdeExchange.h"
#include "platform/shell/progman/ProgmanStore.h"

#include "platform/kernel/Clock.h"
#include "platform/kernel/Mutex.h"
#include "platform/machine/Machine.h"
#include "platform/user/Message.h"
#include "platform/user/Window.h"

#include <map>
#include <optional>
#include <strings.h>
#include <vector>

namespace qvr::shell::progman {
namespace {

// The window of the first class hears the initiate message. For each conversation it then creates
// a window of the second class, and the rest of the exchange goes through that one.
constexpr const char* kMainClass = "Progman";
constexpr const char* kConversationClass = "ProgmanDde";

struct Command {
    std::string name;
    std::vector<std::string> arguments;
};

std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// "[Name(arg,"quoted, arg")][Other]" into commands; nullopt when malformed.
std::optional<std::vector<Command>> parse(const std::string& text) {
    std::vector<Command> out;
    size_t i = 0;
    auto skip_blanks = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
            ++i;
    };
    // A NUL ends the string even when the block goes on after it, and blanks and line ends may
    // stand between commands.
    for (skip_blanks(); i < text.size() && text[i] != 0; skip_blanks()) {
        if (text[i++] != '[')
            return std::nullopt;
        Command c;
        while (i < text.size() && text[i] != '(' && text[i] != ']')
            c.name += text[i++];
        c.name = trimmed(c.name);
        if (i < text.size() && text[i] == '(') {
            ++i;
            std::string arg;
            bool quoted = false;
            for (; i < text.size(); ++i) {
                const char ch = text[i];
                // Quotes are dropped and only switch the meaning of commas and parentheses: ("A,
                // B",1) gives the arguments A, B and 1 as two entries, the first with its comma.
                // Blanks at either end are trimmed even if they were quoted. Empty parentheses
                // give one empty argument, not none.
                if (ch == '"') {
                    quoted = !quoted;
                } else if (!quoted && (ch == ',' || ch == ')')) {
                    c.arguments.push_back(trimmed(arg));
                    arg.clear();
                    if (ch == ')')
                        break;
                } else {
                    arg += ch;
                }
            }
            // The loop leaves i on the closing parenthesis, or at the end of the text when there
            // was none outside quotes, which makes the whole string malformed.
            if (i >= text.size() || quoted)
                return std::nullopt;
            ++i; // ')'
        }
        skip_blanks();
        if (i >= text.size() || text[i] != ']')
            return std::nullopt;
        ++i;
        out.push_back(std::move(c));
    }
    return out;
}

// Command names match without regard to case, but the number of arguments must be exact. An
// unknown name or a wrong count falls through to false.
bool run_command(const Command& c, std::string& current) {
    const auto& a = c.arguments;
    // The test for an empty name matters because "[DeleteGroup()]" parses to one empty argument,
    // which would otherwise be looked up as a group name.
    if (strcasecmp(c.name.c_str(), "DeleteGroup") == 0 && a.size() == 1 && !a[0].empty()) {
        return delete_group(a[0]);
    }
    if (strcasecmp(c.name.c_str(), "ShowGroup") == 0 && a.size() == 2) {
        std::optional<Group> g = find_group(a[0]);
        if (!g)
            return false;
        // The name is taken as the store spells it. The second argument must be present but its
        // value is not used.
        current = g->name;
        return true;
    }
    // Items are deleted from the group that an earlier ShowGroup chose, so this fails until one
    // has succeeded in the conversation.
    if (strcasecmp(c.name.c_str(), "DeleteItem") == 0 && a.size() == 1 && !current.empty())
        return delete_item(current, a[0]);
    return false;
}

// One conversation per window; its client is the window that initiated it.
struct Service {
    std::map<HWND, HWND> conversations; // our window: the client's
    // The group chosen by ShowGroup is kept per conversation, under the same window key, so that
    // it lasts from one execute message to the next and clients don't change each other's.
    std::map<HWND, std::string> current_group;
    // The tick at which the service started or a conversation last ended. It counts only while
    // `conversations` is empty.
    uint32_t idle_since = 0;
};

Service& service() {
    static Service s;
    return s;
}

void end_conversation(HWND ours) {
    // Both entries go before the window does, so that messages arriving during its destruction
    // find no conversation and get the default handling. This changes the map, so callers must not
    // be iterating over it.
    service().conversations.erase(ours);
    service().current_group.erase(ours);
    service().idle_since = kernel::get_tick_count();
    DestroyWindow(ours);
}

LRESULT conversation_procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto it = service().conversations.find(hwnd);
    // Messages sent while the window is being created also come through here, since main_procedure
    // records the conversation only after CreateWindowEx has returned.
    if (it == service().conversations.end() || message < WM_DDE_FIRST || message > WM_DDE_LAST)
        return DefWindowProc(hwnd, message, wParam, lParam);
    const HWND client = it->second;
    if (static_cast<HWND>(wParam) != client)
        return 0; // only the client of the conversation is heard
    switch (message) {
    case WM_DDE_REQUEST: {
        const uint16_t item = DDE_HIGH(lParam);
        std::optional<std::string> text;
        if (DDE_LOW(lParam) == CF_TEXT)
            text = request(dde::atom_name(item));
        DWORD client_process = 0;
        GetWindowThreadProcessId(client, &client_process);
        // CF_TEXT data ends with a NUL, so one is added to the text explicitly. An item the store
        // doesn't know leaves the block at 0.
        const uint16_t block =
            text ? dde::store_block({dde::kFlagResponse | dde::kFlagRelease, CF_TEXT, *text + std::string(1, '\0')},
                                    client_process)
                 : 0;
        // The release flag hands the block to the client along with a successful post. When the
        // post fails nobody else will free it, so it is freed here and the client gets a negative
        // acknowledgement instead of data.
        if (!block || !PostMessage(client, WM_DDE_DATA, hwnd, DDE_PACK(block, item))) {
            dde::free_block(block);
            PostMessage(client, WM_DDE_ACK, hwnd, DDE_PACK(0, item));
        }
        return 0;
    }
    case WM_DDE_EXECUTE: {
        const uint16_t block = static_cast<uint16_t>(lParam);
        std::optional<dde::Block> b = dde::read_block(block);
        // Indexing creates an empty current group on the first command of a conversation, and
        // execute updates it in place. The acknowledgement carries the block back, so the client
        // can tell which command it answers.
        const bool ok = b && execute(b->data, service().current_group[hwnd]);
        PostMessage(client, WM_DDE_ACK, hwnd, DDE_PACK(ok ? DDE_FACK : 0, block));
        return 0;
    }
    case WM_DDE_TERMINATE:
        // The answering terminate names this window as its sender, so it is posted before the
        // window is destroyed.
        PostMessage(client, WM_DDE_TERMINATE, hwnd, 0);
        end_conversation(hwnd);
        return 0;
    default:
        // Advise, unadvise and poke are not served.
        PostMessage(client, WM_DDE_ACK, hwnd, DDE_PACK(0, DDE_HIGH(lParam)));
        return 0;
    }
}

// Atom 0 is the DDE wildcard, so a client that asks for any service or any topic is answered too.
bool names_progman(uint16_t atom) { return atom == 0 || strcasecmp(dde::atom_name(atom).c_str(), "PROGMAN") == 0; }

LRESULT main_procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_DDE_INITIATE)
        return DefWindowProc(hwnd, message, wParam, lParam);
    const HWND client = static_cast<HWND>(wParam);
    if (!names_progman(DDE_LOW(lParam)) || !names_progman(DDE_HIGH(lParam)) || !IsWindow(client))
        return 0;
    const HWND ours = CreateWindowEx(0, kConversationClass, "", WS_POPUP, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    if (!ours)
        return 0;
    // The conversation must be recorded before the acknowledgement is sent: the client learns this
    // window's handle from it and may write at once, and conversation_procedure ignores windows it
    // has no entry for.
    service().conversations[ours] = client;
    SendMessage(client, WM_DDE_ACK, ours, DDE_PACK(dde::add_atom("PROGMAN"), dde::add_atom("PROGMAN")));
    return 0;
}

} // namespace

bool execute(const std::string& commands, std::string& current_group) {
    std::optional<std::vector<Command>> parsed = parse(commands);
    if (!parsed || parsed->empty())
        return false;
    // Parsing is complete before the first command runs, so a malformed tail means that nothing is
    // changed. A command that fails stops the rest, but what earlier ones did stays done.
    for (const Command& c : *parsed)
        if (!run_command(c, current_group))
            return false;
    return true;
}

int run_service(unsigned idle_exit_ms) {
    // The name of the mutex marks a running instance. Nobody needs to own it: that it existed
    // already is enough to leave with code 0.
    Result<kernel::Created> single = kernel::create_mutex("QvrProgmanService", kernel::InitialOwner::No);
    if (!single || single->already_existed)
        return 0;
    WNDCLASS main{};
    main.lpfnWndProc = main_procedure;
    main.lpszClassName = kMainClass;
    WNDCLASS conversation{};
    conversation.lpfnWndProc = conversation_procedure;
    conversation.lpszClassName = kConversationClass;
    if (!RegisterClass(&main) || !RegisterClass(&conversation))
        return 1;
    const HWND window = CreateWindowEx(0, kMainClass, "Program Manager", WS_POPUP, 0, 0, 0, 0, 0, nullptr, nullptr,
                                       nullptr);
    if (!window)
        return 1;
    // Idle time also runs from the start, so a service that no client ever reaches ends by itself.
    service().idle_since = kernel::get_tick_count();
    for (;;) {
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
        // Conversations whose client went away without a terminate end here.
        std::vector<HWND> gone;
        // The windows are collected first because end_conversation erases from the map this loop
        // walks over.
        for (const auto& [ours, client] : service().conversations)
            if (!IsWindow(client))
                gone.push_back(ours);
        for (HWND ours : gone)
            end_conversation(ours);
        // The idle limit is tested after messages are dispatched, so a waiting initiate is served
        // first. With a limit of 0 the service ends on the first pass that finds no conversation.
        if (service().conversations.empty() && kernel::get_tick_count() - service().idle_since >= idle_exit_ms)
            break;
        // When the machine's directory has gone the service ends even with conversations open.
        if (!std::filesystem::exists(machine::root()))
            break;
        // The wait is bounded so that lost clients, the idle time and the machine's directory are
        // checked even when no message arrives.
        WaitMessageTimeout(1000);
    }
    DestroyWindow(window);
    return 0;
}

} // namespace qvr::shell::progman
