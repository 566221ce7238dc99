// The toolbox sheet's pages: what they share.

#include "toolbox/PageInterface.h"

#include "toolbox/BoldFont.h"

BOOL CPageInterface::OnInitDialog() {
    // A page made again: the controls that used the old fonts are gone.
    m_boldFonts.clear();
    CPropertyPage::OnInitDialog();
    return TRUE;
}

int CPageInterface::MakeHeaderBold(int id) {
    CFont& font = m_boldFonts.emplace_back();
    if (qvr::toolbox::MakeFontBold(::GetDlgItem(m_hWnd, id), font))
        return 1;
    m_boldFonts.pop_back();
    return 0;
}

void CPageInterface::ShowLogoAndHeadings(CPictureCtrl& logo, std::initializer_list<int> headings) {
    logo.SetNoFit();
    if (const HBITMAP replaced = logo.SetPicture("IDB_VHLOGO"))
        DeleteObject(replaced);
    for (const int id : headings)
        MakeHeaderBold(id);
}

int CPageInterface::ItemOf(const PageButton* buttons, size_t count, UINT id) {
    for (size_t i = 0; i < count; ++i)
        if (buttons[i].id == static_cast<int>(id))
            return buttons[i].item;
    return -1;
}
