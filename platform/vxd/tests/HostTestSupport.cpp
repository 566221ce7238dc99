#include "platform/vxd/tests/HostTestSupport.h"

#include "platform/machine/Machine.h"
#include "platform/vxd/Wire.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <poll.h>
#include <sstream>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qvr::vxd::testing {

Child::Child(std::function<int(Child&)> body) {
    if (::pipe(m_to_parent) != 0 || ::pipe(m_to_child) != 0)
        std::abort();
    // Both pipes exist before the fork so that the two processes share them. Each side then closes
    // the ends it does not use; if the parent kept its write end, next_report() would not see end
    // of file when the child ends.
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(m_to_parent[0]);
        ::close(m_to_child[1]);
        // The body works on the child's own copy of this object. Leaving through _exit skips the
        // exit handlers and buffered output inherited from the test program.
        const int code = body(*this);
        ::_exit(code);
    }
    ::close(m_to_parent[1]);
    ::close(m_to_child[0]);
}

// Gives a child up to 10 s to end by itself. The pipes close after that, so a last report still
// finds a reader.
Child::~Child() {
    if (m_pid > 0 && wait() < 0)
        kill();
    ::close(m_to_parent[0]);
    ::close(m_to_child[1]);
}

// The line end is what next_report() splits on, so a line must not contain one.
void Child::report(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(m_to_parent[1], text.data(), text.size());
}

// Takes one byte for each call, so go() calls made early are not lost. It also returns when the
// time is up or the pipe closes, and does not tell the caller which.
void Child::wait_for_go() {
    pollfd p{m_to_child[0], POLLIN, 0};
    if (::poll(&p, 1, 30000) > 0) {
        char c;
        (void)!::read(m_to_child[0], &c, 1);
    }
}

std::string Child::next_report() {
    // One deadline covers the whole call, so a line arriving in pieces cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // One read may bring several lines: after "a\nb\n" this call returns a, and the next
        // returns b without touching the pipe.
        if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{m_to_parent[0], POLLIN, 0};
        // The check for time left comes first because poll takes a negative time-out as no limit.
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
            return "";
        char buf[256];
        const ssize_t n = ::read(m_to_parent[0], buf, sizeof buf);
        if (n <= 0)
            return "";
        m_buffer.append(buf, size_t(n));
    }
}

void Child::go() { (void)!::write(m_to_child[1], "g", 1); }

void Child::kill() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        // The child is reaped and its number may be reused, so later calls must not signal it.
        m_pid = -1;
    }
}

int Child::wait() {
    if (m_pid <= 0)
        return -1;
    int status = 0;
    const bool ended = eventually([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; });
    if (!ended) {
        kill();
        return -1;
    }
    m_pid = -1;
    // A child ended by a signal gives 128 plus its number, as in a shell: 139 for signal 11.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

uint32_t calls_since_load(Device& driver) {
    uint32_t block[2] = {0xFFFFFFFF, 0};
    auto answer = driver.io_control(1, block, sizeof block, nullptr, 0, nullptr);
    return answer.ok() && *answer == kErrorSuccess ? block[0] : 0;
}

// Tests the condition before the clock, so one that already holds succeeds whatever the limit. The
// limit does not interrupt a call of done() that blocks.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool ends_in_time(const std::function<void()>& work, const std::function<void()>& unblock,
                  std::chrono::milliseconds limit) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(limit) == std::future_status::ready)
        return true;
    if (unblock)
        unblock();
    done.wait();
    return false;
}

// A file that cannot be opened reads as an empty string, so tests can poll a log before it exists.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> debug_lines(const std::string& prefix) {
    std::vector<std::string> out;
    // A line ends in CR, LF or both in either order (a driver's code-0 line
    // ends in LF CR), so split on either and skip the empty pieces.
    const std::string text = read_file(debug_log_path());
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + begin, end - begin);
        if (!line.empty() && line.starts_with(prefix))
            out.emplace_back(line);
        // Steps over the separator; for a last line without one, this goes past the end and stops
        // the loop.
        begin = end + 1;
    }
    return out;
}

void write_port(int index, const sim::PortConfig& config) {
    std::filesystem::create_directories(sim::port_config_path(index).parent_path());
    if (auto saved = sim::save_port_config(sim::port_config_path(index), config); !saved)
        throw std::runtime_error(saved.error().describe());
}

void write_host_settings(const std::string& text) {
    const auto tmp = host_settings_path().string() + ".tmp";
    // The temporary stream closes at the end of this statement, so the text is complete before the
    // rename puts it in place in one step. A running host sees the old settings or the new, not
    // half a file.
    std::ofstream(tmp) << text;
    std::filesystem::rename(tmp, host_settings_path());
}

bool host_gone() { return !std::filesystem::exists(wire::socket_path()); }

RawClient::RawClient() {
    if (auto fd = wire::open_socket(wire::SocketRole::Connect); fd.ok())
        m_fd = std::move(*fd);
}

bool RawClient::send_header(uint32_t size, uint32_t kind) {
    const uint32_t head[2] = {size, kind};
    // MSG_NOSIGNAL turns a connection the host has closed into a failed send instead of a signal
    // that ends the test.
    return ::send(m_fd.get(), head, sizeof head, MSG_NOSIGNAL) == ssize_t(sizeof head);
}

bool RawClient::send(wire::Kind kind, const wire::Writer& body) {
    return wire::send(m_fd.get(), kind, body.body()).ok();
}

std::optional<wire::Message> RawClient::receive(std::chrono::milliseconds limit) {
    pollfd p{m_fd.get(), POLLIN, 0};
    if (::poll(&p, 1, int(limit.count())) <= 0)
        return std::nullopt;
    // The poll bounds the wait for the first byte; this time-out bounds the reads after it, should
    // a message stop halfway. 1500 ms becomes 1 s and 500,000 microseconds.
    timeval t{time_t(limit.count() / 1000), suseconds_t(limit.count() % 1000 * 1000)};
    ::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    auto m = wire::receive(m_fd.get());
    if (!m)
        return std::nullopt;
    return std::move(*m);
}

bool RawClient::ended_by_host(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{m_fd.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
            return false;
        char buf[65536];
        const ssize_t n = ::recv(m_fd.get(), buf, sizeof buf, MSG_DONTWAIT);
        // Zero is an orderly close, and an error such as a reset also counts as ended. EAGAIN and
        // EINTR go round again.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
}

int64_t RawClient::open(const std::string& name, wire::Kind kind) {
    // A refusal may come before the open goes, and the open then fails.
    (void)send(kind, wire::Writer().text(name));
    auto reply = receive();
    if (!reply || reply->kind != wire::Kind::OpenReply)
        return -1;
    wire::Reader r(reply->body);
    const uint32_t error = r.u32();
    // The wider type keeps an error of 0xFFFFFFFF apart from the -1 for no answer.
    return r.ok() ? int64_t(error) : -1;
}

} // namespace qvr::vxd::testing
