#pragma once
// The toolbox's modeless alert (template 135): one printer condition as a
// picture, a title in the group box's caption, a text and up to three
// buttons (Show Me, Cancel Job and the condition's own). The controller
// fills and shows it; the buttons and the close box go back through
// CToolboxInterface::OnAlertButton (1 the right button, 2 Show Me, 3 Cancel
// Job, 0 closed).
//
// Ownership: made with new; once it has a window, DestroyWindow ends it and
// the object deletes itself when its last handler has returned, so the
// controller may destroy it from inside OnAlertButton(0), which the alert's
// own WM_CLOSE handler calls. Only an alert whose Create failed is deleted
// by its maker.

#include "toolbox/PictureCtrl.h"
#include "toolbox/ToolboxInterface.h"

#include "platform/framework/Dialog.h"
#include "platform/framework/Wrappers.h"

class CAlertDlg : public CDialog {
public:
    CAlertDlg(CToolboxInterface* toolbox, CWnd* parent);
    ~CAlertDlg() override;

    BOOL Create(CWnd* parent);
    // Makes the picture's client area 112 × 112 pixels, the dialog, the
    // group box, the text and the buttons following it (the dialog's
    // initialisation does it once).
    void FitPicture();

    CStatic m_text;          // 1028: the condition's text
    CPictureCtrl m_picture;  // 1027
    HWND m_hGroupBox = 0;    // 1026: its caption is the condition's title

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void PostNcDestroy() override { delete this; }

    void OnClose();
    void OnDestroy();
    void OnShowWindow(BOOL show, UINT status);
    void OnRightButton() { m_pToolbox->OnAlertButton(1); }
    void OnShowMe() { m_pToolbox->OnAlertButton(2); }
    void OnCancelJob() { m_pToolbox->OnAlertButton(3); }
    DECLARE_MESSAGE_MAP()

private:
    CToolboxInterface* m_pToolbox;
    CFont m_boldFont;  // the group box's bold font, while the control lives
};

namespace qvr::toolbox {
// The dialogs' caption: the template's title, a format, filled with the
// port caption ("LPT1"), at most 99 characters.
void SetPortTitle(CWnd& dialog, CToolboxInterface& toolbox);
} // namespace qvr::toolbox
