// The troubleshooting wizard's dialog.

#include "cable_test/CableTestDlg.h"

#include "platform/framework/App.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/user/Message.h"
#include "platform/user/Window.h"

namespace qvr::cable {

// Runs the wizard as a walk through a graph of steps: StepOk follows branch 0 of the current step,
// StepCancel branch 1, and the message of the step reached decides whether a timer and a test
// start. Test results come back through the same two moves, so a button and a test's end share one
// path. The forward test runs inside a timer tick on this thread and pumps messages itself, which
// is why m_forward_running and m_stop_asked guard the handlers it can re-enter. The loopback runs
// on a worker whose exit code is polled by the other timer.
BEGIN_MESSAGE_MAP(CCableTestDlg, CDialog)
    ON_MESSAGE(WM_PAINT, &CCableTestDlg::OnPaint)
    ON_MESSAGE(WM_QUERYDRAGICON, &CCableTestDlg::OnQueryDragIcon)
    ON_WM_TIMER()
END_MESSAGE_MAP()

CCableTestDlg::CCableTestDlg(const CableLink& link, uint8_t port_index, uint8_t mode, CWnd* parent)
    : CDialog(IDD_CABLETEST, parent), m_port(port_index), m_mode(mode), m_link(link) {
    m_hIcon = LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(IDI_CABLETEST));
}

// The worker's share keeps LoopbackShared alive but not the CableLink, which it reaches through a
// plain pointer. Waiting here without a limit keeps the worker from outlasting a table that lives
// as long as the dialog.
CCableTestDlg::~CCableTestDlg() {
    if (m_worker != kernel::kNullHandle)
        StopLoopback();
    // Workers that outlived the stop: their waits are bounded, so this ends.
    for (const kernel::Handle worker : m_outliving) {
        (void)kernel::wait_for_single(worker, kernel::kInfinite);
        (void)kernel::close_handle(worker);
    }
}

void CCableTestDlg::BuildTree() {
    struct Edge {
        int from, branch, to, message, bitmap;
    };
    // A row reads from, branch, to, then the message and bitmap of the step it leads to: {1, 0, 5,
    // 1, 134} takes step 1 by OK to step 5, which shows message 1 and bitmap 134. Rows ending in
    // 0, 0 lead to a step that an earlier row has already described. Steps 20, 21 and 22 form a
    // testing ring on branch 0, and branch 1 leaves each of them for result step 23; 37 to 39 with
    // 40, and 54 to 56 with 57, are built alike.
    static constexpr Edge kEdges[] = {
        {0, 1, 1, 43, 134},   {1, 0, 5, 1, 134},    {5, 0, 2, 7, 131},    {5, 1, 3, 4, 135},
        {2, 0, 4, 16, 133},   {4, 0, 10, 19, 130},  {10, 0, 11, 10, 136}, {11, 0, 12, 13, 137},
        {12, 0, 20, 37, 142}, {12, 1, 13, 25, 134}, {13, 0, 14, 7, 131},  {14, 0, 15, 28, 139},
        {15, 0, 11, 0, 0},    {13, 1, 16, 4, 135},  {10, 1, 18, 34, 140}, {18, 0, 10, 0, 0},
        {18, 1, 19, 4, 135},  {20, 0, 21, 37, 143}, {21, 0, 22, 37, 145}, {22, 0, 20, 0, 0},
        {20, 1, 23, 37, 142}, {21, 1, 23, 0, 0},    {22, 1, 23, 0, 0},    {23, 0, 17, 22, 138},
        {23, 1, 13, 0, 0},    {4, 1, 30, 28, 139},  {30, 0, 31, 10, 136}, {31, 0, 32, 13, 137},
        {32, 0, 37, 37, 142}, {32, 1, 33, 25, 134}, {33, 0, 34, 7, 131},  {34, 0, 30, 0, 0},
        {33, 1, 35, 4, 135},  {37, 0, 38, 37, 143}, {38, 0, 39, 37, 145}, {39, 0, 37, 0, 0},
        {37, 1, 40, 37, 142}, {38, 1, 40, 0, 0},    {39, 1, 40, 0, 0},    {40, 0, 36, 31, 138},
        {40, 1, 33, 0, 0},    {1, 1, 3, 0, 0},      {0, 0, 51, 40, 136},  {51, 0, 52, 13, 137},
        {52, 0, 54, 37, 142}, {52, 1, 1, 0, 0},     {54, 0, 55, 37, 143}, {55, 0, 56, 37, 145},
        {56, 0, 54, 0, 0},    {54, 1, 57, 37, 142}, {55, 1, 57, 0, 0},    {56, 1, 57, 0, 0},
        {57, 0, 53, 31, 138}, {57, 1, 1, 0, 0},     {1, 1, 6, 46, 136},   {6, 0, 52, 0, 0},
        {6, 1, 3, 0, 0},
    };
    static_assert(sizeof kEdges / sizeof kEdges[0] == 57);
    m_tree.Free();
    m_tree.SetDialog(m_hWnd, AfxGetResourceHandle());
    for (const Edge& e : kEdges)
        m_tree.AddEdge(e.from, e.branch, e.to, e.message, e.bitmap);
}

