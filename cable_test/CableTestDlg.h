#pragma once
// The cable test's one dialog (template 102): the troubleshooting wizard.
// Its buttons follow the current step's branches; in a looking step (message
// 13) timer 1 polls the port once a second and runs the forward test when the
// printer answers, in a testing step (message 37) timer 2 watches the
// loopback worker and steps around the ring every 250 ms.
//
// While a test runs, Enter (the hidden button 1) does nothing, and Stop
// (button 2, Escape or the close box) during the forward test ends it at its
// next wait. The loopback worker shares only LoopbackShared with the dialog;
// a worker that outlives the dialog's 7-second wait keeps its own share, and
// the dialog waits for it before it goes.

#include "cable_test/CableLink.h"
#include "cable_test/CableTests.h"
#include "cable_test/Resource.h"
#include "cable_test/WizardTree.h"
#include "platform/framework/Dialog.h"

#include <memory>
#include <vector>

namespace qvr::cable {

class CCableTestDlg : public CDialog {
public:
    CCableTestDlg(const CableLink& link, uint8_t port_index, uint8_t mode, CWnd* parent = nullptr);
    ~CCableTestDlg() override;

    // Builds the graph of steps (57 edges).
    void BuildTree();

    const WizardTree& tree() const { return m_tree; }
    bool worker_running() const { return m_worker != kernel::kNullHandle; }
    bool forward_running() const { return m_forward_running; }
    CableTestResult last_forward_result() const { return m_last_forward; }
    // Loopback workers started since the dialog began.
    int loopbacks_started() const { return m_loopbacks_started; }

    static constexpr UINT kLookingTimer = 1;
    static constexpr UINT kTestingTimer = 2;
    static constexpr UINT kLookingMs = 1000;
    static constexpr UINT kTestingMs = 250;
    static constexpr int kMostPolls = 60;
    static constexpr uint32_t kWorkerStopWaitMs = 7000;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    LRESULT OnPaint(WPARAM, LPARAM);
    LRESULT OnQueryDragIcon(WPARAM, LPARAM);
    void OnTimer(UINT id);
    DECLARE_MESSAGE_MAP()

private:
    bool in_looking_step() const { return m_tree.current_message() == IDS_LOOKING; }
    bool in_testing_step() const { return m_tree.current_message() == IDS_TESTING; }
    // The buttons' moves, for the person and for a test's result alike.
    void StepOk();
    void StepCancel();
    void StartLoopback();
    // Stops the running worker (at most kWorkerStopWaitMs); a worker still
    // running then is waited for when the dialog goes.
    void StopLoopback();
    void ForgetWorker();
    void EndWizard(int result);
    void OnLookingTick();
    void OnTestingTick();
    // Runs the thread's messages during the forward test; false once the
    // person asked to stop.
    bool KeepAnswering();

    HICON m_hIcon = nullptr;
    WizardTree m_tree;
    int m_pollCount = 0;
    uint8_t m_port;
    uint8_t m_mode;
    kernel::Handle m_worker = kernel::kNullHandle;
    std::shared_ptr<LoopbackShared> m_loopback;

    const CableLink& m_link;
    bool m_forward_running = false;
    CableTestResult m_last_forward = kPassed;
    bool m_stop_asked = false;
    int m_loopbacks_started = 0;
    std::vector<kernel::Handle> m_outliving;
};

} // namespace qvr::cable
