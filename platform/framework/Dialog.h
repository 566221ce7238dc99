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
// them back and validates. Taking back stores nothing until every field has
// validated: a text that is no whole number, a number out of its
// DDV_MinMaxInt range or a text longer than its DDV_MaxChars raises a box
// (the framework's own texts), puts the focus on the control and makes
// UpdateData answer FALSE with every member as it was (OnOK then leaves the
// dialog up). An exchange that names a control the dialog does not have
// fails too, both ways: ids belong to the template.
//
// The shape a dialog follows: it edits a copy of what it shows (a member
// struct), and the caller commits the copy when DoModal answers IDOK.

#include "platform/framework/Wnd.h"

#include <string>
#include <utility>
#include <vector>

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
    CDataExchange(const CDataExchange&) = delete;
    CDataExchange& operator=(const CDataExchange&) = delete;

    // The control `id` of the dialog, remembered as the one a failure
    // focuses; a dialog without it fails the exchange.
    HWND PrepareCtrl(int id);
    // Ends the exchange as failed (UpdateData answers FALSE).
    [[noreturn]] void Fail();
    // A failure told in a box: the framework's text `stringId`, a printf
    // format of up to two numbers.
    [[noreturn]] void FailWith(UINT stringId, int first = 0, int second = 0);

    // Taking back: what a control gave for `member`, stored by Commit once
    // every field validated.
    void Defer(int& member, int value) { m_ints.emplace_back(&member, value); }
    void Defer(std::string& member, std::string value) { m_texts.emplace_back(&member, std::move(value)); }
    // The value this exchange took for `member`, else the member itself.
    const int& ValueOf(const int& member) const;
    const std::string& ValueOf(const std::string& member) const;
    void Commit();

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    HWND m_hWndLastControl = 0;

private:
    std::vector<std::pair<int*, int>> m_ints;
    std::vector<std::pair<std::string*, std::string>> m_texts;
};

// Ties the wrapper to the dialog's control `id` (once), subclassed: a class
// derived from the wrapper takes the control's messages in its map.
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
// The control's text, whole.
void DDX_Text(CDataExchange* dx, int id, std::string& value);
// A trackbar's position.
void DDX_Slider(CDataExchange* dx, int id, int& value);
// An up-down's position (its buddy shows it).
void DDX_UpDown(CDataExchange* dx, int id, int& value);
// After DDX_Text of the same member: min..max inclusive.
void DDV_MinMaxInt(CDataExchange* dx, const int& value, int min, int max);
// After DDX_Text of the same member: at most `maxChars` bytes; going out it
// limits what the edit takes.
void DDV_MaxChars(CDataExchange* dx, const std::string& value, int maxChars);

namespace qvr::framework {
// The framework's own text `id` (Framework.rc), from its module.
std::string framework_string(UINT id);
// A modeless dialog's (or sheet's) keys to the dialog manager, for the
// messages of the dialog and its controls; true when it took the message.
bool modeless_dialog_keys(HWND dialog, MSG* msg);
} // namespace qvr::framework