BOOL CCableTestDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SendMessage(WM_SETICON, ICON_BIG, static_cast<LPARAM>(reinterpret_cast<uintptr_t>(m_hIcon)));
    SendMessage(WM_SETICON, ICON_SMALL, static_cast<LPARAM>(reinterpret_cast<uintptr_t>(m_hIcon)));
    const HWND picture = ::GetDlgItem(m_hWnd, IDC_PICTURE);
    // The bits under SS_TYPEMASK hold one value, not separate flags, so the old type is cleared
    // before SS_BITMAP goes in.
    const auto style = static_cast<DWORD>(GetWindowLong(picture, GWL_STYLE));
    SetWindowLong(picture, GWL_STYLE, static_cast<LONG>((style & ~SS_TYPEMASK) | SS_BITMAP | SS_CENTERIMAGE));
    BuildTree();
    // The low bit of the mode picks the way out of step 0: mode 1 goes to step 51, mode 0 to step
    // 1.
    if (m_mode & 1)
        StepOk();
    else
        StepCancel();
    m_pollCount = 0;
    SetForegroundWindow();
    return TRUE;
}

// Enter presses the hidden button 1 too: while a test runs it does nothing.
void CCableTestDlg::OnOK() {
    if (in_looking_step() || in_testing_step())
        return;
    StepOk();
}

void CCableTestDlg::OnCancel() {
    // The forward test runs inside the looking step's timer; it ends at its
    // next wait, and the step moves on from there.
    if (m_forward_running) {
        // Only the flag is set, since OnLookingTick is still on the stack below this call; moving
        // the tree here would change the step under it.
        m_stop_asked = true;
        return;
    }
    StepCancel();
}

void CCableTestDlg::StepOk() {
    // The timer belongs to the step being left, so it is killed before Go changes the current
    // message.
    if (in_looking_step())
        KillTimer(kLookingTimer);
    else if (in_testing_step())
        KillTimer(kTestingTimer);
    const HWND progress = ::GetDlgItem(m_hWnd, IDC_PROGRESS);
    ::ShowWindow(progress, SW_HIDE);
    // A step without a branch 0, such as 17, ends the wizard here.
    if (!m_tree.Go(0))
        return EndWizard(IDOK);
    if (in_looking_step()) {
        SetTimer(kLookingTimer, kLookingMs);
        m_pollCount = 0;
        ::SendMessage(progress, PBM_SETRANGE, 0, MAKELPARAM(0, kMostPolls - 1));
        ::SendMessage(progress, PBM_SETPOS, 0, 0);
        ::ShowWindow(progress, SW_SHOW);
    } else if (in_testing_step()) {
        SetTimer(kTestingTimer, kTestingMs);
        ::SendMessage(progress, PBM_SETRANGE, 0, MAKELPARAM(0, 99));
        ::SendMessage(progress, PBM_SETPOS, 0, 0);
        ::ShowWindow(progress, SW_SHOW);
        StartLoopback();
    }
}

void CCableTestDlg::StepCancel() {
    const HWND progress = ::GetDlgItem(m_hWnd, IDC_PROGRESS);
    if (in_looking_step()) {
        KillTimer(kLookingTimer);
        ::ShowWindow(progress, SW_HIDE);
    } else if (in_testing_step()) {
        KillTimer(kTestingTimer);
        ::ShowWindow(progress, SW_HIDE);
        // A live worker means the person stopped the ring, so two moves are needed: from 20, 21 or
        // 22 to result step 23, then by the Go below along its failure branch to 13. When the
        // worker ended by itself, OnTestingTick has already forgotten it and made the first move.
        if (m_worker != kernel::kNullHandle) {
            StopLoopback();
            // From the ring to its result step.
            m_tree.Go(1);
        }
    }
    if (!m_tree.Go(1))
        EndWizard(IDCANCEL);
}

void CCableTestDlg::EndWizard(int result) {
    m_tree.Free();
    EndDialog(result);
}

void CCableTestDlg::StartLoopback() {
    m_loopback = make_loopback_shared(m_port);
    if (!m_loopback)
        return;
    // The worker holds its own share: what it uses lives until it has ended.
    auto thread = kernel::create_thread(
        [shared = m_loopback, link = &m_link] { return static_cast<uint32_t>(LoopbackWorker(*link, *shared)); },
        kernel::StartMode::Suspended, kernel::Priority::Normal);
    if (!thread.ok()) {
        m_loopback.reset();
        return;
    }
    // The thread was created suspended, so the handle and the count are in place before the worker
    // runs.
    m_worker = thread->handle;
    ++m_loopbacks_started;
    (void)kernel::resume_thread(m_worker);
}

