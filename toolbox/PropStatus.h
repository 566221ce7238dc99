#pragma once
// The "Printer Activity" page (template 131), the status page: the
// controls that the controller and the sheet fill with the printer's state
// (title, text, note, tip, the status picture and the live preview, the
// hints panel and three buttons), under a group box captioned with the
// printer's name. Its buttons go to the controller; it becomes active only
// when the controller agrees (OnPageActivated).

#include "toolbox/PageInterface.h"

class CPropStatus : public CPageInterface {
public:
    CPropStatus();

    int GetPageId() override { return kStatusPage; }
    void SetInterface(CToolboxInterface* toolbox) override { m_pToolbox = toolbox; }
    // The group box re-reads the printer caption (GetCaption 0): 1, or 0
    // while the page or its group box is not made.
    virtual int RefreshPrinterCaption();

    BOOL OnSetActive() override;

    CPictureCtrl m_logo;       // 1081
    CButton m_cancelJob;       // 1032
    CStatic m_note;            // 1020
    CStatic m_tip;             // 1021
    CPictureCtrl m_preview;    // 1023
    CStatic m_text;            // 1019
    CStatic m_title;           // 1018
    CPictureCtrl m_picture;    // 1022

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnDestroy();
    // The title, the text and their frame on white; the rest as dialogs are.
    HBRUSH OnCtlColor(HDC dc, CWnd* control, UINT kind);
    void OnStartNextPage();
    void OnEjectPage();
    void OnCancelJob();
    DECLARE_MESSAGE_MAP()

private:
    CToolboxInterface* m_pToolbox = nullptr;
};
