#pragma once
// The toolbox's modeless cartridge-changed dialog (template 254): for each
// changed cartridge, New or Same. OK with every shown cartridge answered
// and Cancel (Esc, the close box) both answer the printer through
// CToolboxInterface::AnswerCartridgeChanged and end the dialog: 1 the
// orange cartridge is new, plus 2 the purple one is new; Cancel answers 0.
// Show Me goes to OnAlertButton(2).
//
// The controller embeds it; Create may be called again once its window has
// gone.

#include "toolbox/PictureCtrl.h"
#include "toolbox/ToolboxInterface.h"

#include "platform/framework/Dialog.h"

class CCartridgeDlg : public CDialog {
public:
    // Which cartridges changed.
    enum Which { kOrange = 0, kPurple = 1, kBoth = 2 };

    explicit CCartridgeDlg(CWnd* parent = nullptr);

    BOOL Create(int which, CToolboxInterface* toolbox, CWnd* parent);

    CPictureCtrl m_purplePicture;  // 1128
    CPictureCtrl m_orangePicture;  // 1127
    int m_nOrangeAnswer = -1;      // radio group 1120: 0 New, 1 Same, -1 none
    int m_nPurpleAnswer = -1;      // radio group 1122

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;
    void OnCancel() override;
    void OnShowMe() { m_pToolbox->OnAlertButton(2); }
    DECLARE_MESSAGE_MAP()

private:
    CToolboxInterface* m_pToolbox = nullptr;
    int m_nWhich = kBoth;
};
