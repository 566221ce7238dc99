// The "Printer Activity" page.

#include "toolbox/PropStatus.h"

#include "toolbox/ToolboxResource.h"

#include "platform/framework/App.h"
#include "platform/gdi/Gdi.h"

#include <string>

BEGIN_MESSAGE_MAP(CPropStatus, CPageInterface)
    ON_BN_CLICKED(IDC_START_NEXT_PAGE, &CPropStatus::OnStartNextPage)
    ON_BN_CLICKED(IDC_EJECT_PAGE, &CPropStatus::OnEjectPage)
    ON_BN_CLICKED(IDC_CANCEL_JOB, &CPropStatus::OnCancelJob)
    ON_WM_CTLCOLOR()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CPropStatus::CPropStatus() : CPageInterface(IDD_PROP_STATUS) {}

// The picture controls are subclassed by DDX_Control, the others only attached. The exchange can
// run again for the same window, so the loop skips a control that already has its handle.
void CPropStatus::DoDataExchange(CDataExchange* dx) {
    DDX_Control(dx, IDC_LOGO_STATUS, m_logo);
    DDX_Control(dx, IDC_STATUS_PICTURE, m_picture);
    DDX_Control(dx, IDC_STATUS_PREVIEW, m_preview);
    // The buttons and the texts are tied without subclassing: they paint as
    // their classes do.
    for (auto [id, control] : {std::pair<int, CWnd*>{IDC_CANCEL_JOB, &m_cancelJob}, {IDC_STATUS_NOTE, &m_note},
                               {IDC_STATUS_TIP, &m_tip}, {IDC_STATUS_TEXT, &m_text}, {IDC_STATUS_TITLE, &m_title}})
        if (!control->m_hWnd)
            control->Attach(dx->PrepareCtrl(id));
}

BOOL CPropStatus::OnInitDialog() {
    CPageInterface::OnInitDialog();
    ShowLogoAndHeadings(m_logo, {IDC_STATUS_TITLE});
    m_picture.SetBorder(0);
    // Fills the group box only if the toolbox is already set; otherwise the call returns 0 and the
    // caption stays as the template has it.
    RefreshPrinterCaption();
    // The strings are joined with nothing between them, so spacing and line ends have to come from
    // the resources themselves.
    std::string hints;
    for (UINT id = IDS_HINTS_FIRST; id <= IDS_HINTS_LAST; ++id)
        hints += AfxLoadString(id);
    ::SetDlgItemText(m_hWnd, IDC_STATUS_HINTS, hints.c_str());
    return TRUE;
}

// Undoes the plain attachments made in DoDataExchange, before the base class handles the
// destruction. Detaching clears the handles, so a page created again attaches to its new controls
// instead of keeping dead ones.
void CPropStatus::OnDestroy() {
    for (CWnd* control : {static_cast<CWnd*>(&m_cancelJob), static_cast<CWnd*>(&m_note), static_cast<CWnd*>(&m_tip),
                          static_cast<CWnd*>(&m_text), static_cast<CWnd*>(&m_title)})
        control->Detach();
    CPageInterface::OnDestroy();
}

int CPropStatus::RefreshPrinterCaption() {
    const HWND group = m_hWnd ? ::GetDlgItem(m_hWnd, IDC_PRINTER_GROUP) : 0;
    // A missing toolbox also gives 0, not just a missing window or group box.
    if (!group || !m_pToolbox)
        return 0;
    const char* caption = m_pToolbox->GetCaption(0);
    ::SetWindowText(group, caption ? caption : "");
    return 1;
}

// The base class is asked first, and if it refuses, the controller never hears of the activation.
BOOL CPropStatus::OnSetActive() {
    if (!CPageInterface::OnSetActive())
        return FALSE;
    // Without a controller there is nobody to refuse.
    return !m_pToolbox || m_pToolbox->OnPageActivated(kStatusPage) ? TRUE : FALSE;
}

HBRUSH CPropStatus::OnCtlColor(HDC dc, CWnd* control, UINT kind) {
    if (kind == CTLCOLOR_STATIC && control) {
        const int id = control->GetDlgCtrlID();
        // A stock brush belongs to the system, so nobody has to delete it and it can be returned
        // on each paint.
        if (id == IDC_STATUS_TITLE || id == IDC_STATUS_TEXT || id == IDC_STATUS_FRAME)
            return static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    }
    return CPageInterface::OnCtlColor(dc, control, kind);
}

void CPropStatus::OnStartNextPage() {
    if (m_pToolbox)
        m_pToolbox->OnStatusPageButton(0);
}

void CPropStatus::OnEjectPage() {
    // The argument is the button number the controller expects: 2 here, 0 for starting the next
    // page.
    if (m_pToolbox)
        m_pToolbox->OnStatusPageButton(2);
}

void CPropStatus::OnCancelJob() {
    if (m_pToolbox)
        m_pToolbox->OnAlertButton(3);
}
