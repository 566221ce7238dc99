// The application object, its profile and the program-wide helpers.

#include "platform/framework/App.h"

#include "platform/kernel/Thread.h"
#include "platform/modules/Modules.h"
#include "platform/modules/Resources.h"
#include "platform/settings/Profile.h"
#include "platform/settings/Registry.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

// Set by the constructor and cleared by the destructor of the object it points to; it does not own
// that object. With several objects, the one constructed last counts.
CWinApp* g_app = nullptr;

// Message loops of the thread never follow a parent chain longer than this
// (a chain of owners could loop back on itself).
constexpr int kMaxParentChain = 64;

// Longest profile text read.
constexpr DWORD kMaxProfileText = 4096;

// How a profile section is opened.
enum class Open { Read, Write, Create };

// The key of a profile section; null when absent (and not created).
HKEY open_section(const CWinApp& app, const char* section, Open how) {
    // The caller must have checked that m_pszRegistryKey is not null. Key "K", profile "P" and
    // section "S" give Software\K\P\S. Without a section the path stops at the profile, the parent
    // from which whole sections are deleted.
    std::string path = std::string("Software\\") + app.m_pszRegistryKey + "\\" + app.m_pszProfileName;
    if (section && *section)
        path += std::string("\\") + section;
    HKEY key = nullptr;
    LONG rc = how == Open::Create ? RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_ALL_ACCESS, nullptr, &key, nullptr)
                     : RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0,
                                                     how == Open::Read ? KEY_READ : KEY_ALL_ACCESS, &key);
    return rc == ERROR_SUCCESS ? key : nullptr;
}

// Closes the key on every way out of the scope, early returns included. A null key, from a section
// that did not open, is left alone.
struct KeyCloser {
    HKEY key;
    ~KeyCloser() {
        if (key)
            RegCloseKey(key);
    }
};

} // namespace

CWinApp::CWinApp(const char* appName) {
    if (appName)
        m_appName = appName;
    // The public pointers look into the strings this object holds, so they have to be set again
    // whenever such a string changes. The name "Demo" gives the profile "Demo.INI".
    m_pszAppName = m_appName.c_str();
    m_profileName = m_appName + ".INI";
    m_pszProfileName = m_profileName.c_str();
    g_app = this;
}

CWinApp::~CWinApp() {
    // A later object may have taken the place meanwhile, and its entry must stay.
    if (g_app == this)
        g_app = nullptr;
}

int CWinApp::Run() {
    for (;;) {
        const BOOL got = GetMessage(&m_msgCur, 0, 0, 0);
        // GetMessage gives 0 for WM_QUIT and a negative value for an error. Either one ends the
        // loop.
        if (got == 0 || got < 0)
            break;
        // A message taken here is finished: it is neither translated into characters nor
        // dispatched to its window.
        if (PreTranslateMessage(&m_msgCur))
            continue;
        TranslateMessage(&m_msgCur);
        DispatchMessage(&m_msgCur);
    }
    return ExitInstance();
}

// The test of the message matters when InitInstance failed: no loop ran, m_msgCur is still zeroed,
// and the result is 0.
int CWinApp::ExitInstance() { return m_msgCur.message == WM_QUIT ? static_cast<int>(m_msgCur.wParam) : 0; }

BOOL CWinApp::PreTranslateMessage(MSG* msg) {
    HWND hwnd = msg->hwnd;
    // A thread message has no window, so the loop is skipped and the answer is FALSE. Windows
    // without a permanent object are passed over, but the walk goes on to their parents.
    for (int i = 0; hwnd && i < kMaxParentChain; ++i, hwnd = ::GetParent(hwnd)) {
        if (CWnd* w = CWnd::FromHandlePermanent(hwnd); w && w->PreTranslateMessage(msg))
            return TRUE;
    }
    return FALSE;
}

void CWinApp::SetRegistryKey(const char* key, const char* profileName) {
    // Both names are needed. If either is missing nothing changes, and the profile stays where it
    // was.
    if (!key || !*key || !profileName || !*profileName)
        return;
    m_registryKey = key;
    m_pszRegistryKey = m_registryKey.c_str();
    m_profileName = profileName;
    m_pszProfileName = m_profileName.c_str();
}

