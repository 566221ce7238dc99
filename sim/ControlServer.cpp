#include "sim/ControlServer.h"

#include "platform/machine/Machine.h"
#include "sim/Bus.h"
#include "sim/PrinterControl.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

namespace qvr::sim {

namespace {

constexpr size_t kMaxLine = 4096;
// Each client has this long from its connection to the end of its answer.
constexpr int kClientMs = 1000;
// Clients served at once; a silent one holds its place until its time is up.
constexpr size_t kMaxClients = 64;
constexpr char kTimedOut[] = "error: printer control: no answer in time\n";

Result<sockaddr_un> address() {
    const std::string path = control_socket_path().string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path of exactly the array's size is refused too, since the copy below includes the
    // terminating zero.
    if (path.size() >= sizeof addr.sun_path)
        return Error::with(ENAMETOOLONG, "printer control: socket path too long");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

bool send_all(int fd, std::string_view text) {
    while (!text.empty()) {
        // send may take only part of the text, hence the loop; MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that could end the process.
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        text.remove_prefix(size_t(n));
    }
    return true;
}

} // namespace

std::filesystem::path control_socket_path() { return machine::runtime_dir() / "printer.sock"; }

Result<std::unique_ptr<ControlServer>> ControlServer::start(Bus& bus) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir = machine::runtime_dir();
    if (fs::create_directories(dir, ec))
        fs::permissions(dir, fs::perms::owner_all, ec);
    QVR_TRY_ASSIGN(const sockaddr_un addr, address());
    // Non-blocking: the serving thread takes every waiting client, then polls.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return Error::from_errno("printer control: socket");
    // A socket file left by a host that died: this host owns the machine's printers now.
    ::unlink(addr.sun_path);
    const mode_t old = ::umask(0077);
    const bool bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                       ::chmod(addr.sun_path, 0600) == 0 && ::listen(fd.get(), 16) == 0;
    ::umask(old);
    if (!bound)
        return Error::from_errno("printer control: listen on " + control_socket_path().string());
    std::unique_ptr<ControlServer> server(new ControlServer(bus, std::move(fd)));
    struct stat made {};
    if (::stat(addr.sun_path, &made) == 0)
        server->m_socket_inode = made.st_ino;
    server->m_thread = std::thread([s = server.get()] { s->run(); });
    return server;
}

ControlServer::ControlServer(Bus& bus, UniqueFd listener) : m_bus(bus), m_listener(std::move(listener)) {}

ControlServer::~ControlServer() {
    // The thread sees the flag when its poll times out, or after the client it is serving, so the
    // join can wait for that client.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    // Only the socket file this server made: a host that started since has its own.
    struct stat there {};
    if (::stat(control_socket_path().c_str(), &there) == 0 && there.st_ino == m_socket_inode)
        ::unlink(control_socket_path().c_str());
}

// One client of the socket: its line as it comes in, then the answer as it goes out.
struct ControlServer::Client {
    UniqueFd fd;
    std::chrono::steady_clock::time_point deadline;
    std::string line;
    std::string answer;
    size_t sent = 0;
    bool answering = false;
};

void ControlServer::run() {
    std::vector<Client> clients;
    std::vector<pollfd> polled;
    while (!m_stop) {
        const auto now = std::chrono::steady_clock::now();
        int wait_ms = 50;
        polled.clear();
        for (const Client& c : clients) {
            polled.push_back({c.fd.get(), short(c.answering ? POLLOUT : POLLIN), 0});
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
            wait_ms = int(std::clamp<int64_t>(left, 0, wait_ms));
        }
        // At the cap, the clients there are are served (or time out) before more are taken.
        const bool accepting = clients.size() < kMaxClients;
        if (accepting)
            polled.push_back({m_listener.get(), POLLIN, 0});
        if (::poll(polled.data(), polled.size(), wait_ms) < 0 && errno != EINTR)
            continue;
        for (size_t i = 0; i < clients.size(); ++i)
            if (polled[i].revents != 0)
                step(clients[i]);
        if (accepting && (polled.back().revents & POLLIN))
            accept_clients(clients);
        const auto after = std::chrono::steady_clock::now();
        std::erase_if(clients, [after](Client& c) {
            if (c.fd && after >= c.deadline && !c.answering)
                (void)::send(c.fd.get(), kTimedOut, sizeof kTimedOut - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            return !c.fd || after >= c.deadline;
        });
    }
}

void ControlServer::accept_clients(std::vector<Client>& clients) {
    while (clients.size() < kMaxClients) {
        UniqueFd client(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client)
            return;
        ucred peer{};
        socklen_t len = sizeof peer;
        if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid())
            continue; // another user's process: closed unanswered
        clients.push_back({std::move(client), std::chrono::steady_clock::now() + std::chrono::milliseconds(kClientMs)});
    }
}

// Reads what the client has sent and answers once its line is whole (or it
// has sent all it will); sends what of the answer its socket takes. A client
// that is done, or whose socket failed, is closed.
void ControlServer::step(Client& c) {
    if (c.answering) {
        while (c.sent < c.answer.size()) {
            const ssize_t n = ::send(c.fd.get(), c.answer.data() + c.sent, c.answer.size() - c.sent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            if (n <= 0)
                break;
            c.sent += size_t(n);
        }
        c.fd.reset();
        return;
    }
    for (;;) {
        char buffer[512];
        const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n < 0) {
            c.fd.reset();
            return;
        }
        c.line.append(buffer, size_t(n));
        const size_t nl = c.line.find('\n');
        if (nl == std::string::npos && c.line.size() > kMaxLine) {
            c.answer = "error: printer control: line too long\n";
        } else if (nl != std::string::npos || n == 0) {
            c.line.resize(std::min(nl, c.line.size()));
            c.answer = handle(c.line);
        } else {
            continue;
        }
        c.answering = true;
        return step(c);
    }
}

std::string ControlServer::handle(std::string_view line) {
    auto words = split_command(line);
    if (!words)
        return "error: " + words.error().what + "\n";
    int port = 0;
    if (!words->empty() && words->front().size() == 4 && words->front().compare(0, 3, "lpt") == 0) {
        const char digit = words->front()[3];
        if (digit < '1' || digit > '3')
            return "error: the port must be lpt1, lpt2 or lpt3\n";
        port = digit - '1';
        words->erase(words->begin());
    }
    auto command = parse_printer_command(*words);
    if (!command)
        return "error: " + command.error().what + "\n";
    auto guard = m_bus.lock();
    PrinterStack* printer = m_bus.stack(port);
    if (!printer)
        return "error: no printer on LPT" + std::to_string(port + 1) + "\n";
    std::string out;
    // The host serves every port client: no command may end it.
    try {
        out = (*command)(*printer);
    } catch (const std::exception& e) {
        return std::string("error: the command failed: ") + e.what() + "\n";
    }
    // An object command finds its fault only against the object.
    if (out.rfind("error: ", 0) == 0)
        return out.substr(0, out.find('\n') + 1);
    return "ok\n" + out;
}

// A refusal by the server comes back as a successful result whose text starts with "error: "; an
// Error here means the exchange itself failed.
Result<std::string> send_control_line(std::string_view line) {
    // The added 1 is the newline sent after the line, so 4095 characters still fit.
    if (line.size() + 1 > kMaxLine || line.find('\n') != std::string_view::npos)
        return Error::with(EINVAL, "command too long");
    QVR_TRY_ASSIGN(const sockaddr_un addr, address());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return Error::from_errno("printer control: socket");
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return Error::from_errno("no running printer on this machine (" + control_socket_path().string() + ")");
    if (!send_all(fd.get(), std::string(line) + "\n"))
        return Error::from_errno("printer control: write");
    ::shutdown(fd.get(), SHUT_WR);
    // Status lists every object: allow a long answer, but not an endless one.
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
            return Error::with(ETIMEDOUT, "the printer did not answer in time");
        char buffer[4096];
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0)
            return Error::from_errno("printer control: read");
        // The server's close marks the end of the answer, since no length is sent.
        if (n == 0)
            break;
        answer.append(buffer, size_t(n));
        if (answer.size() > 1024 * 1024)
            return Error::with(EMSGSIZE, "the printer's answer is too long");
    }
    return answer;
}

} // namespace qvr::sim
