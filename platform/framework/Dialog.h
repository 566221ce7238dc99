#pragma once
// Dialogs of the framework and the exchange of data between a dialog's
// controls and its members.
//
// DoModal runs the dialog from its DIALOG resource and returns what ended it
// (IDOK, IDCANCEL, EndDialog's value; -1 when it could not be made). A dialog
// without a parent is owned by the application's main window, which is
// disabled while the dialog runs. Create makes a modeless dialog; the main
// loop hands its keys to the dialog manager (PreTranslateMessage).
//
// UpdateData(FALSE) puts members into the controls, UpdateData(TRUE) takes
// them back and validates: a text that is no whole number, or a number out
// of its DDV_MinMaxInt range, raises a box, puts the focus on the control
// and makes UpdateData answer FALSE (OnOK then leaves the dialog up).

#include "platform/framework/Wnd.h"

class CDataExchange;

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId = 0, CWnd* parent = nullptr);

    virtual int DoModal();
    BOOL Create(UINT templateId, CWnd* parent = nullptr);
    void EndDialog(int result);
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    virtual BOOL OnInitDialog();
    BOOL PreTranslateMessage(MSG* msg) override;

protected:
    virtual void DoDataExchange(CDataExchange*) {}
    virtual void OnOK();
    virtual void OnCancel();
    bool OnUnmappedCommand(UINT id, UINT code) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    UINT m_nIDTemplate = 0;
    CWnd* m_pParentWnd = nullptr;

private:
    friend BOOL qvr::framework::dialog_procedure(HWND, UINT, WPARAM, LPARAM);
    bool m_default_taken = false;
};

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
    // The control `id` of the dialog, remembered as the one a failure focuses.
    HWND PrepareCtrl(int id);
    // Ends the exchange as failed (UpdateData answers FALSE).
    [[noreturn]] void Fail();

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    HWND m_hWndLastControl = 0;
};

// Ties the wrapper to the dialog's control `id` (once).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// The index of the checked button in the radio group that starts with `id`
// (the buttons up to the next WS_GROUP control, in their order); -1 for none.
void DDX_Radio(CDataExchange* dx, int id, int& value);
// 0 unchecked, 1 checked, 2 indeterminate.
void DDX_Check(CDataExchange* dx, int id, int& value);
// The selected item of a combo box; -1 for none.
void DDX_CBIndex(CDataExchange* dx, int id, int& index);
// An integer as the control's text.
void DDX_Text(CDataExchange* dx, int id, int& value);
// After DDX_Text of the same value: min..max inclusive.
void DDV_MinMaxInt(CDataExchange* dx, int value, int min, int max);
