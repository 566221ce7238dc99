#pragma once
// The "Toolbox Options" dialog (template 129): the printer (the port list's
// items), whether the toolbox starts at log-on ("Always") or only when
// printing, sounds, and the paper-type reminder. It reads its starting
// values from the application through CToolboxInterface::GetOptions and
// always hands them back through SetOptions: 0 applies them after OK, 1
// only frees the port list. OK also records the printer's index and the
// activate choice in yorvui.ini, each only when it changed.
//
// Ownership: the port list is the application's; the dialog holds it from
// its initialisation to the end of DoModal and hands it back either way.

#include "toolbox/ToolboxInterface.h"
#include "toolbox/ToolboxOptions.h"

#include "platform/framework/Dialog.h"
#include "platform/framework/Wrappers.h"

class COptionsDlg : public CDialog {
public:
    COptionsDlg(CToolboxInterface* toolbox, CWnd* parent = nullptr);

    int DoModal() override;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;

private:
    CComboBox m_portBox;   // 1056, not sorted: its indexes are the list's
    int m_nActivate = -1;  // radio group 1005: 0 "Always", 1 "Only When Printing"
    int m_nSelection = -1;
    int m_bSounds = 0;
    int m_bReminder = 1;
    CToolboxInterface* m_pToolbox;
    ToolboxOptions m_options{};
    char* m_pPortList = nullptr;
};
