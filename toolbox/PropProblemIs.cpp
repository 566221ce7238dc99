// "The Problem Is..." page.

#include "toolbox/PropProblemIs.h"

#include "toolbox/ToolboxResource.h"

#include <iterator>

namespace {

// The numbers are the topics passed to ShowProblemTopic, independent of the control ids' numeric
// order.
constexpr PageButton kTopics[] = {
    {IDC_PROB_NO_PAGE, 0}, {IDC_PROB_BLANK, 1},    {IDC_PROB_QUALITY, 2}, {IDC_PROB_PLACEMENT, 3},
    {IDC_PROB_MISSING, 4}, {IDC_PROB_NOT_FLAT, 5}, {IDC_PROB_NOT_DRY, 6}, {IDC_PROB_PAUSES, 7},
};

} // namespace

// The bounds follow the control ids, not the table: the button for pauses comes last in kTopics
// but starts the range. Both ends are included.
BEGIN_MESSAGE_MAP(CPropProblemIs, CPageInterface)
    ON_CONTROL_RANGE(BN_CLICKED, IDC_PROB_PAUSES, IDC_PROB_NOT_DRY, &CPropProblemIs::OnTopicButton)
END_MESSAGE_MAP()

CPropProblemIs::CPropProblemIs() : CPageInterface(IDD_PROP_PROBLEMIS) {}

void CPropProblemIs::DoDataExchange(CDataExchange* dx) { DDX_Control(dx, IDC_LOGO_PROBLEMIS, m_logo); }

BOOL CPropProblemIs::OnInitDialog() {
    // Must precede the logo call, which needs the control attached.
    CPageInterface::OnInitDialog();
    ShowLogoAndHeadings(m_logo, {IDC_PROB_HEADING});
    return TRUE;
}

void CPropProblemIs::OnTopicButton(UINT id) {
    const int item = ItemOf(kTopics, std::size(kTopics), id);
    // Without a toolbox, or with an unlisted id, the click does nothing.
    if (item >= 0 && m_pToolbox)
        m_pToolbox->ShowProblemTopic(item);
}
