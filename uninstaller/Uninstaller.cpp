// The uninstaller program. What it takes from outside is bounded: the
// command line's options by their own parsing (a window handle of the full
// 32 bits, a UI level cut to 0..2), the script's path by the file system's
// limits, and no input reaches a second run: the engine runs at most once a
// start, whatever command 115 arrives while it runs.

#include "uninstaller/Uninstaller.h"

#include "uninstaller/Removal.h"
#include "uninstaller/Words.h"

#include "platform/controls/Controls.h"
#include "platform/files/FileManagement.h"
#include "platform/files/Files.h"
#include "platform/files/WindowsPath.h"
#include "platform/gdi/Gdi.h"
#include "platform/kernel/Clock.h"
#include "platform/modules/Modules.h"
#include "platform/shell/Shell.h"
#include "platform/user/Message.h"
#include "platform/user/MessageBox.h"
#include "platform/user/MessageNumbers.h"
#include "platform/user/Metrics.h"
#include "platform/user/PointerParam.h"
#include "platform/user/Styles.h"
#include "platform/user/SystemMenu.h"
#include "platform/user/Window.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace qvr::uninstaller {
namespace {

constexpr UINT kClassStyle = 0x0003; // CS_VREDRAW | CS_HREDRAW

UninstallerState* g_state = nullptr;

std::string load_string(HINSTANCE instance, UINT id, int size = 512) {
    std::string buffer(static_cast<size_t>(size), '\0');
    const int n = LoadStringA(instance, id, buffer.data(), size);
    buffer.resize(static_cast<size_t>(std::max(n, 0)));
    return buffer;
}

bool starts_with_no_case(const std::string& s, const char* prefix) {
    return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

void PumpMessages() {
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (g_state->current_dialog && IsDialogMessage(g_state->current_dialog, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

void WaitPumping(unsigned ms) {
    const uint32_t start = kernel::get_tick_count();
    for (uint32_t elapsed = 0; elapsed < ms; elapsed = kernel::get_tick_count() - start) {
        PumpMessages();
        WaitMessageTimeout(ms - elapsed);
    }
    PumpMessages();
}

bool IsNewShell() {
    static const bool answer = [] {
        const DWORD v = GetVersion();
        const unsigned major = v & 0xFF, minor = (v >> 8) & 0xFF;
        return major > 3 || (major == 3 && minor > 80);
    }();
    return answer;
}

BOOL confirm_procedure(HWND, UINT, WPARAM, LPARAM);
BOOL please_wait_procedure(HWND, UINT, WPARAM, LPARAM);
BOOL completion_procedure(HWND, UINT, WPARAM, LPARAM);
BOOL error_procedure(HWND, UINT, WPARAM, LPARAM);
BOOL about_procedure(HWND, UINT, WPARAM, LPARAM);

// Opening a dialog that is open already does nothing; closing one clears
// the current dialog when it was that one.
bool open_dialog(ModelessDialog& d, int id, DLGPROC proc, LPARAM param = 0) {
    if (d.window)
        return true;
    d.owner = g_state->main_window;
    d.window = CreateDialogParam(g_state->instance, MAKEINTRESOURCE(id), d.owner, proc, param);
    if (!d.window)
        return false;
    ShowWindow(d.window, SW_SHOW);
    g_state->current_dialog = d.window;
    return true;
}

void close_dialog(ModelessDialog& d) {
    if (!d.window)
        return;
    if (g_state->current_dialog == d.window)
        g_state->current_dialog = 0;
    const HWND w = d.window;
    d.window = 0;
    DestroyWindow(w);
}

// The picture at a dialog's bottom right, 10 pixels from its edges.
void paint_corner_bitmap(HWND dialog) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(dialog, &ps);
    if (HBITMAP bitmap = LoadBitmap(g_state->instance, MAKEINTRESOURCE(kCornerBitmap))) {
        BITMAP info{};
        GetObject(bitmap, sizeof info, &info);
        RECT client{};
        GetClientRect(dialog, &client);
        HDC memory = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(dc, client.right - info.bmWidth - 10, client.bottom - info.bmHeight - 10, info.bmWidth, info.bmHeight,
               memory, 0, 0, SRCCOPY);
        SelectObject(memory, old);
        DeleteDC(memory);
        DeleteObject(bitmap);
    }
    EndPaint(dialog, &ps);
}

// What every dialog does alike: centre itself when it opens, show the
// corner picture, and turn its Close into the button given.
bool common_dialog_message(HWND dialog, UINT message, WPARAM wParam, int close_button, bool corner) {
    switch (message) {
    case WM_INITDIALOG: CentreWindow(dialog, g_state->main_window); return true;
    case WM_PAINT:
        if (!corner)
            return false;
        paint_corner_bitmap(dialog);
        return true;
    case WM_CLOSE: PostMessage(dialog, WM_COMMAND, static_cast<WPARAM>(close_button), 0); return true;
    default: return false;
    }
}

BOOL confirm_procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND && (wParam & 0xFFFF) == IDYES) {
        PostMessage(g_state->main_window, WM_COMMAND, kCommandStart, 0);
        return TRUE;
    }
    if (message == WM_COMMAND && ((wParam & 0xFFFF) == IDNO || (wParam & 0xFFFF) == IDCANCEL)) {
        PostMessage(g_state->main_window, WM_CLOSE, 0, 0);
        return TRUE;
    }
    return common_dialog_message(dialog, message, wParam, IDNO, true);
}

BOOL please_wait_procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    return common_dialog_message(dialog, message, wParam, 0, false);
}

BOOL completion_procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND && ((wParam & 0xFFFF) == IDYES || (wParam & 0xFFFF) == IDCANCEL)) {
        PostMessage(g_state->main_window, WM_COMMAND, kCommandDone, 0);
        return TRUE;
    }
    return common_dialog_message(dialog, message, wParam, IDYES, true);
}

