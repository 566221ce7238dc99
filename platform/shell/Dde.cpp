// The DDE client. Everything a server sends back is read through the
// exchange, bounded by its slots; a reply is taken only from the server the
// conversation was made with, and only while a transaction waits for one.

#include "platform/shell/Dde.h"

#include "platform/shell/DdeExchange.h"

#include "platform/kernel/Clock.h"
#include "platform/kernel/Process.h"
#include "platform/user/InputIdle.h"
#include "platform/user/Message.h"
#include "platform/user/Window.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <strings.h>
#include <unistd.h>

using namespace qvr;
using namespace qvr::shell;

namespace {

constexpr const char* kClientClass = "QvrDdeClient";
constexpr const char* kProgmanService = "qvrprogman";
constexpr DWORD kServiceStartMs = 10000;

enum class Waiting { Nothing, Data, ExecuteAck };

struct Conversation {
    DWORD instance = 0;
    HWND window = 0;
    HWND server = 0;
    Waiting waiting = Waiting::Nothing;
    uint16_t execute_block = 0;
    bool answered = false;
    bool positive = false;
    bool terminated = false;
    std::string data;
};

struct Instance {
    UINT last_error = DMLERR_NO_ERROR;
    std::set<HWND> conversations;
};

struct DataHandle {
    std::string data;
};

// The process's DDE state; the conversations' windows belong to the threads
// that made them, so their procedures run on those threads.
struct State {
    std::mutex mutex;
    DWORD next_instance = 1;
    std::map<DWORD, Instance> instances;
    std::map<HWND, std::shared_ptr<Conversation>> conversations;
    std::set<DataHandle*> data;
    bool class_registered = false;
};

State& state() {
    static State* s = new State;
    return *s;
}

std::shared_ptr<Conversation> conversation_of(HWND hwnd) {
    std::lock_guard lock(state().mutex);
    auto it = state().conversations.find(hwnd);
    return it == state().conversations.end() ? nullptr : it->second;
}

void set_error(DWORD instance, UINT error) {
    std::lock_guard lock(state().mutex);
    if (auto it = state().instances.find(instance); it != state().instances.end())
        it->second.last_error = error;
}

uint16_t atom_of(HSZ hsz) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(hsz)); }

LRESULT client_procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<Conversation> c = conversation_of(hwnd);
    if (!c || message < WM_DDE_FIRST || message > WM_DDE_LAST)
        return DefWindowProc(hwnd, message, wParam, lParam);
    const HWND from = static_cast<HWND>(wParam);
    switch (message) {
    case WM_DDE_ACK:
        if (c->server == 0 && c->waiting == Waiting::Nothing) {
            // An answer to our initiate: the first server is the one.
            dde::delete_atom(DDE_LOW(lParam));
            dde::delete_atom(DDE_HIGH(lParam));
            c->server = from;
            return 0;
        }
        if (from != c->server) {
            if (c->waiting == Waiting::Nothing && c->server != 0) // a second server answered the initiate
                PostMessage(from, WM_DDE_TERMINATE, hwnd, 0);
            return 0;
        }
        if (c->waiting == Waiting::ExecuteAck && DDE_HIGH(lParam) == c->execute_block) {
            c->positive = DDE_LOW(lParam) & DDE_FACK;
            c->answered = true;
        } else if (c->waiting == Waiting::Data) {
            dde::delete_atom(DDE_HIGH(lParam));
            c->positive = false;
            c->answered = true;
        }
        return 0;
    case WM_DDE_DATA: {
        const uint16_t block = DDE_LOW(lParam);
        std::optional<dde::Block> b = dde::read_block(block);
        dde::free_block(block);
        if (from != c->server || c->waiting != Waiting::Data)
            return 0;
        dde::delete_atom(DDE_HIGH(lParam));
        c->data = b ? b->data : std::string();
        c->positive = b.has_value();
        c->answered = true;
        if (b && (b->flags & dde::kFlagAckRequired))
            PostMessage(from, WM_DDE_ACK, hwnd, DDE_PACK(DDE_FACK, DDE_HIGH(lParam)));
        return 0;
    }
    case WM_DDE_TERMINATE:
        if (from == c->server) {
            c->terminated = true;
            c->answered = true;
            c->positive = false;
        }
        return 0;
    default:
        return 0;
    }
}

bool ensure_class() {
    std::lock_guard lock(state().mutex);
    if (state().class_registered)
        return true;
    WNDCLASS wc{};
    wc.lpfnWndProc = client_procedure;
    wc.lpszClassName = kClientClass;
    state().class_registered = RegisterClass(&wc) != 0;
    return state().class_registered;
}

// Sends the initiate to every top-level window; true when a server answered.
bool initiate(const std::shared_ptr<Conversation>& c, uint16_t service, uint16_t topic) {
    SendMessage(HWND_BROADCAST, WM_DDE_INITIATE, c->window, DDE_PACK(service, topic));
    return c->server != 0;
}

