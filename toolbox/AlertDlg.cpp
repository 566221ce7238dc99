// The toolbox's alert dialog.

#include "toolbox/AlertDlg.h"

#include "toolbox/BoldFont.h"
#include "toolbox/ChildRect.h"
#include "toolbox/ToolboxResource.h"

#include "platform/user/MessageNumbers.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr int kPictureSide = 112;

// Moves the child `dx`, `dy` and grows it `dw`, `dh`.
void shift_child(HWND child, int dx, int dy, int dw, int dh) {
    // A control the dialog lacks is skipped, so callers can pass a GetDlgItem result unchecked.
    if (!child)
        return;
    const RECT r = qvr::toolbox::ChildRect(child);
    MoveWindow(child, r.left + dx, r.top + dy, r.right - r.left + dw, r.bottom - r.top + dh, TRUE);
}

} // namespace

namespace qvr::toolbox {

void SetPortTitle(CWnd& dialog, CToolboxInterface& toolbox) {
    // The title is itself the printf format and only the port is passed, so it may hold one %s and
    // no other conversion. The filled title replaces it, so this runs once per window.
    const std::string format = dialog.GetWindowText();
    const char* port = toolbox.GetCaption(1);
    char title[100];
    std::snprintf(title, sizeof title, format.c_str(), port ? port : "");
    dialog.SetWindowText(title);
}

} // namespace qvr::toolbox

BEGIN_MESSAGE_MAP(CAlertDlg, CDialog)
    ON_BN_CLICKED(IDC_ALERT_RIGHT, &CAlertDlg::OnRightButton)
    ON_BN_CLICKED(IDC_ALERT_SHOWME, &CAlertDlg::OnShowMe)
    ON_BN_CLICKED(IDC_ALERT_CANCELJOB, &CAlertDlg::OnCancelJob)
    ON_WM_CLOSE()
    ON_WM_DESTROY()
    ON_WM_SHOWWINDOW()
END_MESSAGE_MAP()

CAlertDlg::CAlertDlg(CToolboxInterface* toolbox, CWnd* parent) : CDialog(IDD_ALERT, parent), m_pToolbox(toolbox) {}

CAlertDlg::~CAlertDlg() = default;

BOOL CAlertDlg::Create(CWnd* parent) { return CDialog::Create(IDD_ALERT, parent); }

void CAlertDlg::DoDataExchange(CDataExchange* dx) {
    DDX_Control(dx, IDC_ALERT_PICTURE, m_picture);
    // The text is tied without subclassing: the static paints its text as
    // its class does.
    if (!m_text.m_hWnd)
        m_text.Attach(dx->PrepareCtrl(IDC_ALERT_TEXT));
}

BOOL CAlertDlg::OnInitDialog() {
    // The base class runs DoDataExchange, which gives m_picture and m_text the windows FitPicture
    // needs.
    CDialog::OnInitDialog();
    FitPicture();
    m_picture.SetBorder(0);
    m_hGroupBox = ::GetDlgItem(m_hWnd, IDC_ALERT_GROUP);
    qvr::toolbox::MakeFontBold(m_hGroupBox, m_boldFont);
    qvr::toolbox::SetPortTitle(*this, *m_pToolbox);
    return TRUE;
}

void CAlertDlg::FitPicture() {
    RECT client;
    ::GetClientRect(m_picture.m_hWnd, &client);
    // Measured on the client area but added to outer sizes, so borders keep their width. A 100 ×
    // 90 client area gives dw 12 and dh 22.
    const int dw = kPictureSide - (client.right - client.left);
    const int dh = kPictureSide - (client.bottom - client.top);
    if (dw <= 0 && dh <= 0)
        return;
    RECT frame;
    GetWindowRect(m_hWnd, &frame);
    MoveWindow(m_hWnd, frame.left, frame.top, frame.right - frame.left + dw, frame.bottom - frame.top, TRUE);
    // OnInitDialog calls this before it sets m_hGroupBox, hence the lookup.
    shift_child(m_hGroupBox ? m_hGroupBox : ::GetDlgItem(m_hWnd, IDC_ALERT_GROUP), 0, 0, dw, 0);
    shift_child(m_text.m_hWnd, dw, 0, 0, 0);
    // Half the added width keeps the buttons' place relative to the dialog's middle: with dw 12
    // each moves 6.
    for (const int button : {IDC_ALERT_SHOWME, IDC_ALERT_CANCELJOB, IDC_ALERT_RIGHT})
        shift_child(::GetDlgItem(m_hWnd, button), dw / 2, 0, 0, 0);
    shift_child(m_picture.m_hWnd, 0, 0, dw, dh);
}

void CAlertDlg::OnClose() {
    CDialog::OnClose();
    // Comes last because the controller may destroy the window during this call.
    m_pToolbox->OnAlertButton(0);
}

void CAlertDlg::OnDestroy() {
    // Undoes the Attach of DoDataExchange while the control still exists; child windows are
    // destroyed after the parent's WM_DESTROY.
    m_text.Detach();
    CDialog::OnDestroy();
}

void CAlertDlg::OnShowWindow(BOOL show, UINT status) {
    // The sheet minimised: the alert stays on screen.
    if (status == static_cast<UINT>(SW_PARENTCLOSING))
        return;
    CDialog::OnShowWindow(show, status);
}