void CCableTestDlg::StopLoopback() {
    m_loopback->request_stop();
    auto w = kernel::wait_for_single(m_worker, kWorkerStopWaitMs);
    if (!w.ok() || w->status != kernel::WaitStatus::Signalled) {
        // Handing the handle to m_outliving and clearing m_worker keeps ForgetWorker from closing
        // it; the destructor closes it after its wait. The reset in ForgetWorker then drops only
        // the dialog's share.
        m_outliving.push_back(m_worker);
        m_worker = kernel::kNullHandle;
    }
    ForgetWorker();
}

void CCableTestDlg::ForgetWorker() {
    if (m_worker != kernel::kNullHandle)
        (void)kernel::close_handle(m_worker);
    m_worker = kernel::kNullHandle;
    m_loopback.reset();
}

void CCableTestDlg::OnTimer(UINT id) {
    if (id == kLookingTimer)
        OnLookingTick();
    else if (id == kTestingTimer)
        OnTestingTick();
    else
        CDialog::OnTimer(id);
}

void CCableTestDlg::OnLookingTick() {
    // The forward test runs the thread's messages while it waits: its own
    // ticks wait for it.
    if (m_forward_running || !in_looking_step())
        return;
    if (m_pollCount++ > kMostPolls)
        return StepCancel();
    const HWND progress = ::GetDlgItem(m_hWnd, IDC_PROGRESS);
    ::SendMessage(progress, PBM_SETPOS, static_cast<WPARAM>(m_pollCount), 0);
    // A port that does not open, or that offers neither nibble nor ECP, leaves the step as it is,
    // and the next tick tries again.
    const CableTestResult ready = PortReady(m_link, m_port);
    if (ready == kPassed) {
        // Set before the call because KeepAnswering dispatches timer ticks and the Stop button
        // while ForwardTest is running, and both handlers read these flags.
        m_forward_running = true;
        m_stop_asked = false;
        const CableTestResult forward = ForwardTest(m_link, m_port, progress, [this] { return KeepAnswering(); });
        m_forward_running = false;
        m_last_forward = forward;
        // The flag is tested as well as the result: ForwardTest ignores how its closing write
        // went, so it can return kPassed although a stop was asked for during that write.
        if (forward == kPassed && !m_stop_asked)
            StepOk();
        else
            StepCancel();
    } else if (ready == kNoDeviceId) {
        StepCancel();
    }
}

void CCableTestDlg::OnTestingTick() {
    if (m_worker == kernel::kNullHandle)
        return;
    auto code = kernel::thread_exit_code(m_worker);
    if (!code.ok()) {
        // The message box runs its own message loop, so a timer left alive would open another box
        // on each tick.
        KillTimer(kTestingTimer);
        MessageBox("Error getting thread exit code");
        return;
    }
    // The exit code doubles as the CableTestResult. Results are at most 63, so none can be taken
    // for the still-active code, which Windows defines as 259.
    if (*code == kernel::kStillActive) {
        ::SendDlgItemMessage(m_hWnd, IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(m_loopback->exchanges.load()), 0);
        // Go is called directly to show the next step of the ring; StepOk would start a new
        // worker.
        m_tree.Go(0);
        return;
    }
    ForgetWorker();
    m_tree.Go(1);
    if (*code == kPassed)
        StepOk();
    else
        StepCancel();
}

bool CCableTestDlg::KeepAnswering() {
    MSG msg;
    while (!m_stop_asked && PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // The quit message was taken off the queue here, so it is posted again for the outer
            // loop, which has to see it to end.
            PostQuitMessage(static_cast<int>(msg.wParam));
            m_stop_asked = true;
            break;
        }
        // The dialog's own modal loop is held up while this one runs, so keyboard handling such as
        // Tab and Escape has to be offered here.
        if (qvr::controls::run_modal_filter(msg) || IsDialogMessage(m_hWnd, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return !m_stop_asked;
}

LRESULT CCableTestDlg::OnPaint(WPARAM wParam, LPARAM lParam) {
    if (!IsIconic(m_hWnd))
        return DefWindowProc(WM_PAINT, wParam, lParam);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    RECT client;
    GetClientRect(m_hWnd, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    // Centres a 32-pixel icon, rounding up: a client width of 37 gives (37 - 32 + 1) / 2 = 3.
    DrawIcon(dc, (client.right - 32 + 1) / 2, (client.bottom - 32 + 1) / 2, m_hIcon);
    EndPaint(m_hWnd, &ps);
    return 0;
}

LRESULT CCableTestDlg::OnQueryDragIcon(WPARAM, LPARAM) {
    return static_cast<LRESULT>(reinterpret_cast<uintptr_t>(m_hIcon));
}

} // namespace qvr::cable
