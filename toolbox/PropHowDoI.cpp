// The "How Do I..." page.

#include "toolbox/PropHowDoI.h"

#include "toolbox/ToolboxResource.h"

#include <iterator>

namespace {

// The second number is what ShowHowDoITopic receives; the order of the entries has no effect on
// it.
constexpr PageButton kTopics[] = {
    {IDC_HOW_ADD_PAPER, 0},   {IDC_HOW_ADD_CARTRIDGES, 1}, {IDC_HOW_SETTINGS, 2}, {IDC_HOW_QUALITY, 3},
    {IDC_HOW_STACK, 4},       {IDC_HOW_PAPER_TYPES, 5},    {IDC_HOW_TWO_SIDED, 6}, {IDC_HOW_OTHER, 7},
};

} // namespace

// One handler serves the whole id range, so a topic button whose id lies outside these bounds
// would not reach it.
BEGIN_MESSAGE_MAP(CPropHowDoI, CPageInterface)
    ON_CONTROL_RANGE(BN_CLICKED, IDC_HOW_ADD_PAPER, IDC_HOW_OTHER, &CPropHowDoI::OnTopicButton)
END_MESSAGE_MAP()

CPropHowDoI::CPropHowDoI() : CPageInterface(IDD_PROP_HOWDOI) {}

void CPropHowDoI::DoDataExchange(CDataExchange* dx) { DDX_Control(dx, IDC_LOGO_HOWDOI, m_logo); }

BOOL CPropHowDoI::OnInitDialog() {
    // The base call comes first: it runs the data exchange that ties m_logo to its control.
    CPageInterface::OnInitDialog();
    ShowLogoAndHeadings(m_logo, {IDC_HOW_HEADING, IDC_HOW_PAPER_INK, IDC_HOW_PRINT_QUALITY, IDC_HOW_PRINTING});
    return TRUE;
}

void CPropHowDoI::OnTopicButton(UINT id) {
    const int item = ItemOf(kTopics, std::size(kTopics), id);
    // Clicks are ignored until SetInterface has supplied a toolbox.
    if (item >= 0 && m_pToolbox)
        m_pToolbox->ShowHowDoITopic(item);
}