BOOL error_procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG)
        SetDlgItemText(dialog, kErrorText, load_string(g_state->instance, static_cast<UINT>(lParam), 1024).c_str());
    if (message == WM_COMMAND && ((wParam & 0xFFFF) == IDOK || (wParam & 0xFFFF) == IDCANCEL)) {
        PostMessage(g_state->main_window, WM_CLOSE, 0, 0);
        return TRUE;
    }
    return common_dialog_message(dialog, message, wParam, IDOK, true);
}

BOOL about_procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        char line[128];
        std::snprintf(line, sizeof line, "%s  %c", load_string(g_state->instance, 1).c_str(), 'B');
        SetDlgItemText(dialog, kAboutVersion, line);
    }
    if (message == WM_COMMAND && ((wParam & 0xFFFF) == IDOK || (wParam & 0xFFFF) == IDCANCEL)) {
        EndDialog(dialog, IDOK);
        return TRUE;
    }
    return common_dialog_message(dialog, message, wParam, IDOK, true);
}

void RunFromWindow(HWND window) {
    UninstallerState& s = *g_state;
    Result<std::filesystem::path> host = files::to_host_path(s.script_path);
    std::FILE* readable = host ? std::fopen(host->c_str(), "r") : nullptr;
    if (!readable) {
        MessageBox(window, s.script_path.c_str(), load_string(s.instance, 2001).c_str(), MB_ICONERROR);
        return;
    }
    std::fclose(readable);
    char caption[80] = {};
    GetWindowText(window, caption, sizeof caption);
    SetWindowText(window, (std::string(caption) + " - " + load_string(s.instance, 4)).c_str());
    EnableMenuItem(GetSystemMenu(window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    DrawMenuBar(window);
    s.run.script_path = s.script_path;
    s.run.delete_lines = s.options.delete_lines;
    s.run.main_window = window;
    s.run.pump = PumpMessages;
    s.run.wait_pumping = WaitPumping;
    RunUninstall(s.run);
    EnableMenuItem(GetSystemMenu(window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_ENABLED);
    DrawMenuBar(window);
    SetWindowText(window, caption);
    s.exit_code = 0;
}

void StartUninstall(HWND window) {
    UninstallerState& s = *g_state;
    if (s.run_started)
        return; // one run a start, however often the command comes
    s.run_started = true;
    close_dialog(s.confirm);
    LoadToolHelp();
    if (ComponentsInUse()) {
        open_dialog(s.error, kErrorDialog, error_procedure, 2006);
        return;
    }
    if (s.options.ui_level != 0 && open_dialog(s.please_wait, kPleaseWaitDialog, please_wait_procedure))
        CentreWindow(s.please_wait.window, window);
    RunFromWindow(window);
    close_dialog(s.please_wait);
    if (s.options.ui_level == 2) {
        if (open_dialog(s.completion, kCompletionDialog, completion_procedure))
            CentreWindow(s.completion.window, window);
        return;
    }
    PostMessage(window, WM_CLOSE, 0, 0);
}

void PaintMainWindow(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client{};
    GetClientRect(window, &client);
    const int h = std::max<int>(client.bottom, 1);
    const int band = std::max(h / 256, 1);
    for (int y = 0; y < client.bottom; y += band) {
        HBRUSH brush = CreateSolidBrush(RGB(0, 0, static_cast<BYTE>(255 - y * 255 / h)));
        RECT r{0, y, client.right, std::min<int>(y + band, client.bottom)};
        FillRect(dc, &r, brush);
        DeleteObject(brush);
    }
    if (HBITMAP logo = LoadBitmap(g_state->instance, MAKEINTRESOURCE(kLogoBitmap))) {
        BITMAP info{};
        GetObject(logo, sizeof info, &info);
        HDC memory = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(memory, logo);
        // The shadow: dark where the logo is light, 4 pixels down and right.
        BitBlt(dc, 14, 14, info.bmWidth, info.bmHeight, memory, 0, 0, DSna);
        BitBlt(dc, 10, 10, info.bmWidth, info.bmHeight, memory, 0, 0, SRCPAINT);
        SelectObject(memory, old);
        DeleteDC(memory);
        DeleteObject(logo);
    }
    // The notice: white, on the gradient, in 10-point sans serif.
    HFONT font = CreateFontA(-(10 * GetDeviceCaps(dc, LOGPIXELSY) / 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0,
                             0, VARIABLE_PITCH | FF_SWISS, "MS Sans Serif");
    HGDIOBJ old_font = SelectObject(dc, font);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    const std::string notice = load_string(g_state->instance, 59);
    TextOutA(dc, 10, client.bottom - tm.tmHeight - tm.tmExternalLeading - 10, notice.c_str(),
             static_cast<int>(notice.size()));
    SelectObject(dc, old_font);
    DeleteObject(font);
    EndPaint(window, &ps);
}

LRESULT main_window_procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    UninstallerState& s = *g_state;
    switch (message) {
    case WM_CREATE:
        s.main_window = window;
        if (s.options.ui_level < 2)
            PostMessage(window, WM_COMMAND, kCommandStart, 0);
        else if (!open_dialog(s.confirm, kConfirmDialog, confirm_procedure))
            return -1;
        if (s.options.ui_level != 0) {
            HMENU menu = GetSystemMenu(window, FALSE);
            AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuA(menu, MF_STRING, kCommandAbout, load_string(s.instance, 2).c_str());
        }
        return 0;
    case WM_PAINT:
        if (s.options.ui_level == 0)
            break;
        PaintMainWindow(window);
        return 0;
    case WM_MOVE:
        if (s.current_dialog && s.options.ui_level != 0)
            CentreWindow(s.current_dialog, window);
        return 0;
    case WM_SIZE:
        if (s.current_dialog && s.options.ui_level == 2)
            CentreWindow(s.current_dialog, window);
        return 0;
    case WM_GETMINMAXINFO:
        if (auto* info = user::param_pointer<MINMAXINFO>(lParam)) {
            info->ptMinTrackSize.x = 400 + 2 * GetSystemMetrics(SM_CXFRAME);
            info->ptMinTrackSize.y = 260 + 2 * GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION);
        }
        return 0;
    case WM_COMMAND:
        if ((wParam & 0xFFFF) == kCommandStart)
            StartUninstall(window);
        else if ((wParam & 0xFFFF) == kCommandDone)
            PostMessage(window, WM_CLOSE, 0, 0);
        return 0;
    case WM_SYSCOMMAND:
        if (wParam == kCommandAbout) {
            if (s.current_dialog && s.options.ui_level != 0) {
                const HWND shown = s.current_dialog;
                ShowWindow(shown, SW_HIDE);
                DialogBoxParam(s.instance, MAKEINTRESOURCE(kAboutDialog), window, about_procedure, 0);
                ShowWindow(shown, SW_SHOW);
            }
            return 0;
        }
        break;
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_DESTROY:
        close_dialog(s.confirm);
        close_dialog(s.completion);
        close_dialog(s.error);
        PostQuitMessage(s.exit_code);
        return 0;
    case WM_QUERYENDSESSION: return TRUE;
    default: break;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Reads "hhhh" (up to eight hexadecimal digits) at `p`; false without any.
bool read_hex(const char*& p, uint32_t& out) {
    int digits = 0;
    out = 0;
    while (std::isxdigit(static_cast<unsigned char>(*p)) && digits < 8) {
        out = out * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0'
                                                                                             : std::tolower(*p) - 'a' + 10);
        ++p;
        ++digits;
    }
    return digits > 0 && !std::isxdigit(static_cast<unsigned char>(*p));
}

} // namespace

Options ParseCommandLine(const std::string& command_line) {
    Options o;
    size_t start = 0;
    while (start < command_line.size()) {
        size_t end = command_line.find_first_of(" \t\n/", start);
        if (end == std::string::npos)
            end = command_line.size();
        const std::string option = command_line.substr(start, end - start);
        start = end + 1;
        if (starts_with_no_case(option, "Comment")) {
            o.delete_lines = 0;
        } else if (starts_with_no_case(option, "RemovePCL")) {
        } else if (starts_with_no_case(option, "UI:")) {
            const long value = std::strtol(option.c_str() + 3, nullptr, 10);
            const auto level = static_cast<uint16_t>(value);
            o.ui_level = level > 2 ? 2 : level;
        } else if (starts_with_no_case(option, "WindowMsg:")) {
            const char* p = option.c_str() + 10;
            uint32_t window = 0, message = 0;
            const bool have_window = read_hex(p, window);
            while (*p == ':' || *p == ',')
                ++p;
            const bool have_message = have_window && read_hex(p, message) && *p == 0;
            o.caller_window = have_message ? window : 0;
            o.caller_message = have_message ? message : 0;
        }
    }
    return o;
}

void NotifyCaller(const Options& options, WPARAM code) {
    if (options.caller_window && IsWindow(options.caller_window))
        PostMessage(options.caller_window, options.caller_message, code, 0);
}

void CentreWindow(HWND window, HWND reference) {
    if (!window || !IsWindow(window))
        return;
    if (!reference || !IsWindow(reference))
        reference = GetDesktopWindow();
    RECT w{}, r{};
    GetWindowRect(window, &w);
    GetWindowRect(reference, &r);
    const int width = w.right - w.left, height = w.bottom - w.top;
    SetWindowPos(window, 0, r.left + (r.right - r.left) / 2 - width / 2, r.top + (r.bottom - r.top) / 2 - height / 2, 0,
                 0, SWP_NOSIZE | SWP_NOZORDER);
}

std::string LocateScript(const std::string& own_path) {
    char system[MAX_PATH];
    GetSystemDirectoryA(system, sizeof system);
    const std::string beside = directory_of(own_path) + "\\QVRSWEEP.INF";
    for (const std::string& candidate : {beside, std::string(system) + "\\QVRSWEEP.inf"}) {
        const std::string upper = upper_case(candidate);
        const DWORD a = GetFileAttributesA(upper.c_str());
        if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY))
            return upper;
    }
    return {};
}

