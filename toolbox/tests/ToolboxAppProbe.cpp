// qvrdeskprobe: the toolbox's application object in a process of its own,
// with a recording controller and a printer that is always there, for the
// tests of the single instance across processes. It takes the toolbox's
// command line and writes what it sees to <machine>/qvrdeskprobe.log, one
// line each, prefixed with its process id:
//   holding            inside InitInstance (claimed, its thread id not yet
//                      written), waiting for the event that
//                      QVR_PROBE_HOLD names (when set), after it has set
//                      the event named so with ".reached"
//   up                 InitInstance answered TRUE
//   forward W L        a thread message 0x414 with wParam W, lParam L
//   exit C             the program ends with C
// WM_CLOSE to the thread (a thread message) ends the loop.

#include "toolbox/ToolboxApp.h"
#include "toolbox/tests/RecordingAppController.h"

#include "platform/kernel/CommandLine.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/machine/Machine.h"
#include "platform/user/Message.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

void log_line(const std::string& text) {
    const std::string line = std::to_string(qvr::kernel::current_process_id()) + " " + text + "\n";
    const int fd = ::open((qvr::machine::root() / "qvrdeskprobe.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

void hold_when_asked() {
    if (const char* hold = std::getenv("QVR_PROBE_HOLD")) {
        log_line("holding");
        if (auto reached = qvr::kernel::create_event(std::string(hold) + ".reached", qvr::kernel::Reset::Manual,
                                                     qvr::kernel::InitialState::Clear))
            (void)qvr::kernel::set_event(reached->handle);
        if (auto event = qvr::kernel::create_event(hold, qvr::kernel::Reset::Manual, qvr::kernel::InitialState::Clear))
            (void)qvr::kernel::wait_for_single(event->handle, qvr::kernel::kInfinite);
    }
}

class CProbeApp : public CToolboxApp {
public:
    CProbeApp()
        : CToolboxApp(ToolboxParts{[] { return std::unique_ptr<CMonitorPrinter>(new AlwaysThere); },
                                   [] { return std::unique_ptr<CAppController>(new RecordingAppController); }}) {}

    // Held here, the first instance has claimed the instance mutex and not
    // yet written its thread id.
    bool PublishThreadId() override {
        hold_when_asked();
        return CToolboxApp::PublishThreadId();
    }
    BOOL InitInstance() override {
        const BOOL up = CToolboxApp::InitInstance();
        if (up) {
            // A forwarded cable test finds no program (the real one would wait for a person).
            monitor()->SetCableTestProgram("qvrnowire.exe");
            log_line("up");
        }
        return up;
    }
    BOOL PreTranslateMessage(MSG* msg) override {
        if (!msg->hwnd && msg->message == WM_CLOSE) {
            PostQuitMessage(0);
            return TRUE;
        }
        if (!msg->hwnd && msg->message == InstanceForwardMessage)
            log_line("forward " + std::to_string(msg->wParam) + " " + std::to_string(msg->lParam));
        return CToolboxApp::PreTranslateMessage(msg);
    }
};

CProbeApp theApp;

} // namespace

int main(int argc, char** argv) {
    const std::string line = qvr::kernel::own_command_line(argc, argv);
    const int code = AfxWinMain(nullptr, line.c_str(), SW_SHOWNORMAL);
    log_line("exit " + std::to_string(code));
    return code;
}
