// The maintenance procedures' dialogs.

#include "toolbox/MaintenanceDialogs.h"

#include "toolbox/AlertDlg.h"
#include "toolbox/BoldFont.h"
#include "toolbox/ToolboxResource.h"

#include "platform/framework/App.h"

#include <string>

namespace {

// A step's texts: 0 hides the control.
struct StepSetup {
    UINT title;
    const char* picture;
    UINT text1, text2, text3;  // 1066, 1065, 1067
    UINT ok, cancel;
};

// The rows stand in the order of StepKind, and CStepDlg::OnInitDialog reads row kind - 1, so
// kStepCleanResult (3) takes kSteps[2]. A new or moved row needs the same change in the enum.
constexpr StepSetup kSteps[] = {
    {IDS_PERFORMANCE_TITLE, "IDB_SELF_TEST", IDS_PERFORMANCE_ABOUT, IDS_PERFORMANCE_PAPER, 0, IDS_STEP_PRINT,
     IDS_STEP_CANCEL},
    {IDS_CLEAN_TITLE, "IDB_CLEAN_1", IDS_CLEAN_ABOUT, IDS_CLEAN_PAPER, IDS_CLEAN_AFTER, IDS_STEP_CLEAN,
     IDS_STEP_CANCEL},
    {IDS_CLEAN_TITLE, "IDB_CLEAN_2", IDS_CLEAN_PRINTING, IDS_CLEAN_JUDGE, IDS_CLEAN_ANOTHER_PAGE,
     IDS_STEP_SUPER_CLEAN, IDS_STEP_DONE},
    {IDS_CLEAN_TITLE, "IDB_CLEAN_2", IDS_SUPER_CLEAN_PRINTING, IDS_SUPER_CLEAN_JUDGE, 0, IDS_STEP_MORE_HELP,
     IDS_STEP_DONE},
    {IDS_ALIGN_TITLE, "IDB_ALIGN_1", IDS_ALIGN_ABOUT, IDS_ALIGN_PAPER, IDS_ALIGN_EXAMINE, IDS_STEP_ADJUST,
     IDS_STEP_CANCEL},
    {IDS_ALIGN_TITLE, "IDB_ALIGN_3", IDS_ALIGN_SECOND_PAGE, IDS_ALIGN_JUDGE, 0, IDS_ALIGN_TRY_AGAIN,
     IDS_STEP_DONE},
};

// Texts of more than 255 characters are loaded into a buffer this large.
constexpr UINT kLongText = 1024;

// The buffer is not initialised, so it is read only when the load reports a length above 0;
// otherwise the result is an empty string.
std::string long_string(UINT id) {
    char text[kLongText];
    return AfxLoadString(id, text, sizeof text) > 0 ? std::string(text) : std::string();
}

void set_text(HWND dialog, int id, UINT string_id) {
    ::SetDlgItemText(dialog, id, AfxLoadString(string_id).c_str());
}

// The picture shows the bitmap `name`; what it showed goes.
void show_picture(CPictureCtrl& picture, const char* name, BOOL withPalette) {
    // SetPicture hands back the bitmap it replaced, and this is where that GDI object is freed. A
    // null return, with nothing replaced, skips the deletion.
    if (const HBITMAP replaced = picture.SetPicture(name, withPalette))
        DeleteObject(replaced);
}

// Every dialog's logo: unscaled, without palette.
void show_logo(CPictureCtrl& logo) {
    logo.SetNoFit();
    show_picture(logo, "IDB_VHLOGO", FALSE);
}

// The palette pictures repaint, without erasing, to realise their palettes.
BOOL repaint_pictures(std::initializer_list<const CPictureCtrl*> pictures) {
    for (const CPictureCtrl* picture : pictures)
        ::InvalidateRect(picture->m_hWnd, nullptr, FALSE);
    return TRUE;
}

int message_box(UINT text, UINT type) {
    return ::MessageBox(0, AfxLoadString(text).c_str(), AfxLoadString(IDS_TOOLBOX_CAPTION).c_str(), type);
}

} // namespace

// CStepDlg

CStepDlg::CStepDlg(int kind, CWnd* parent) : CDialog(IDD_STEP, parent), m_nKind(kind) {}

void CStepDlg::DoDataExchange(CDataExchange* dx) {
    DDX_Control(dx, IDC_STEP_LOGO, m_logo);
    DDX_Control(dx, IDC_STEP_PICTURE, m_picture);
}

