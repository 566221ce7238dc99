/*
 * Declares an application that owns a single Settings object and lends it by reference to the
 * counter page, which lends it on to the settings dialog. An accepted edit is therefore seen by
 * all of them with no copying back. InitInstance loads the step and speed from the profile before
 * the sheet is created, and ExitInstance stores them again. Once the page is up, its message map
 * drives the timer, the settings button and the end of the program.
 */
#pragma once
// The framework's sample: an application whose main window is a property
// sheet of two pages, a modal settings dialog with data exchange, a timer
// and a message box, all from Sample.rc.

#include "platform/framework/App.h"
#include "platform/framework/Sheet.h"
#include "platform/framework/Wrappers.h"

namespace qvr::framework::sample {

constexpr int IDD_COUNTER = 100;
constexpr int IDD_ABOUT = 101;
constexpr int IDD_SETTINGS = 102;
constexpr int IDC_PROGRESS = 1000;
constexpr int IDC_SETTINGS = 1001;
constexpr int IDC_HELLO = 1002;
constexpr int IDC_STEP = 1003;
constexpr int IDC_LOUD = 1004;
// DDX_Radio is given this button as the first of its group, so a speed of 0 means this one is
// checked.
constexpr int IDC_SLOW = 1005;
constexpr int IDC_SUMMARY = 1007;
constexpr UINT IDS_HELLO = 200;
constexpr UINT IDS_SUMMARY = 201;
constexpr UINT kTickTimer = 1;

struct Settings {
    int step = 5;
    int loud = 0;
    int speed = 0;  // 0 slow, 1 fast
};

class SettingsDlg : public CDialog {
public:
    explicit SettingsDlg(Settings& settings, CWnd* parent = nullptr) : CDialog(IDD_SETTINGS, parent), m_settings(settings) {}

protected:
    void DoDataExchange(CDataExchange* dx) override;

private:
    // A reference, not a copy: the Settings must outlive the dialog, and OK changes the caller's
    // object directly.
    Settings& m_settings;
};

class CounterPage : public CPropertyPage {
public:
    explicit CounterPage(Settings& settings) : CPropertyPage(IDD_COUNTER), m_settings(settings) {}
    void ShowSummary();

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnTimer(UINT id);
    void OnSettings();
    void OnDestroy();
    DECLARE_MESSAGE_MAP()

private:
    Settings& m_settings;
    // Has no window until DoDataExchange has run, so it can't be used before the base OnInitDialog
    // returns.
    CProgressCtrl m_progress;
};

class AboutPage : public CPropertyPage {
public:
    AboutPage() : CPropertyPage(IDD_ABOUT) {}

protected:
    void OnHello();
    DECLARE_MESSAGE_MAP()
};

class SampleApp : public CWinApp {
public:
    SampleApp() : CWinApp("Framework Sample") {}
    BOOL InitInstance() override;
    int ExitInstance() override;

    // Declared before counter, which binds a reference to it, so it is built first and destroyed
    // after the page. In the same way the sheet comes last and is destroyed before the pages added
    // to it.
    Settings settings;
    CounterPage counter{settings};
    AboutPage about;
    CPropertySheet sheet{"Framework Sample"};
};

} // namespace qvr::framework::sample
