#pragma once
// The application object of the framework and the services around it: the
// profile, message boxes, string resources and the wait cursor.
//
// A program has one CWinApp object, made before AfxWinMain runs. AfxWinMain
// calls InitInstance (FALSE ends the program through ExitInstance), then
// Run, the message loop until WM_QUIT, whose result is ExitInstance's (by
// default the quit code). Every message a loop of the thread takes (the main
// loop, modal dialogs, property sheets) goes through PreTranslateMessage
// first, thread messages without a window included.

#include "platform/framework/Wnd.h"

#include <string>

class CWinApp {
public:
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance() { return TRUE; }
    virtual int Run();
    virtual int ExitInstance();
    // TRUE when handled; the default asks the target window, then its parents.
    virtual BOOL PreTranslateMessage(MSG* msg);
    // ID_HELP that no window took.
    virtual void OnHelp() {}

    // The profile: with a registry key, HKEY_CURRENT_USER\Software\<key>\<profile>\<section>
    // holds the entries (texts as REG_SZ, numbers as REG_DWORD); without one,
    // the profile's ini file (<application>.INI).
    void SetRegistryKey(const char* key, const char* profileName);
    UINT GetProfileInt(const char* section, const char* entry, int defaultValue);
    BOOL WriteProfileInt(const char* section, const char* entry, int value);
    std::string GetProfileString(const char* section, const char* entry, const char* defaultValue = "");
    // A null value deletes the entry, a null entry the whole section.
    BOOL WriteProfileString(const char* section, const char* entry, const char* value);

    // The wait cursor shows while the count is above 0.
    void BeginWaitCursor();
    void EndWaitCursor();
    int WaitCursorCount() const { return m_nWaitCursor; }

    const char* m_pszAppName = "";
    const char* m_pszRegistryKey = nullptr;
    const char* m_pszProfileName = "";
    const char* m_lpCmdLine = "";
    HINSTANCE m_hInstance = nullptr;
    int m_nCmdShow = SW_SHOWNORMAL;
    CWnd* m_pMainWnd = nullptr;
    DWORD m_nThreadID = 0;

protected:
    // The last message the main loop took (WM_QUIT's wParam is the exit code).
    MSG m_msgCur{};

private:
    friend int AfxWinMain(HINSTANCE, const char*, int);
    std::string m_appName;
    std::string m_registryKey;
    std::string m_profileName;
    std::string m_commandLine;
    int m_nWaitCursor = 0;
    HCURSOR m_restoreCursor = nullptr;
};

// The application's wait cursor while the object lives (paired Begin and
// EndWaitCursor, on every path out of a scope).
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

private:
    CWinApp* m_app;
};

// The program's application object; null when there is none.
CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
CWnd* AfxGetMainWnd();

// Runs the application object; the program's exit code.
int AfxWinMain(HINSTANCE instance, const char* commandLine, int cmdShow);

// A box owned by the main window with the application's name as caption.
int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT stringId, UINT type = MB_OK, UINT helpId = 0);

// String resource `id` of the program into the buffer, cut to size - 1 and
// terminated; the count copied, 0 when there is none.
int AfxLoadString(UINT id, char* buffer, UINT size);
std::string AfxLoadString(UINT id);
// String resource `id` as a printf format, filled in and cut to the buffer;
// the count written (0 when there is no such string).
int AfxFormatResource(char* buffer, size_t size, UINT id, ...);

namespace qvr::framework {
// While it lives, the thread's modal loops hand every message they take to
// the application's PreTranslateMessage.
class PreTranslateScope {
public:
    PreTranslateScope();

private:
    qvr::controls::ModalFilterScope m_scope;
};
} // namespace qvr::framework
