#pragma once
// The "Maintenance" page (template 107): six buttons, each a maintenance
// task of CToolboxInterface::RunMaintenanceTask. The task numbers follow
// the application's operations, not the page: the colour balance (4)
// stands above the connection test (3).

#include "toolbox/PageInterface.h"

class CPropMaintenance : public CPageInterface {
public:
    CPropMaintenance();

    int GetPageId() override { return kMaintenancePage; }
    void SetInterface(CToolboxInterface* toolbox) override { m_pToolbox = toolbox; }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnTaskButton(UINT id);
    DECLARE_MESSAGE_MAP()

private:
    CPictureCtrl m_logo;
    CToolboxInterface* m_pToolbox = nullptr;
};