const UninstallerState* running_uninstaller() { return g_state; }

int RunUninstaller(HINSTANCE instance, const std::string& command_line) {
    UninstallerState state;
    g_state = &state;
    state.instance = instance;
    state.options = ParseCommandLine(command_line);
    state.title = load_string(instance, 8, 128);
    char own[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, own, sizeof own);
    state.own_path = own;

    WNDCLASS wc{};
    wc.style = kClassStyle;
    wc.lpfnWndProc = main_window_procedure;
    wc.hInstance = instance;
    wc.hIcon = LoadIcon(instance, MAKEINTRESOURCE(kIconId));
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = GetStockObject(BLACK_BRUSH);
    wc.lpszClassName = state.title.c_str();
    auto finish = [&](int code) {
        g_state = nullptr;
        return code;
    };
    if (state.title.empty() || !RegisterClass(&wc)) {
        NotifyCaller(state.options, 4);
        return finish(1);
    }
    state.script_path = LocateScript(state.own_path);
    if (state.script_path.empty()) {
        NotifyCaller(state.options, 3);
        UnregisterClass(state.title.c_str(), instance);
        return finish(1);
    }
    const HWND window = CreateWindowEx(0, state.title.c_str(), state.title.c_str(),
                                       WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, 0,
                                       nullptr, instance, nullptr);
    int exit_code = 1;
    if (window) {
        if (state.options.ui_level != 0) {
            ShowWindow(window, SW_SHOWMAXIMIZED);
            UpdateWindow(window);
        }
        MSG msg;
        while (GetMessage(&msg, 0, 0, 0) > 0) {
            if (state.current_dialog && IsDialogMessage(state.current_dialog, &msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        exit_code = static_cast<int>(msg.wParam);
    }
    NotifyCaller(state.options, 0);
    if (exit_code == 0 && IsNewShell()) {
        char system[MAX_PATH];
        GetSystemDirectoryA(system, sizeof system);
        std::string dir = system;
        if (dir.empty() || dir.back() != '\\')
            dir += '\\';
        DeleteFileA((dir + "qvruns32.exe").c_str());
    }
    UnregisterClass(state.title.c_str(), instance);
    return finish(exit_code);
}

} // namespace qvr::uninstaller
