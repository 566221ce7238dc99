#pragma once
// CPageInterface: the base of the toolbox sheet's four pages. Each page is a
// thin view: it shows the product logo, makes its headings bold and turns
// each of its buttons into one call of CToolboxInterface, which the sheet
// hands it before the page's dialog is made.
//
// Ownership: the bold fonts a page makes stay with the page and are
// deleted when it goes (after its controls).

#include "toolbox/PictureCtrl.h"
#include "toolbox/ToolboxInterface.h"

#include "platform/framework/Sheet.h"
#include "platform/framework/Wrappers.h"

#include <initializer_list>
#include <list>

// One button of a page and the item number its press sends.
struct PageButton {
    int id;
    int item;
};

class CPageInterface : public CPropertyPage {
public:
    explicit CPageInterface(UINT templateId = 0) : CPropertyPage(templateId) {}

    // The page's PageId; 4 (no page) for the base.
    virtual int GetPageId() { return kNoPageId; }
    // Keeps the controller's interface; the base ignores it.
    virtual void SetInterface(CToolboxInterface*) {}

    // Gives control `id` a bold copy of its font: 1 when its font changed,
    // 0 when the page has no such control, it has no font or it is bold
    // already.
    int MakeHeaderBold(int id);

protected:
    BOOL OnInitDialog() override;
    // The initialisation the pages share: the logo without fitting, showing
    // the product logo, then the headings made bold.
    void ShowLogoAndHeadings(CPictureCtrl& logo, std::initializer_list<int> headings);
    // The item of the button `id` in `buttons`; -1 when it is none of them.
    static int ItemOf(const PageButton* buttons, size_t count, UINT id);

private:
    std::list<CFont> m_boldFonts;
};
