#pragma once
// The maintenance procedures' dialogs, each a modal CDialog run with
// DoModal (the controller's runners make them without a parent):
// - CStepDlg (157): one step of a procedure, set up by its kind 1-6;
// - CAlignChoiceDlg (169): the alignment letter A-I;
// - CColorBalanceDlg (267): the colour balance's start, print the page or not;
// - CHueSelectDlg (252): the picture chosen from the colour-balance page, 1-36;
// - CDryTimeDlg (250): the drying time, 0 less to 2 more;
// and CPreparingDlg (247), the modeless "Please wait" shown while a
// maintenance page is prepared.
//
// A dialog edits a copy: what it stores through the pointer it was given is
// written only when it ends with OK (CAlignChoiceDlg writes its choice
// whatever ended it).

#include "toolbox/MaintenancePage.h"
#include "toolbox/PictureCtrl.h"
#include "toolbox/ToolboxInterface.h"

#include "platform/framework/App.h"
#include "platform/framework/Dialog.h"
#include "platform/framework/Wrappers.h"

#include <memory>

// The kinds of CStepDlg.
enum StepKind {
    kStepPerformancePage = 1,
    kStepCleanBefore = 2,
    kStepCleanResult = 3,
    kStepSuperCleanResult = 4,
    kStepAlignBefore = 5,
    kStepAlignResult = 6,
};

class CStepDlg : public CDialog {
public:
    explicit CStepDlg(int kind, CWnd* parent = nullptr);

    // The step picture's client area, at least this large once set up.
    static constexpr int kPictureWidth = 115;
    static constexpr int kPictureHeight = 170;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;

private:
    void fit_picture();

    int m_nKind;
    CPictureCtrl m_logo;     // 1078
    CPictureCtrl m_picture;  // 1064
};

class CAlignChoiceDlg : public CDialog {
public:
    // `choice` receives 0-8 for A-I, 4 (E) when none was made.
    explicit CAlignChoiceDlg(int* choice, CWnd* parent = nullptr);

    // Runs the dialog until it ends other than with OK or with a letter
    // chosen (OK without one tells the user and runs it again).
    int DoModal() override;

    static constexpr int kNoChoice = 4;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;

private:
    int* m_pChoice;
    int m_nChoice = -1;  // the radio group 1085: -1 until a letter is checked
    CPictureCtrl m_logo;  // 1091
    CFont m_letterFonts[9];  // the letters' bold fonts, while the dialog lives
};

class CColorBalanceDlg : public CDialog {
public:
    // `printFlag` receives 1 when the page is to be printed, else 0.
    CColorBalanceDlg(CToolboxInterface* toolbox, int* printFlag, CWnd* parent = nullptr);

    int DoModal() override;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnPrintClicked();
    void OnHelp();
    BOOL OnQueryNewPalette();
    DECLARE_MESSAGE_MAP()

private:
    CToolboxInterface* m_pToolbox;
    int* m_pPrintFlag;
    int m_nPrint = 1;        // check box 1139
    CPictureCtrl m_logo;     // 1141
    CPictureCtrl m_red;      // 1143
    CPictureCtrl m_neutral;  // 1144
    CPictureCtrl m_blue;     // 1145
};

class CHueSelectDlg : public CDialog {
public:
    // `number` in: the picture shown first (21 when outside 1-36); out: the
    // one chosen.
    explicit CHueSelectDlg(int* number, CWnd* parent = nullptr);

    int DoModal() override;

    static constexpr int kFirst = 1;
    static constexpr int kLast = 36;
    static constexpr int kDefault = 21;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnUseDefault();
    BOOL OnQueryNewPalette();
    DECLARE_MESSAGE_MAP()

private:
    int* m_pNumber;
    int m_nNumber = kDefault;  // edit 1135
    CPictureCtrl m_logo;       // 1108
    CPictureCtrl m_picture;    // 1149
    CSpinButtonCtrl m_spin;    // 1134
};

class CDryTimeDlg : public CDialog {
public:
    // `setting` is shown first (1 when outside 0-2); `newSetting` receives
    // the slider's position.
    CDryTimeDlg(int setting, int* newSetting, CWnd* parent = nullptr);

    int DoModal() override;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;

private:
    int m_nSetting;
    int* m_pNewSetting;
    int m_nPosition = 1;
    CSliderCtrl m_slider;  // 1098
};

// "Preparing Maintenance Page." while a page is expanded; the thread is
// busy meanwhile, so the dialog is shown and painted once and not served.
class CPreparingDlg : public CDialog {
public:
    CPreparingDlg();
    BOOL Create(CWnd* parent = nullptr);
};

// A maintenance page's site for the printer status: the connected port,
// and the wait box with the wait cursor while the page is prepared.
class CPreparingPageSite : public CMaintenancePageSite {
public:
    explicit CPreparingPageSite(int port) : m_port(port) {}
    int GetConnectedPort() override { return m_port; }
    void ShowPreparing() override;
    void HidePreparing() override;
    HWND box() const { return m_box.GetSafeHwnd(); }

private:
    int m_port;
    CPreparingDlg m_box;
    std::unique_ptr<CWaitCursor> m_cursor;
};
