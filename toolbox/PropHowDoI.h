#pragma once
// The "How Do I..." page (template 108): eight buttons, each a help topic
// of CToolboxInterface::ShowHowDoITopic. The stacking topic's button and
// text are made hidden and disabled.

#include "toolbox/PageInterface.h"

class CPropHowDoI : public CPageInterface {
public:
    CPropHowDoI();

    int GetPageId() override { return kHowDoIPage; }
    void SetInterface(CToolboxInterface* toolbox) override { m_pToolbox = toolbox; }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnTopicButton(UINT id);
    DECLARE_MESSAGE_MAP()

private:
    CPictureCtrl m_logo;
    CToolboxInterface* m_pToolbox = nullptr;
};
