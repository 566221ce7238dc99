// The "Toolbox Options" dialog.

#include "toolbox/OptionsDlg.h"

#include "toolbox/ToolboxResource.h"

#include <cstring>

// Carries the options through one modal run: the stored options are read first, the application's
// values then fill the members and controls, and after OK the edited members go to the stored
// options before SetOptions receives them.
COptionsDlg::COptionsDlg(CToolboxInterface* toolbox, CWnd* parent)
    : CDialog(IDD_OPTIONS, parent), m_pToolbox(toolbox) {}

void COptionsDlg::DoDataExchange(CDataExchange* dx) {
    DDX_Control(dx, IDC_OPTIONS_PORT, m_portBox);
    DDX_Radio(dx, IDC_OPTIONS_ALWAYS, m_nActivate);
    DDX_CBIndex(dx, IDC_OPTIONS_PORT, m_nSelection);
    DDX_Check(dx, IDC_OPTIONS_SOUNDS, m_bSounds);
    DDX_Check(dx, IDC_OPTIONS_REMINDER, m_bReminder);
}

BOOL COptionsDlg::OnInitDialog() {
    m_pPortList = nullptr;
    int selection = 0, sounds = 0, activateAlways = 0, mediaWindow = 1;
    const bool got = m_pToolbox->GetOptions(0, &m_pPortList, &selection, &sounds, &activateAlways, &mediaWindow) != 0;
    m_bReminder = mediaWindow;
    m_bSounds = sounds;
    m_nActivate = activateAlways ? 0 : 1;
    // The members are set before this call because the base initialisation runs the data exchange
    // that copies them into the controls. The port box is still empty then, so its selection waits
    // until the items are added.
    CDialog::OnInitDialog();
    if (got && m_pPortList && *m_pPortList) {
        // NUL-ended items, ended by an empty one.
        for (const char* item = m_pPortList; *item; item += std::strlen(item) + 1)
            m_portBox.AddString(item);
        m_portBox.SetCurSel(selection);
    }
    return TRUE;
}

int COptionsDlg::DoModal() {
    ReadToolboxOptions(&m_options);
    const int result = CDialog::DoModal();
    if (result == IDOK) {
        // The copy keeps the values as read, so that the writer can tell which ones changed.
        const ToolboxOptions stored = m_options;
        m_options.Activate = m_nActivate;
        m_options.PortIndex = m_nSelection;
        WriteToolboxOptions(m_options, &stored);
    }
    // Applied after OK, else only the port list freed.
    int activateAlways = m_nActivate == 0 ? 1 : 0;
    m_pToolbox->SetOptions(result == IDOK ? 0 : 1, &m_pPortList, &m_nSelection, &m_bSounds, &activateAlways,
                           &m_bReminder);
    return result;
}
