// qvrlnk01 TOPIC: the stand-in for the product's help launcher, which the
// toolbox starts with one topic ("h413"). It logs the start (a line
// "qvrlnk01 PID TOPIC" in the machine's log/help.log) and opens a window
// titled with the topic's number and name until the window is closed. A
// missing or malformed topic is logged too, and ends it with exit code 2.

#include "host/help/HelpTopics.h"

#include "platform/framework/ScreenMain.h"
#include "platform/machine/Machine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// One line appended whole, so launchers started at once do not mix theirs.
void log_start(const std::string& argument) {
    const auto dir = qvr::machine::root() / "log";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string line = "qvrlnk01 " + std::to_string(::getpid()) + " " + argument + "\n";
    const int fd = ::open((dir / "help.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (::write(fd, line.data(), line.size()) < 0)
        std::perror("qvrlnk01: help.log");
    ::close(fd);
}

class CTopicWnd : public CWnd {
protected:
    void PostNcDestroy() override { PostQuitMessage(0); }
};

class CHelpLauncherApp : public CWinApp {
public:
    CHelpLauncherApp() : CWinApp("qvrlnk01") {}

    BOOL InitInstance() override {
        const std::string argument = m_lpCmdLine;
        log_start(argument);
        const auto topic = qvr::help::parse_topic(argument);
        if (!topic) {
            std::fprintf(stderr, "usage: qvrlnk01 TOPIC (as h413)\n");
            m_exitCode = 2;
            return FALSE;
        }
        const std::string title = qvr::help::topic_title(*topic);
        std::printf("qvrlnk01: %s\n", title.c_str());
        std::fflush(stdout);
        if (!m_window.CreateEx(0, nullptr, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{60, 60, 460, 220},
                               nullptr, 0))
            return FALSE;
        m_pMainWnd = &m_window;
        return TRUE;
    }
    int ExitInstance() override { return m_exitCode ? m_exitCode : CWinApp::ExitInstance(); }

private:
    CTopicWnd m_window;
    int m_exitCode = 0;
};

CHelpLauncherApp theApp;

} // namespace

int main(int argc, char** argv) { return qvr::framework::run_on_screen(argc, argv); }
