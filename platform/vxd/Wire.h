#pragma once
// The kernel host's wire: length-prefixed messages on a unix stream socket,
// one connection per open device handle (so a process that dies closes its
// handles with its sockets). Both sides bound every length they read.

#include "platform/base/Result.h"
#include "platform/base/UniqueFd.h"
#include "platform/vxd/VxdServices.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace qvr::vxd::wire {

enum class Kind : uint32_t {
    OpenDevice = 1,      // name                      -> OpenReply
    OpenMonitor = 2,     // (statistics read-out)     -> OpenReply
    OpenReply = 3,       // u32 error, text
    Close = 4,           // closes the handle      -> CloseReply, then the end of the connection
    CloseReply = 5,
    IoControl = 10,      // see IoControlLayout.h     -> IoControlReply
    IoControlReply = 11,
    PortWrite = 20,      // bytes                     -> PortWriteReply
    PortWriteReply = 21, // u32 ok, u32 written
    PortGetTimeouts = 22,   //                        -> PortTimeoutsReply
    PortTimeoutsReply = 23, // u32 ok, 5 x u32
    PortSetTimeouts = 24,   // 5 x u32                -> PortStatusReply
    PortClearError = 25,    //                        -> PortStatusReply (flags)
    PortStatusReply = 26,   // u32
    PerfRead = 30,          //                        -> PerfReadReply
    PerfReadReply = 31,     // u32 count, {server, name, node, description, u32 value}
};

// Largest message body either side accepts: a parameter block, its buffers
// and their headers.
constexpr uint32_t kMaxBody = 17u << 20;

// Largest body a message of the kernel host's `kind` may claim (0 for a
// kind this protocol does not have): the limit its two sides receive with.
uint32_t max_body(Kind kind);

struct Message {
    Kind kind{};
    std::vector<uint8_t> body;
};

// Sends one message; retries short writes and EINTR. With DontWait a
// socket that cannot take it at once fails the send (EAGAIN).
enum class SendMode { Wait, DontWait };
[[nodiscard]] Result<void> send(int fd, Kind kind, std::span<const uint8_t> body, SendMode mode = SendMode::Wait);
// Receives one message. End of stream gives an Error with code 0; a body
// longer than `limit` says its kind may claim (kMaxBody for any kind when
// none is given), EMSGSIZE before anything is allocated. The body's memory
// grows with the bytes that arrive, not with what the header claims. With a
// `rest_within` above zero, a message whose first byte has come must be
// whole within that (real) time, else ETIMEDOUT: a sender that stops half
// way holds neither the receiver's thread nor its memory for long.
using BodyLimit = uint32_t (*)(Kind kind);
[[nodiscard]] Result<Message> receive(int fd, BodyLimit limit = nullptr,
                                      std::chrono::milliseconds rest_within = std::chrono::milliseconds(0));
// Waits, without a time limit, until something can be read on `fd` (a
// message, or the end of the stream). A thread that waits in a receive on a
// unix stream socket is also woken each time its peer takes what it sent,
// which in a request and its reply is one needless hand-off per side; a wait
// for input only is not. For the sides that wait for each message in turn.
void await_input(int fd);

// Builds a body of little-endian words, byte strings and texts.
class Writer {
public:
    Writer& u32(uint32_t v) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        m_bytes.insert(m_bytes.end(), b, b + 4);
        return *this;
    }
    Writer& bytes(std::span<const uint8_t> data) {
        u32(uint32_t(data.size()));
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        return *this;
    }
    Writer& text(std::string_view s) { return bytes({reinterpret_cast<const uint8_t*>(s.data()), s.size()}); }
    const std::vector<uint8_t>& body() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// Reads what Writer wrote. Every read checks the remaining length; after a
// failed read ok() is false and every further read yields zeros.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> body) : m_body(body) {}
    uint32_t u32();
    std::span<const uint8_t> bytes(uint32_t max);
    std::string text(uint32_t max);
    bool ok() const { return m_ok; }
    bool at_end() const { return m_pos == m_body.size(); }

private:
    std::span<const uint8_t> m_body;
    size_t m_pos = 0;
    bool m_ok = true;
};

// A port's time-outs as five words.
void write_timeouts(Writer& w, const CommTimeouts& t);
CommTimeouts read_timeouts(Reader& r);

// Where the running machine's kernel host listens, and its locks.
std::filesystem::path socket_path();
// A new stream socket, connected to (Connect) or bound and listening on
// (Listen, private to its user) the socket path.
enum class SocketRole { Connect, Listen };
[[nodiscard]] Result<UniqueFd> open_socket(SocketRole role);
// The same for another service's socket at `path`.
[[nodiscard]] Result<UniqueFd> open_socket(SocketRole role, const std::filesystem::path& path);
std::filesystem::path start_lock_path();
std::filesystem::path instance_lock_path();

// A service's listening socket and the identity of the socket file it made,
// so that it removes that file and never one a later service made at the
// same path (a machine removed and made again).
struct Listener {
    UniqueFd fd;
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
};
// Binds and listens at `path`, private to its user, replacing a socket file
// left by a service that died (the caller holds the instance lock).
[[nodiscard]] Result<Listener> listen_at(const std::filesystem::path& path);

// How long accept_connection waits: the services look at their own state
// (connections ended, time to exit) between two waits.
constexpr int kAcceptWaitMs = 100;

// The next connection waiting on `listener` with its peer's process, or
// none: `error` is then ETIMEDOUT when none came within kAcceptWaitMs, EACCES for a
// process of another user (refused and closed), or the accept's errno
// (EMFILE when this process has no descriptor left).
struct Accepted {
    UniqueFd fd;
    pid_t pid = 0;
    int error = 0;
};
[[nodiscard]] Accepted accept_connection(int listener);

// Who a service admits, so that one client cannot take it from the others:
// at most `most` connections at once (fewer when the process may not have
// the descriptors for them), at most `most_per_process` from one process.
// Its limits are the service's own, not those of the client that happened
// to start it: the soft limits of descriptors and address space are raised
// to the hard ones. It keeps a spare descriptor, so that a connection can
// still be taken and told why when the process has none left, and it backs
// off a moment after an accept that failed for want of descriptors or
// memory instead of spinning.
class ConnectionGate {
public:
    // How a refused connection is told why (then closed).
    using Refuse = std::function<void(UniqueFd fd, const std::string& why)>;
    ConnectionGate(size_t most, size_t most_per_process, Refuse refuse);

    size_t most() const { return m_most; }
    // The next connection on `listener`, or none (see accept_connection).
    [[nodiscard]] Accepted accept(int listener);
    // Admits an accepted connection, given the connections open now and
    // those of its process; else refuses it and returns false.
    [[nodiscard]] bool admit(Accepted& accepted, size_t open, size_t of_process);
    // Refuses a connection that cannot be served (no thread for it).
    void refuse(UniqueFd fd, const std::string& why) { m_refuse(std::move(fd), why); }

private:
    size_t m_most;
    size_t m_most_per_process;
    Refuse m_refuse;
    UniqueFd m_spare;
};

// A service's end under its clients' start lock: when the lock is free and
// nobody waits to be accepted, removes the socket file the listener made
// (when it is still that file) and closes the listener and the instance
// lock, so that the next client starts a new service; true then, or when
// the run-time directory is gone.
bool close_when_unwanted(const std::filesystem::path& start_lock, Listener& listener, UniqueFd& instance_lock);

} // namespace qvr::vxd::wire
