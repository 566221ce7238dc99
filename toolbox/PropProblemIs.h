#pragma once
// "The Problem Is..." page (template 130): eight buttons, each a
// trouble-shooting topic of CToolboxInterface::ShowProblemTopic.

#include "toolbox/PageInterface.h"

class CPropProblemIs : public CPageInterface {
public:
    CPropProblemIs();

    int GetPageId() override { return kProblemIsPage; }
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
