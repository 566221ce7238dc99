// The toolbox's cartridge-changed dialog.

#include "toolbox/CartridgeDlg.h"

#include "toolbox/AlertDlg.h"
#include "toolbox/ToolboxResource.h"

#include "platform/framework/App.h"

namespace {

// The picture shows the bitmap `name` in a black frame; what it showed goes.
void show_picture(CPictureCtrl& picture, const char* name) {
    picture.SetBorder(0);
    if (const HBITMAP replaced = picture.SetPicture(name))
        DeleteObject(replaced);
}

} // namespace

BEGIN_MESSAGE_MAP(CCartridgeDlg, CDialog)
    ON_BN_CLICKED(IDC_CARTRIDGE_SHOWME, &CCartridgeDlg::OnShowMe)
END_MESSAGE_MAP()

CCartridgeDlg::CCartridgeDlg(CWnd* parent) : CDialog(IDD_CARTRIDGE, parent) {}

BOOL CCartridgeDlg::Create(int which, CToolboxInterface* toolbox, CWnd* parent) {
    // These members are set before the window is made, since OnInitDialog runs inside
    // CDialog::Create and reads them.
    m_nWhich = which;
    m_pToolbox = toolbox;
    // With -1 no button starts out checked, so answers from an earlier showing don't return when
    // the dialog is created again.
    m_nOrangeAnswer = -1;
    m_nPurpleAnswer = -1;
    return CDialog::Create(IDD_CARTRIDGE, parent);
}

void CCartridgeDlg::DoDataExchange(CDataExchange* dx) {
    DDX_Control(dx, IDC_PURPLE_PICTURE, m_purplePicture);
    DDX_Control(dx, IDC_ORANGE_PICTURE, m_orangePicture);
    DDX_Radio(dx, IDC_ORANGE_NEW, m_nOrangeAnswer);
    DDX_Radio(dx, IDC_PURPLE_NEW, m_nPurpleAnswer);
}

BOOL CCartridgeDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    qvr::toolbox::SetPortTitle(*this, *m_pToolbox);
    const auto hide = [this](std::initializer_list<int> ids) {
        for (const int id : ids)
            ::ShowWindow(::GetDlgItem(m_hWnd, id), SW_HIDE);
    };
    // For kBoth neither branch applies and both groups stay visible.
    if (m_nWhich == kOrange)
        hide({IDC_PURPLE_GROUP, IDC_PURPLE_NEW, IDC_PURPLE_SAME, IDC_PURPLE_PICTURE});
    else if (m_nWhich == kPurple)
        hide({IDC_ORANGE_GROUP, IDC_ORANGE_NEW, IDC_ORANGE_SAME, IDC_ORANGE_PICTURE});
    if (m_nWhich != kPurple)
        show_picture(m_orangePicture, "IDB_PENMISO");
    if (m_nWhich != kOrange)
        show_picture(m_purplePicture, "IDB_PENMISP");
    return TRUE;
}

void CCartridgeDlg::OnOK() {
    // Brings the radio buttons' state into the two answer members tested below.
    if (!UpdateData(TRUE))
        return;
    // Only a group on screen can be missing an answer: for kOrange, purple_missing is false
    // whatever m_nPurpleAnswer holds.
    const bool orange_missing = m_nWhich != kPurple && m_nOrangeAnswer == -1;
    const bool purple_missing = m_nWhich != kOrange && m_nPurpleAnswer == -1;
    if (orange_missing || purple_missing) {
        const UINT text = m_nWhich == kBoth ? IDS_CHOOSE_FOR_EACH : IDS_CHOOSE_NEW_OR_SAME;
        MessageBox(AfxLoadString(text).c_str(), AfxLoadString(IDS_TOOLBOX_CAPTION).c_str(), MB_TASKMODAL);
        // The dialog stays open and the printer gets no answer yet.
        return;
    }
    // A hidden group counts as not New.
    const int answer = (m_nWhich != kPurple && m_nOrangeAnswer == 0 ? 1 : 0) +
                       (m_nWhich != kOrange && m_nPurpleAnswer == 0 ? 2 : 0);
    // With both shown, orange New and purple Same give 1 + 0 = 1; both New give 3.
    m_pToolbox->AnswerCartridgeChanged(answer);
    // The dialog is modeless, so it is destroyed here instead of through the base class's OnOK,
    // which ends a modal one.
    DestroyWindow();
}

void CCartridgeDlg::OnCancel() {
    // The same answer as Same for every cartridge, sent without reading the buttons.
    m_pToolbox->AnswerCartridgeChanged(0);
    DestroyWindow();
}