BOOL CStepDlg::OnInitDialog() {
    // The base class runs DoDataExchange, which ties m_logo and m_picture to their controls.
    // Before this call they have no window, so nothing may be drawn or moved through them earlier.
    CDialog::OnInitDialog();
    show_logo(m_logo);
    // A kind outside 1-6 has no row in kSteps. The dialog then opens with its logo but keeps the
    // template's own texts.
    if (m_nKind < kStepPerformancePage || m_nKind > kStepAlignResult)
        return TRUE;
    const StepSetup& step = kSteps[m_nKind - 1];
    SetWindowText(AfxLoadString(step.title).c_str());
    // The control gets its final size first, so that SetPicture already meets the client area the
    // picture will be shown in.
    fit_picture();
    show_picture(m_picture, step.picture, FALSE);
    const struct {
        int id;
        UINT text;
    } texts[] = {{IDC_STEP_TEXT1, step.text1}, {IDC_STEP_TEXT2, step.text2}, {IDC_STEP_TEXT3, step.text3}};
    // Each text control is either filled and shown or hidden. Kind 1 has 0 for text3, so
    // IDC_STEP_TEXT3 disappears there, while kind 2 uses all three.
    for (const auto& t : texts) {
        const HWND control = ::GetDlgItem(m_hWnd, t.id);
        if (t.text)
            set_text(m_hWnd, t.id, t.text);
        ::ShowWindow(control, t.text ? SW_SHOW : SW_HIDE);
    }
    set_text(m_hWnd, IDOK, step.ok);
    set_text(m_hWnd, IDCANCEL, step.cancel);
    return TRUE;
}

// Enlarges the picture control when its client area is too small, keeping its top left corner.
// MoveWindow takes the outer size, so the border is added back: with a client area of 100 x 150 in
// a window of 104 x 154, the border is 4 each way and the new window is 119 x 174, which leaves
// 115 x 170 inside.
void CStepDlg::fit_picture() {
    RECT client;
    ::GetClientRect(m_picture.m_hWnd, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    if (width >= 120 && height >= kPictureHeight)
        return;
    RECT frame;
    ::GetWindowRect(m_picture.m_hWnd, &frame);
    // GetWindowRect answers in screen coordinates, but a child window is moved in those of its
    // parent's client area.
    POINT corner{frame.left, frame.top};
    ::ScreenToClient(m_hWnd, &corner);
    // The frame around the client area keeps its size.
    const int frame_width = frame.right - frame.left - width;
    const int frame_height = frame.bottom - frame.top - height;
    ::MoveWindow(m_picture.m_hWnd, corner.x, corner.y, kPictureWidth + frame_width, kPictureHeight + frame_height,
                 TRUE);
}

// CAlignChoiceDlg

CAlignChoiceDlg::CAlignChoiceDlg(int* choice, CWnd* parent) : CDialog(IDD_ALIGN_CHOICE, parent), m_pChoice(choice) {}

int CAlignChoiceDlg::DoModal() {
    int result = IDCANCEL;
    for (;;) {
        // Reset for each round, because DDX_Radio shows -1 as no letter checked. A repeated dialog
        // therefore starts without a selection too.
        m_nChoice = -1;
        result = CDialog::DoModal();
        if (result != IDOK || m_nChoice != -1)
            break;
        // The dialog has already ended here, and the box has no owner window. MB_TASKMODAL is what
        // disables the thread's other top-level windows while it is up.
        message_box(IDS_ALIGN_CHOOSE_LETTER, MB_TASKMODAL);
    }
    // The loop lets -1 through only when the dialog ended without OK. The caller then gets 4, the
    // middle of 0-8, and has to look at the result to tell this from a chosen E.
    if (m_pChoice)
        *m_pChoice = m_nChoice == -1 ? kNoChoice : m_nChoice;
    return result;
}

void CAlignChoiceDlg::DoDataExchange(CDataExchange* dx) {
    DDX_Control(dx, IDC_ALIGN_LOGO, m_logo);
    // The value is the checked button's position in the group that starts at IDC_ALIGN_A, so the
    // third button gives 2 for C. The order of the buttons in the dialog template therefore
    // matters.
    DDX_Radio(dx, IDC_ALIGN_A, m_nChoice);
}

BOOL CAlignChoiceDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    show_logo(m_logo);
    SetWindowText(AfxLoadString(IDS_ALIGN_TITLE).c_str());
    ::SetDlgItemText(m_hWnd, IDC_STEP_TEXT1, long_string(IDS_ALIGN_PRINTING).c_str());
    for (int letter = 0; letter < 9; ++letter) {
        // The letters' ids form two runs, A-B and C-I: letter 1 is IDC_ALIGN_LETTER_A + 1, letter
        // 2 is IDC_ALIGN_LETTER_C and letter 8 is IDC_ALIGN_LETTER_C + 6.
        const int id = letter < 2 ? IDC_ALIGN_LETTER_A + letter : IDC_ALIGN_LETTER_C + letter - 2;
        qvr::toolbox::MakeFontBold(::GetDlgItem(m_hWnd, id), m_letterFonts[letter]);
    }
    set_text(m_hWnd, IDC_ALIGN_GROUP, IDS_ALIGN_CHOOSE);
    return TRUE;
}

