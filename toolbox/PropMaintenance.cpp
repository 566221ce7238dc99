// The "Maintenance" page.

#include "toolbox/PropMaintenance.h"

#include "toolbox/ToolboxResource.h"

#include <iterator>

namespace {

// Pairs a button with its task number, so buttons can be moved on the page without renumbering the
// tasks.
constexpr PageButton kTasks[] = {
    {IDC_MAINT_PERFORMANCE, 0}, {IDC_MAINT_CLEAN, 1}, {IDC_MAINT_ALIGN, 2},
    {IDC_MAINT_COLOR, 4},       {IDC_MAINT_CABLE, 3}, {IDC_MAINT_DRY_TIME, 5},
};

} // namespace

// The bounds are control ids and both are included; a new task button needs an id between them as
// well as a table entry.
BEGIN_MESSAGE_MAP(CPropMaintenance, CPageInterface)
    ON_CONTROL_RANGE(BN_CLICKED, IDC_MAINT_PERFORMANCE, IDC_MAINT_DRY_TIME, &CPropMaintenance::OnTaskButton)
END_MESSAGE_MAP()

CPropMaintenance::CPropMaintenance() : CPageInterface(IDD_PROP_MAINTENANCE) {}

void CPropMaintenance::DoDataExchange(CDataExchange* dx) { DDX_Control(dx, IDC_LOGO_MAINTENANCE, m_logo); }

BOOL CPropMaintenance::OnInitDialog() {
    CPageInterface::OnInitDialog();
    // Uses m_logo, which is attached during the base class's initialisation.
    ShowLogoAndHeadings(m_logo, {IDC_MAINT_HEADING});
    return TRUE;
}

void CPropMaintenance::OnTaskButton(UINT id) {
    const int task = ItemOf(kTasks, std::size(kTasks), id);
    // A negative task means the id has no table entry.
    if (task >= 0 && m_pToolbox)
        m_pToolbox->RunMaintenanceTask(task);
}
