/*
 * Starts a qvrtesthelper child for a test, steers it and reads back what it did. The test and the
 * child share no pipe: the tag made at the start names both the child's report file and its
 * barrier events, and each side builds those names with the same two functions. A barrier is a
 * pair of events, "arrived" set by the child and "go" set by the test. The object owns the process
 * handle and its "go" events until destruction, which first makes sure that the child has ended.
 */
#include "platform/testing/HelperProcess.h"

#include "platform/kernel/Clock.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Wait.h"
#include "platform/machine/Machine.h"

#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace qvr::testing {
namespace {

// Turns a real time-out into machine time: 20 s at a time scale of 10 gives 200000. The cap stays
// one below 0xFFFFFFFF, the Windows INFINITE, so a very long limit remains a limit.
uint32_t machine_ms(std::chrono::milliseconds real) {
    const double ms = static_cast<double>(real.count()) * kernel::time_scale();
    return ms >= 0xFFFFFFFE ? 0xFFFFFFFE : static_cast<uint32_t>(ms);
}

} // namespace

std::string helper_report_path(std::string_view tag) {
    return (machine::root() / "helpers" / (std::string(tag) + ".log")).string();
}

// The tag keeps helpers apart that use the same barrier name: tag "812-1", barrier "b" and side
// "go" give "qvrtesthelper.812-1.b.go".
std::string helper_barrier_name(std::string_view tag, std::string_view barrier, std::string_view side) {
    return "qvrtesthelper." + std::string(tag) + "." + std::string(barrier) + "." + std::string(side);
}

HelperProcess HelperProcess::start(std::vector<std::string> steps) { return start_helper(std::move(steps), nullptr); }

HelperProcess HelperProcess::start_with_command_line(std::vector<std::string> steps, std::string_view command_line) {
    return start_helper(std::move(steps), &command_line);
}

HelperProcess HelperProcess::start_helper(std::vector<std::string> steps, const std::string_view* command_line) {
    // Process id plus counter, such as "812-1" and then "812-2", keeps tags distinct between test
    // processes and threads. The helper appends to its report, so a repeated tag would mix two
    // reports.
    static std::atomic<int> counter{0};
    std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++counter);
    std::vector<std::string> args{"--tag", tag};
    args.insert(args.end(), steps.begin(), steps.end());
    auto started = command_line ? kernel::start_process_with_command_line("qvrtesthelper", args, *command_line)
                                : kernel::start_process("qvrtesthelper", args);
    if (!started)
        throw std::runtime_error("cannot start qvrtesthelper: " + started.error().describe());
    return HelperProcess(std::move(tag), started->handle, started->id);
}

HelperProcess::HelperProcess(std::string tag, kernel::Handle handle, kernel::ProcessId pid)
    : m_tag(std::move(tag)), m_handle(handle), m_pid(pid) {}

HelperProcess::HelperProcess(HelperProcess&& other) noexcept
    : m_tag(std::move(other.m_tag)), m_handle(other.m_handle), m_pid(other.m_pid),
      m_open_go(std::move(other.m_open_go)) {
    // The emptied object must not end the process it gave away: a null handle makes its destructor
    // return at once, and a zero pid turns its kill() into nothing.
    other.m_handle = kernel::kNullHandle;
    other.m_pid = 0;
}

HelperProcess::~HelperProcess() {
    if (m_handle == kernel::kNullHandle)
        return;
    // A zero time-out only asks whether the process has ended.
    if (!wait_exit(std::chrono::milliseconds(0))) {
        kill();
        (void)wait_exit(std::chrono::seconds(20));
    }
    for (kernel::Handle go : m_open_go)
        (void)kernel::close_handle(go);
    (void)kernel::close_handle(m_handle);
}

// Creating also opens an existing event, so it does not matter which side gets to the barrier
// first.
kernel::Handle HelperProcess::barrier_event(std::string_view barrier, std::string_view side) {
    auto e = kernel::create_event(helper_barrier_name(m_tag, barrier, side), kernel::Reset::Manual,
                                  kernel::InitialState::Clear);
    if (!e)
        throw std::runtime_error("barrier event: " + e.error().describe());
    return e->handle;
}

bool HelperProcess::reached(std::string_view barrier, std::chrono::milliseconds timeout) {
    const kernel::Handle arrived = barrier_event(barrier, "arrived");
    // Also wake when the helper ends without reaching the barrier.
    const kernel::Handle list[] = {arrived, m_handle};
    auto r = kernel::wait_for_multiple(list, machine_ms(timeout));
    (void)kernel::close_handle(arrived);
    // Index 0 is the arrived event; index 1 would be the process itself, ended.
    return r && r->status == kernel::WaitStatus::Signalled && r->index == 0;
}

void HelperProcess::release(std::string_view barrier) {
    const kernel::Handle go = barrier_event(barrier, "go");
    (void)kernel::set_event(go);
    m_open_go.push_back(go);
}

bool HelperProcess::pass(std::string_view barrier, std::chrono::milliseconds timeout) {
    // When this fails, "go" stays unset, so a helper that arrives late still stops at the barrier.
    if (!reached(barrier, timeout))
        return false;
    release(barrier);
    return true;
}

void HelperProcess::kill() {
    // kill(2) with pid 0 would signal the caller's whole process group, the test included.
    if (m_pid != 0)
        ::kill(static_cast<pid_t>(m_pid), SIGKILL);
}

std::optional<uint32_t> HelperProcess::wait_exit(std::chrono::milliseconds timeout) {
    auto r = kernel::wait_for_single(m_handle, machine_ms(timeout));
    if (!r || r->status != kernel::WaitStatus::Signalled)
        return std::nullopt;
    auto code = kernel::process_exit_code(m_handle);
    if (!code || code.value() == kernel::kStillActive)
        return std::nullopt;
    return code.value();
}

std::vector<std::string> HelperProcess::outcomes() const {
    std::vector<std::string> out;
    std::ifstream in(helper_report_path(m_tag));
    for (std::string line; std::getline(in, line);) {
        // "event ping auto -> created" yields "created"; the 4 is the length of the arrow with its
        // spaces. A missing report gives an empty list.
        const auto arrow = line.find(" -> ");
        if (arrow != std::string::npos)
            out.push_back(line.substr(arrow + 4));
    }
    return out;
}

std::string HelperProcess::report() const {
    std::ifstream in(helper_report_path(m_tag));
    std::stringstream s;
    s << in.rdbuf();
    return "helper " + m_tag + " report:\n" + s.str();
}

} // namespace qvr::testing