// CColorBalanceDlg

BEGIN_MESSAGE_MAP(CColorBalanceDlg, CDialog)
    ON_BN_CLICKED(IDC_BALANCE_PRINT, &CColorBalanceDlg::OnPrintClicked)
    ON_BN_CLICKED(IDC_BALANCE_HELP, &CColorBalanceDlg::OnHelp)
    ON_WM_QUERYNEWPALETTE()
END_MESSAGE_MAP()

CColorBalanceDlg::CColorBalanceDlg(CToolboxInterface* toolbox, int* printFlag, CWnd* parent)
    : CDialog(IDD_COLOR_BALANCE, parent), m_pToolbox(toolbox), m_pPrintFlag(printFlag) {}

// Each run starts with printing switched on. The caller's flag is touched only on OK, so after a
// cancel it still holds what the caller put there.
int CColorBalanceDlg::DoModal() {
    m_nPrint = 1;
    const int result = CDialog::DoModal();
    if (result == IDOK && m_pPrintFlag)
        *m_pPrintFlag = m_nPrint == 1 ? 1 : 0;
    return result;
}

void CColorBalanceDlg::DoDataExchange(CDataExchange* dx) {
    DDX_Control(dx, IDC_BALANCE_LOGO, m_logo);
    DDX_Control(dx, IDC_BALANCE_RED, m_red);
    DDX_Control(dx, IDC_BALANCE_NEUTRAL, m_neutral);
    DDX_Control(dx, IDC_BALANCE_BLUE, m_blue);
    DDX_Check(dx, IDC_BALANCE_PRINT, m_nPrint);
}

BOOL CColorBalanceDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    show_logo(m_logo);
    show_picture(m_red, "IDB_RED_HUECAL", TRUE);
    show_picture(m_neutral, "IDB_NEUTRAL_HUECAL", TRUE);
    show_picture(m_blue, "IDB_BLUE_HUECAL", TRUE);
    SetWindowText(AfxLoadString(IDS_BALANCE_TITLE).c_str());
    set_text(m_hWnd, IDC_STEP_TEXT1, IDS_BALANCE_ABOUT);
    set_text(m_hWnd, IDC_STEP_TEXT2, IDS_BALANCE_NOTE);
    set_text(m_hWnd, IDC_STEP_TEXT3, IDS_BALANCE_PAPER);
    set_text(m_hWnd, IDC_BALANCE_START, IDS_BALANCE_START);
    ::CheckDlgButton(m_hWnd, IDC_BALANCE_PRINT, BST_CHECKED);
    return TRUE;
}

// The box already has its new state when the click arrives, so unchecked means that the user has
// just cleared it. Cancelling the question checks it again; CheckDlgButton sends no click, so this
// handler is not entered a second time.
void CColorBalanceDlg::OnPrintClicked() {
    if (::IsDlgButtonChecked(m_hWnd, IDC_BALANCE_PRINT) == BST_CHECKED)
        return;
    if (message_box(IDS_BALANCE_NO_PAGE, MB_OKCANCEL) == IDCANCEL)
        ::CheckDlgButton(m_hWnd, IDC_BALANCE_PRINT, BST_CHECKED);
}

void CColorBalanceDlg::OnHelp() {
    if (m_pToolbox)
        m_pToolbox->ShowColorBalanceHelp(0);
}

BOOL CColorBalanceDlg::OnQueryNewPalette() { return repaint_pictures({&m_red, &m_neutral, &m_blue}); }

// CHueSelectDlg

