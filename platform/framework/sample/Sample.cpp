// The framework sample's classes.

#include "platform/framework/sample/Sample.h"

namespace qvr::framework::sample {

// Each stored entry is checked on its own, so one bad value costs only that entry and the others
// still load.
Settings load_settings(CWinApp& app) {
    const Settings defaults;
    Settings s;
    const auto in_range = [&](const char* entry, int fallback, int min, int max) {
        const int v = static_cast<int>(app.GetProfileInt("Settings", entry, fallback));
        // A value outside the range gives the fallback and is not clamped: a stored "Loud" of 2
        // gives the default, not 1.
        return v >= min && v <= max ? v : fallback;
    };
    s.step = in_range("Step", defaults.step, Settings::kMinStep, Settings::kMaxStep);
    s.loud = in_range("Loud", defaults.loud, 0, 1);
    s.speed = in_range("Speed", defaults.speed, 0, 1);
    s.label = app.GetProfileString("Settings", "Label", defaults.label.c_str());
    // A label that is too long is dropped whole, not cut; one of exactly kMaxLabel characters
    // stays.
    if (s.label.size() > static_cast<size_t>(Settings::kMaxLabel))
        s.label = defaults.label;
    return s;
}

void save_settings(CWinApp& app, const Settings& s) {
    app.WriteProfileInt("Settings", "Step", s.step);
    app.WriteProfileInt("Settings", "Loud", s.loud);
    app.WriteProfileInt("Settings", "Speed", s.speed);
    app.WriteProfileString("Settings", "Label", s.label.c_str());
}

// Each DDV check reads the member, so it has to follow the DDX call that fills that member from
// its control.
void SettingsDlg::DoDataExchange(CDataExchange* dx) {
    DDX_Text(dx, IDC_STEP, m_settings.step);
    DDV_MinMaxInt(dx, m_settings.step, Settings::kMinStep, Settings::kMaxStep);
    DDX_Text(dx, IDC_LABEL, m_settings.label);
    DDV_MaxChars(dx, m_settings.label, Settings::kMaxLabel);
    DDX_Check(dx, IDC_LOUD, m_settings.loud);
    // The value is the index of the chosen button in the group starting at IDC_SLOW: 0 is slow,
    // and ShowSummary and StartTicking take nonzero as fast.
    DDX_Radio(dx, IDC_SLOW, m_settings.speed);
}

BEGIN_MESSAGE_MAP(CounterPage, CPropertyPage)
    ON_WM_TIMER()
    ON_WM_DESTROY()
    ON_BN_CLICKED(IDC_SETTINGS, &CounterPage::OnSettings)
END_MESSAGE_MAP()

BOOL CounterPage::OnInitDialog() {
    // The base call runs DoDataExchange, which ties m_progress to its control; SetRange before it
    // would have no window to reach.
    CPropertyPage::OnInitDialog();
    m_progress.SetRange(0, 100);
    StartTicking();
    ShowSummary();
    return TRUE;
}

void CounterPage::DoDataExchange(CDataExchange* dx) { DDX_Control(dx, IDC_PROGRESS, m_progress); }

void CounterPage::ShowSummary() {
    const std::string speed = AfxLoadString(m_settings.speed ? IDS_FAST : IDS_SLOW);
    char text[128];
    AfxFormatResource(text, sizeof text, IDS_SUMMARY, m_settings.label.c_str(), m_settings.step,
                      speed.c_str());
    SetDlgItemText(m_hWnd, IDC_SUMMARY, text);
}

// Setting a timer id that is already running replaces that timer, so OnSettings can call this
// again to change speed without KillTimer.
void CounterPage::StartTicking() { SetTimer(kTickTimer, m_settings.speed ? kFastTickMs : kSlowTickMs); }

void CounterPage::OnTimer(UINT id) {
    if (id != kTickTimer)
        return;
    // The modulus is 101 so that 100, the full bar, can be shown: 90 with step 10 gives 100, while
    // 95 gives 105 and wraps to 4.
    m_progress.SetPos((m_progress.GetPos() + m_settings.step) % 101);
}

void CounterPage::OnSettings() {
    SettingsDlg dlg(m_settings, this);
    if (dlg.DoModal() != IDOK)
        return;
    m_settings = dlg.settings();
    StartTicking();
    ShowSummary();
    if (m_settings.loud)
        MessageBeep(MB_OK);
}

void CounterPage::OnDestroy() {
    KillTimer(kTickTimer);
    // The sheet is the main window: its pages go with it.
    PostQuitMessage(0);
}

BEGIN_MESSAGE_MAP(AboutPage, CPropertyPage)
    ON_BN_CLICKED(IDC_HELLO, &AboutPage::OnHello)
END_MESSAGE_MAP()

void AboutPage::OnHello() { AfxMessageBox(IDS_HELLO, MB_OK | MB_ICONINFORMATION); }

BOOL SampleApp::InitInstance() {
    // The profile calls in load_settings depend on this key, so it is set first.
    SetRegistryKey("QVR Samples", "Framework Sample");
    settings = load_settings(*this);
    sheet.AddPage(&counter);
    sheet.AddPage(&about);
    if (!sheet.Create())
        return FALSE;
    m_pMainWnd = &sheet;
    return TRUE;
}

int SampleApp::ExitInstance() {
    // Accepted changes are stored only here, at exit; OnSettings itself writes nothing to the
    // profile.
    save_settings(*this, settings);
    return CWinApp::ExitInstance();
}

} // namespace qvr::framework::sample
