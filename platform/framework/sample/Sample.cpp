// The framework sample's classes.

#include "platform/framework/sample/Sample.h"

namespace qvr::framework::sample {

// Runs in both directions: members to controls when the dialog opens, controls to members on OK.
// The range check has to follow the DDX_Text for the same field, since it judges the value just
// exchanged.
void SettingsDlg::DoDataExchange(CDataExchange* dx) {
    DDX_Text(dx, IDC_STEP, m_settings.step);
    DDV_MinMaxInt(dx, m_settings.step, 1, 20);
    DDX_Check(dx, IDC_LOUD, m_settings.loud);
    DDX_Radio(dx, IDC_SLOW, m_settings.speed);
}

BEGIN_MESSAGE_MAP(CounterPage, CPropertyPage)
    ON_WM_TIMER()
    ON_WM_DESTROY()
    ON_BN_CLICKED(IDC_SETTINGS, &CounterPage::OnSettings)
END_MESSAGE_MAP()

BOOL CounterPage::OnInitDialog() {
    // The base call runs DoDataExchange, which ties m_progress to its control, so it must come
    // before SetRange.
    CPropertyPage::OnInitDialog();
    m_progress.SetRange(0, 100);
    // Speed 1 ticks every 100 ms, speed 0 every 400 ms. OnSettings must use the same pair.
    SetTimer(kTickTimer, m_settings.speed ? 100 : 400);
    ShowSummary();
    return TRUE;
}

void CounterPage::DoDataExchange(CDataExchange* dx) { DDX_Control(dx, IDC_PROGRESS, m_progress); }

void CounterPage::ShowSummary() {
    char text[64];
    AfxFormatResource(text, sizeof text, IDS_SUMMARY, m_settings.step, m_settings.speed ? "fast" : "slow");
    SetDlgItemText(m_hWnd, IDC_SUMMARY, text);
}

void CounterPage::OnTimer(UINT id) {
    if (id != kTickTimer)
        return;
    // The modulus is 101 so that 100 can still be shown before the bar wraps: at 100 with step 5,
    // 105 % 101 gives 4.
    m_progress.SetPos((m_progress.GetPos() + m_settings.step) % 101);
}

void CounterPage::OnSettings() {
    SettingsDlg dlg(m_settings, this);
    // Only OK goes further. By then the dialog has written through its reference, so m_settings
    // already holds the new values.
    if (dlg.DoModal() != IDOK)
        return;
    SetTimer(kTickTimer, m_settings.speed ? 100 : 400);  // restarts it
    ShowSummary();
    if (m_settings.loud)
        MessageBeep(MB_OK);
}

void CounterPage::OnDestroy() {
    // Done here because the window, and with it the timer's owner, still exists during WM_DESTROY.
    KillTimer(kTickTimer);
    // The sheet is the main window: its pages go with it.
    PostQuitMessage(0);
}

BEGIN_MESSAGE_MAP(AboutPage, CPropertyPage)
    ON_BN_CLICKED(IDC_HELLO, &AboutPage::OnHello)
END_MESSAGE_MAP()

void AboutPage::OnHello() { AfxMessageBox(IDS_HELLO, MB_OK | MB_ICONINFORMATION); }

BOOL SampleApp::InitInstance() {
    // Must precede the profile reads below, as it decides which key they use.
    SetRegistryKey("QVR Samples", "Framework Sample");
    // The member's own default is passed as the fallback, so a first run keeps step 5.
    settings.step = static_cast<int>(GetProfileInt("Settings", "Step", settings.step));
    // Any stored nonzero value becomes 1, because speed is also the index of a radio button and
    // only 0 and 1 have a meaning here.
    settings.speed = static_cast<int>(GetProfileInt("Settings", "Speed", settings.speed)) ? 1 : 0;
    sheet.AddPage(&counter);
    sheet.AddPage(&about);
    if (!sheet.Create())
        return FALSE;
    m_pMainWnd = &sheet;
    return TRUE;
}

int SampleApp::ExitInstance() {
    WriteProfileInt("Settings", "Step", settings.step);
    WriteProfileInt("Settings", "Speed", settings.speed);
    return CWinApp::ExitInstance();
}

} // namespace qvr::framework::sample