BEGIN_MESSAGE_MAP(CHueSelectDlg, CDialog)
    ON_BN_CLICKED(IDC_HUE_USE_DEFAULT, &CHueSelectDlg::OnUseDefault)
    ON_WM_QUERYNEWPALETTE()
END_MESSAGE_MAP()

CHueSelectDlg::CHueSelectDlg(int* number, CWnd* parent) : CDialog(IDD_HUE_SELECT, parent), m_pNumber(number) {}

int CHueSelectDlg::DoModal() {
    const int number = m_pNumber ? *m_pNumber : kDefault;
    // The starting number is brought into range before the dialog shows it: 0 or 37 becomes 21,
    // while 36 stays.
    m_nNumber = number >= kFirst && number <= kLast ? number : kDefault;
    const int result = CDialog::DoModal();
    if (result == IDOK && m_pNumber)
        *m_pNumber = m_nNumber;
    return result;
}

void CHueSelectDlg::DoDataExchange(CDataExchange* dx) {
    DDX_Control(dx, IDC_HUE_LOGO, m_logo);
    DDX_Control(dx, IDC_HUE_PICTURE, m_picture);
    DDX_Control(dx, IDC_HUE_SPIN, m_spin);
    DDX_Text(dx, IDC_HUE_NUMBER, m_nNumber);
    // The range check belongs directly after the DDX_Text it checks. A number outside 1-36 makes
    // the exchange fail, which keeps the dialog open on OK.
    DDV_MinMaxInt(dx, m_nNumber, kFirst, kLast);
}

BOOL CHueSelectDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    show_logo(m_logo);
    show_picture(m_picture, "IDB_HUESEL_IMAGE", TRUE);
    SetWindowText(AfxLoadString(IDS_BALANCE_TITLE).c_str());
    set_text(m_hWnd, IDC_STEP_TEXT1, IDS_HUE_WAIT);
    ::SetDlgItemText(m_hWnd, IDC_STEP_TEXT2, long_string(IDS_HUE_FIND).c_str());
    // The range comes before the position, since the spin control limits a position to the range
    // it has at that moment.
    m_spin.SetRange(kFirst, kLast);
    m_spin.SetPos(m_nNumber);
    return TRUE;
}

// Only the control moves; m_nNumber follows at the next data exchange, so cancelling afterwards
// still changes nothing for the caller.
void CHueSelectDlg::OnUseDefault() { m_spin.SetPos(kDefault); }

BOOL CHueSelectDlg::OnQueryNewPalette() { return repaint_pictures({&m_picture}); }

// CDryTimeDlg

CDryTimeDlg::CDryTimeDlg(int setting, int* newSetting, CWnd* parent)
    : CDialog(IDD_DRY_TIME, parent), m_nSetting(setting), m_pNewSetting(newSetting) {}

int CDryTimeDlg::DoModal() {
    const int result = CDialog::DoModal();
    if (result == IDOK && m_pNewSetting)
        *m_pNewSetting = m_nPosition;
    return result;
}

void CDryTimeDlg::DoDataExchange(CDataExchange* dx) { DDX_Control(dx, IDC_DRY_TIME_SLIDER, m_slider); }

BOOL CDryTimeDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_slider.SetRange(0, 2, FALSE);
    m_slider.SetPos(m_nSetting >= 0 && m_nSetting <= 2 ? m_nSetting : 1);
    return TRUE;
}

void CDryTimeDlg::OnOK() {
    // The slider is read before the base class ends the dialog. DoModal uses m_nPosition after the
    // window is gone, when the control can no longer be asked.
    m_nPosition = m_slider.GetPos();
    CDialog::OnOK();
}

// CPreparingDlg

CPreparingDlg::CPreparingDlg() : CDialog(IDD_PREPARING) {}

BOOL CPreparingDlg::Create(CWnd* parent) {
    if (!CDialog::Create(IDD_PREPARING, parent))
        return FALSE;
    ShowWindow(SW_SHOWNORMAL);
    ::UpdateWindow(m_hWnd);
    return TRUE;
}

// CPreparingPageSite

void CPreparingPageSite::ShowPreparing() {
    // The result of Create is ignored, so a page is still prepared when the box can't be shown.
    // HidePreparing therefore checks for a window before destroying it, and restores the cursor in
    // either case.
    m_cursor = std::make_unique<CWaitCursor>();
    (void)m_box.Create();
}

void CPreparingPageSite::HidePreparing() {
    if (m_box.GetSafeHwnd())
        m_box.DestroyWindow();
    m_cursor.reset();
}