UINT CWinApp::GetProfileInt(const char* section, const char* entry, int defaultValue) {
    // Whether a registry key was set decides where the profile lives; the four profile methods
    // branch on the same pointer.
    if (!m_pszRegistryKey)
        return GetPrivateProfileIntA(section, entry, defaultValue, m_pszProfileName);
    KeyCloser k{open_section(*this, section, Open::Read)};
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    // A missing section or entry, another type or another size all give the default. A negative
    // number comes back as its unsigned pattern: -1 is read as 4294967295.
    if (!k.key || RegQueryValueExA(k.key, entry, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return static_cast<UINT>(defaultValue);
    return value;
}

BOOL CWinApp::WriteProfileInt(const char* section, const char* entry, int value) {
    if (!m_pszRegistryKey)
        return WritePrivateProfileStringA(section, entry, std::to_string(value).c_str(), m_pszProfileName);
    KeyCloser k{open_section(*this, section, Open::Create)};
    const DWORD v = static_cast<DWORD>(value);
    return k.key && RegSetValueExA(k.key, entry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) == ERROR_SUCCESS;
}

std::string CWinApp::GetProfileString(const char* section, const char* entry, const char* defaultValue) {
    const std::string fallback = defaultValue ? defaultValue : "";
    std::vector<char> text(kMaxProfileText);
    if (!m_pszRegistryKey) {
        GetPrivateProfileStringA(section, entry, fallback.c_str(), text.data(), kMaxProfileText, m_pszProfileName);
        return text.data();
    }
    KeyCloser k{open_section(*this, section, Open::Read)};
    DWORD type = 0;
    // One byte less than the buffer, whose zero fill then ends the text even if the stored value
    // has no terminator. A value too long for this makes the query fail and gives the default, not
    // a cut text.
    DWORD size = kMaxProfileText - 1;
    if (!k.key || RegQueryValueExA(k.key, entry, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return fallback;
    // The stored size counts the terminator: "ab" is kept as 3 bytes, and strnlen brings it back
    // to 2.
    return std::string(text.data(), strnlen(text.data(), size));
}

BOOL CWinApp::WriteProfileString(const char* section, const char* entry, const char* value) {
    if (!m_pszRegistryKey)
        return WritePrivateProfileStringA(section, entry, value, m_pszProfileName);
    if (!entry) {
        // A section is a subkey, so it is deleted through the key of the profile above it. An
        // empty section name is refused.
        KeyCloser parent{open_section(*this, nullptr, Open::Write)};
        return parent.key && section && *section && RegDeleteKeyA(parent.key, section) == ERROR_SUCCESS;
    }
    // Deleting an entry must not create the section it is missing from, so only a real value opens
    // with Create.
    KeyCloser k{open_section(*this, section, value ? Open::Create : Open::Write)};
    if (!k.key)
        return FALSE;
    if (!value)
        return RegDeleteValueA(k.key, entry) == ERROR_SUCCESS;
    return RegSetValueExA(k.key, entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                          static_cast<DWORD>(strlen(value) + 1)) == ERROR_SUCCESS;
}

void CWinApp::BeginWaitCursor() {
    // Only the step from 0 to 1 saves the cursor. A nested call would otherwise save the wait
    // cursor itself and bring that back at the end.
    if (m_nWaitCursor++ == 0)
        m_restoreCursor = SetCursor(LoadCursor(nullptr, IDC_WAIT));
}

void CWinApp::EndWaitCursor() {
    // An end without a beginning is ignored, so the count cannot fall below 0.
    if (m_nWaitCursor == 0)
        return;
    if (--m_nWaitCursor == 0)
        SetCursor(m_restoreCursor ? m_restoreCursor : LoadCursor(nullptr, IDC_ARROW));
}

// The application is remembered, so that the destructor ends the wait on the object it began on.
CWaitCursor::CWaitCursor() : m_app(AfxGetApp()) {
    if (m_app)
        m_app->BeginWaitCursor();
}

CWaitCursor::~CWaitCursor() {
    if (m_app)
        m_app->EndWaitCursor();
}

CWinApp* AfxGetApp() { return g_app; }
HINSTANCE AfxGetInstanceHandle() { return g_app ? g_app->m_hInstance : nullptr; }
HINSTANCE AfxGetResourceHandle() { return AfxGetInstanceHandle(); }
CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }

int AfxWinMain(HINSTANCE instance, const char* commandLine, int cmdShow) {
    CWinApp* app = AfxGetApp();
    if (!app)
        return -1;
    // InitInstance may read these fields, so they are filled in first. The command line is copied
    // before m_lpCmdLine is pointed at the copy.
    app->m_hInstance = instance;
    app->m_commandLine = commandLine ? commandLine : "";
    app->m_lpCmdLine = app->m_commandLine.c_str();
    app->m_nCmdShow = cmdShow;
    app->m_nThreadID = qvr::kernel::current_thread_id();
    // Lives until this function returns, so it also covers modal dialogs opened from InitInstance
    // and ExitInstance.
    qvr::framework::PreTranslateScope filter;
    if (!app->InitInstance())
        return app->ExitInstance();
    return app->Run();
}

int AfxMessageBox(const char* text, UINT type, UINT) {
    CWinApp* app = AfxGetApp();
    CWnd* main = AfxGetMainWnd();
    return ::MessageBox(main ? main->m_hWnd : 0, text ? text : "", app ? app->m_pszAppName : "", type);
}

int AfxMessageBox(UINT stringId, UINT type, UINT helpId) {
    return AfxMessageBox(AfxLoadString(stringId).c_str(), type, helpId);
}

int AfxLoadString(UINT id, char* buffer, UINT size) {
    if (!buffer || size == 0)
        return 0;
    // Leaves an empty text in the buffer when the string cannot be loaded.
    buffer[0] = 0;
    return LoadStringA(AfxGetResourceHandle(), id, buffer, static_cast<int>(size));
}

std::string AfxLoadString(UINT id) {
    const auto text = qvr::modules::find_string(AfxGetResourceHandle(), id);
    return text ? std::string(*text) : std::string{};
}

// The arguments must match the placeholders in the resource text, which the compiler cannot check.
int AfxFormatResource(char* buffer, size_t size, UINT id, ...) {
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    const std::string format = AfxLoadString(id);
    if (format.empty())
        return 0;
    va_list args;
    va_start(args, id);
    int n = std::vsnprintf(buffer, size, format.c_str(), args);
    va_end(args);
    if (n < 0) {
        buffer[0] = 0;
        return 0;
    }
    // vsnprintf returns the length the whole text would have. With a buffer of 8 and a text of 10
    // characters, 7 are written and 7 is returned.
    return static_cast<size_t>(n) >= size ? static_cast<int>(size - 1) : n;
}

namespace qvr::framework {

PreTranslateScope::PreTranslateScope()
    : m_scope([](MSG& msg) {
          // Looked up anew for each message, so without an application object the messages simply
          // pass unfiltered.
          CWinApp* app = AfxGetApp();
          return app && app->PreTranslateMessage(&msg);
      }) {}

} // namespace qvr::framework
