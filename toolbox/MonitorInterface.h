#pragma once
// CMonitorInterface: what the controller window forwards to the status
// monitor of the user's answers. Called on the user-interface thread only.

class CMonitorInterface {
public:
    virtual ~CMonitorInterface() = default;
    virtual void OnAlertClosed() = 0;
    virtual void Resolve() = 0;
    virtual void StartNextPage() = 0;
    virtual void ShowMe() = 0;
    virtual void CancelJob() = 0;
    virtual void EjectPage() = 0;
    virtual void OnSheetRestored() = 0;
    virtual void OnSheetMinimized() = 0;
    virtual void IdleQuitCheck() = 0;
    // CartridgeAnswer: bit 0 the orange cartridge is new, bit 1 the purple.
    virtual void OnCartridgeAnswer(int answer) = 0;
};
