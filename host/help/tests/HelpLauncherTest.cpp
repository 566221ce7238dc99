// The help launcher's stand-in: the topics it names, and its start by the
// toolbox's command line in a process of its own.

#include "host/help/HelpTopics.h"

#include "platform/controls/Controls.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/files/StoreFile.h"
#include "platform/user/tests/Watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace {

TEST(HelpTopicsTest, TopicsAreNamedByNumber) {
    const struct {
        const char* argument;
        const char* title;  // null: no topic
    } cases[] = {
        {"h413", "Help topic 413: Show Me"},
        {"h401", "Help topic 401: Show Me"},
        {"h101", "Help topic 101: Add paper."},
        {"h10", "Help topic 10: Other Help topics."},
        {"h208", "Help topic 208: Printer pauses for a long time."},
        {"j500", "Presentation 500: VH Lumora CD presentation"},
        {"H426", "Help topic 426: Color balance."},
        {"h999", "Help topic 999"},
        {"", nullptr},
        {"h", nullptr},
        {"413", nullptr},
        {"h4x3", nullptr},
        {"h12345", nullptr},
        {"h413 h414", nullptr},
    };
    for (const auto& c : cases) {
        const auto topic = qvr::help::parse_topic(c.argument);
        if (!c.title) {
            EXPECT_FALSE(topic) << c.argument;
            continue;
        }
        ASSERT_TRUE(topic) << c.argument;
        EXPECT_EQ(qvr::help::topic_title(*topic), c.title);
    }
}

using HelpLauncherTest = qvr::user::testing::UserTest;

// The toolbox's line, hidden, finds the launcher beside the program; the
// launcher logs its start with its topic and stays until it is ended.
TEST_F(HelpLauncherTest, TheToolboxsLineStartsTheLauncherWithItsTopic) {
    ASSERT_GT(WinExec("qvrlnk01.exe h413", 0), 31u);
    const auto log = machine_root() / "log" / "help.log";
    std::string line;
    // The launcher tells nothing but its log: read it until the line is there.
    for (int tries = 0; tries < 2000 && line.empty(); ++tries) {
        if (auto text = qvr::files::read_whole_file(log); text && text->find('\n') != std::string::npos)
            line = text->substr(0, text->find('\n'));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::istringstream words(line);
    std::string program, topic;
    int pid = 0;
    words >> program >> pid >> topic;
    ASSERT_EQ(program, "qvrlnk01") << line;
    EXPECT_EQ(topic, "h413");
    ASSERT_GT(pid, 0);
    // Still up: the window stays until it is closed.
    const auto id = static_cast<qvr::kernel::ProcessId>(pid);
    auto process = qvr::kernel::open_process(id);
    ASSERT_TRUE(process);
    EXPECT_TRUE(qvr::kernel::is_process_alive(id));
    ASSERT_TRUE(qvr::kernel::terminate_process(id));
    EXPECT_TRUE(qvr::kernel::wait_for_single(*process, qvr::kernel::kInfinite));
    (void)qvr::kernel::close_handle(*process);
}

TEST_F(HelpLauncherTest, ALauncherWithoutATopicEndsWithCode2) {
    auto started = qvr::controls::start_program("qvrlnk01", std::vector<std::string>{});
    ASSERT_TRUE(started);
    ASSERT_TRUE(qvr::kernel::wait_for_single(started->handle, qvr::kernel::kInfinite));
    auto code = qvr::kernel::process_exit_code(started->handle);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 2u);
    (void)qvr::kernel::close_handle(started->handle);
}

} // namespace
