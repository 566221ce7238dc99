#pragma once
// The framework's sample: an application whose main window is a property
// sheet of two pages (one with a picture), a modal settings dialog with data
// exchange that edits a copy, a timer and a message box, all from Sample.rc
// with the ids of SampleIds.h.

#include "platform/framework/sample/SampleIds.h"

#include "platform/framework/App.h"
#include "platform/framework/Sheet.h"
#include "platform/framework/Wrappers.h"

#include <string>

namespace qvr::framework::sample {

constexpr UINT kTickTimer = 1;
constexpr UINT kSlowTickMs = 400;
constexpr UINT kFastTickMs = 100;

struct Settings {
    static constexpr int kMinStep = 1;
    static constexpr int kMaxStep = 20;
    static constexpr int kMaxLabel = 16;
    int step = 5;
    int loud = 0;
    int speed = 0;  // 0 slow, 1 fast
    std::string label = "Sample";
};

// The settings kept in the application's profile; an entry that is missing
// or out of its range reads as the default.
Settings load_settings(CWinApp& app);
void save_settings(CWinApp& app, const Settings& settings);

// Edits a copy of the settings; the caller takes settings() when DoModal
// answers IDOK.
class SettingsDlg : public CDialog {
public:
    explicit SettingsDlg(const Settings& settings, CWnd* parent = nullptr)
        : CDialog(IDD_SETTINGS, parent), m_settings(settings) {}
    const Settings& settings() const { return m_settings; }

protected:
    void DoDataExchange(CDataExchange* dx) override;

private:
    Settings m_settings;
};

class CounterPage : public CPropertyPage {
public:
    explicit CounterPage(Settings& settings) : CPropertyPage(IDD_COUNTER), m_settings(settings) {}
    void ShowSummary();

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    // (Re)starts the timer at the speed of the settings.
    void StartTicking();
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