// Starts the machine's Program Manager service and waits until it takes input.
bool start_progman_service() {
    Result<kernel::StartedProcess> started = kernel::start_process(kProgmanService);
    if (!started)
        return false;
    const DWORD idle = WaitForInputIdle(started->id, kServiceStartMs);
    (void)kernel::close_handle(started->handle);
    return idle == 0;
}

// Waits for the answer of the transaction under way, dispatching the
// thread's messages meanwhile, as a modal loop does.
bool await_answer(Conversation& c, DWORD timeout) {
    const uint32_t start = kernel::get_tick_count();
    while (!c.answered) {
        MSG msg;
        while (!c.answered && PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return false;
            }
            DispatchMessage(&msg);
        }
        if (c.answered)
            break;
        if (!IsWindow(c.server))
            return false;
        const uint32_t elapsed = kernel::get_tick_count() - start;
        if (elapsed >= timeout)
            return false;
        WaitMessageTimeout(std::min<uint32_t>(timeout - elapsed, 100));
    }
    return c.positive;
}

} // namespace

extern "C" {

ATOM GlobalAddAtomA(LPCSTR lpString) { return lpString ? dde::add_atom(lpString) : 0; }
ATOM GlobalFindAtomA(LPCSTR lpString) { return lpString ? dde::find_atom(lpString) : 0; }
ATOM GlobalDeleteAtom(ATOM nAtom) {
    dde::delete_atom(nAtom);
    return 0;
}
UINT GlobalGetAtomNameA(ATOM nAtom, LPSTR lpBuffer, int nSize) {
    const std::string name = dde::atom_name(nAtom);
    if (name.empty() || !lpBuffer || nSize <= 0)
        return 0;
    const size_t n = std::min(name.size(), static_cast<size_t>(nSize - 1));
    std::memcpy(lpBuffer, name.data(), n);
    lpBuffer[n] = 0;
    return static_cast<UINT>(n);
}

UINT DdeInitializeA(LPDWORD pidInst, PFNCALLBACK, DWORD afCmd, DWORD) {
    if (!pidInst)
        return DMLERR_INVALIDPARAMETER;
    if (!(afCmd & APPCMD_CLIENTONLY))
        return DMLERR_DLL_USAGE;
    if (!ensure_class())
        return DMLERR_SYS_ERROR;
    std::lock_guard lock(state().mutex);
    const DWORD id = state().next_instance++;
    state().instances[id] = Instance{};
    *pidInst = id;
    return DMLERR_NO_ERROR;
}

BOOL DdeUninitialize(DWORD idInst) {
    std::set<HWND> conversations;
    {
        std::lock_guard lock(state().mutex);
        auto it = state().instances.find(idInst);
        if (it == state().instances.end())
            return FALSE;
        conversations = it->second.conversations;
    }
    for (HWND hwnd : conversations)
        DdeDisconnect(reinterpret_cast<HCONV>(static_cast<uintptr_t>(hwnd)));
    std::lock_guard lock(state().mutex);
    state().instances.erase(idInst);
    return TRUE;
}

UINT DdeGetLastError(DWORD idInst) {
    std::lock_guard lock(state().mutex);
    auto it = state().instances.find(idInst);
    if (it == state().instances.end())
        return DMLERR_DLL_USAGE;
    const UINT e = it->second.last_error;
    it->second.last_error = DMLERR_NO_ERROR;
    return e;
}

HSZ DdeCreateStringHandleA(DWORD idInst, LPCSTR psz, int) {
    {
        std::lock_guard lock(state().mutex);
        if (!state().instances.count(idInst))
            return nullptr;
    }
    const uint16_t atom = psz ? dde::add_atom(psz) : 0;
    if (!atom)
        set_error(idInst, DMLERR_INVALIDPARAMETER);
    return reinterpret_cast<HSZ>(static_cast<uintptr_t>(atom));
}

BOOL DdeFreeStringHandle(DWORD, HSZ hsz) {
    if (!atom_of(hsz))
        return FALSE;
    dde::delete_atom(atom_of(hsz));
    return TRUE;
}

HCONV DdeConnect(DWORD idInst, HSZ hszService, HSZ hszTopic, PCONVCONTEXT) {
    {
        std::lock_guard lock(state().mutex);
        if (!state().instances.count(idInst))
            return nullptr;
    }
    const HWND window = CreateWindowEx(0, kClientClass, "", WS_POPUP, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    if (!window) {
        set_error(idInst, DMLERR_SYS_ERROR);
        return nullptr;
    }
    auto c = std::make_shared<Conversation>();
    c->instance = idInst;
    c->window = window;
    {
        std::lock_guard lock(state().mutex);
        state().conversations[window] = c;
    }
    const uint16_t service = atom_of(hszService);
    const uint16_t topic = atom_of(hszTopic);
    bool connected = initiate(c, service, topic);
    if (!connected && strcasecmp(dde::atom_name(service).c_str(), "PROGMAN") == 0 && start_progman_service())
        connected = initiate(c, service, topic);
    if (!connected) {
        {
            std::lock_guard lock(state().mutex);
            state().conversations.erase(window);
        }
        DestroyWindow(window);
        set_error(idInst, DMLERR_NO_CONV_ESTABLISHED);
        return nullptr;
    }
    std::lock_guard lock(state().mutex);
    state().instances[idInst].conversations.insert(window);
    return reinterpret_cast<HCONV>(static_cast<uintptr_t>(window));
}

BOOL DdeDisconnect(HCONV hConv) {
    const auto window = static_cast<HWND>(reinterpret_cast<uintptr_t>(hConv));
    std::shared_ptr<Conversation> c = conversation_of(window);
    if (!c)
        return FALSE;
    if (!c->terminated)
        PostMessage(c->server, WM_DDE_TERMINATE, window, 0);
    {
        std::lock_guard lock(state().mutex);
        state().conversations.erase(window);
        if (auto it = state().instances.find(c->instance); it != state().instances.end())
            it->second.conversations.erase(window);
    }
    DestroyWindow(window);
    return TRUE;
}

HDDEDATA DdeClientTransaction(LPBYTE pData, DWORD cbData, HCONV hConv, HSZ hszItem, UINT wFmt, UINT wType,
                              DWORD dwTimeout, LPDWORD pdwResult) {
    const auto window = static_cast<HWND>(reinterpret_cast<uintptr_t>(hConv));
    std::shared_ptr<Conversation> c = conversation_of(window);
    if (pdwResult)
        *pdwResult = 0;
    if (!c || c->terminated || c->waiting != Waiting::Nothing)
        return nullptr;
    c->answered = false;
    c->positive = false;
    c->data.clear();
    bool ok = false;
    if (wType == XTYP_REQUEST) {
        // The item's atom travels with the request; whoever answers hands it back.
        const uint16_t item = dde::add_atom(dde::atom_name(atom_of(hszItem)));
        c->waiting = Waiting::Data;
        if (!item || !PostMessage(c->server, WM_DDE_REQUEST, window, DDE_PACK(wFmt, item))) {
            dde::delete_atom(item);
            c->waiting = Waiting::Nothing;
            set_error(c->instance, DMLERR_POSTMSG_FAILED);
            return nullptr;
        }
        ok = await_answer(*c, dwTimeout);
        if (!ok)
            set_error(c->instance, c->answered ? DMLERR_NOTPROCESSED : DMLERR_REQUESTTIMEOUT);
    } else if (wType == XTYP_EXECUTE) {
        dde::Block command;
        command.format = static_cast<uint16_t>(wFmt);
        command.data.assign(reinterpret_cast<const char*>(pData), pData ? cbData : 0);
        const uint16_t block = dde::store_block(command);
        c->waiting = Waiting::ExecuteAck;
        c->execute_block = block;
        if (!block || !PostMessage(c->server, WM_DDE_EXECUTE, window, static_cast<LPARAM>(block))) {
            dde::free_block(block);
            c->waiting = Waiting::Nothing;
            set_error(c->instance, block ? DMLERR_POSTMSG_FAILED : DMLERR_MEMORY_ERROR);
            return nullptr;
        }
        ok = await_answer(*c, dwTimeout);
        dde::free_block(block);
        if (!ok)
            set_error(c->instance, c->answered ? DMLERR_NOTPROCESSED : DMLERR_EXECACKTIMEOUT);
    } else {
        set_error(c->instance, DMLERR_INVALIDPARAMETER);
        return nullptr;
    }
    c->waiting = Waiting::Nothing;
    if (!ok)
        return nullptr;
    if (pdwResult)
        *pdwResult = DDE_FACK;
    if (wType == XTYP_EXECUTE)
        return reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(1));
    auto* h = new DataHandle{std::move(c->data)};
    std::lock_guard lock(state().mutex);
    state().data.insert(h);
    return reinterpret_cast<HDDEDATA>(h);
}

DWORD DdeGetData(HDDEDATA hData, LPBYTE pDst, DWORD cbMax, DWORD cbOff) {
    std::lock_guard lock(state().mutex);
    auto* h = reinterpret_cast<DataHandle*>(hData);
    if (!state().data.count(h))
        return 0;
    if (!pDst)
        return static_cast<DWORD>(h->data.size());
    if (cbOff >= h->data.size())
        return 0;
    const size_t n = std::min<size_t>(cbMax, h->data.size() - cbOff);
    std::memcpy(pDst, h->data.data() + cbOff, n);
    return static_cast<DWORD>(n);
}

BOOL DdeFreeDataHandle(HDDEDATA hData) {
    std::lock_guard lock(state().mutex);
    auto* h = reinterpret_cast<DataHandle*>(hData);
    if (!state().data.erase(h))
        return FALSE;
    delete h;
    return TRUE;
}

} // extern "C"
