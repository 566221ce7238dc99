/*
 * Moves length-prefixed messages over unix stream sockets, and opens, accepts on and retires those
 * sockets. A message is two 32-bit words, body length and kind, followed by the body; send writes
 * them together, while receive checks the length against the kind's limit before it reads the
 * body. Reader then takes the body apart in the order Writer filled it, and remembers the first
 * failure. On the service side, open_socket listens, accept_connection admits peers of the same
 * user, and close_when_unwanted ends the service under the start lock so that no client is left
 * between two services.
 */
#include "platform/vxd/Wire.h"

#include "platform/machine/Machine.h"
#include "platform/vxd/IoControlLayout.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qvr::vxd::wire {
namespace {

// Sends the header and the body in one call where the socket takes them
// at once, so the peer wakes once per message.
Result<void> write_all(int fd, const uint8_t* head, size_t head_size, const uint8_t* body, size_t body_size,
                       SendMode mode) {
    const int flags = MSG_NOSIGNAL | (mode == SendMode::DontWait ? MSG_DONTWAIT : 0);
    iovec parts[2] = {{const_cast<uint8_t*>(head), head_size}, {const_cast<uint8_t*>(body), body_size}};
    size_t first = 0;
    // Steps past used-up parts. An empty body is skipped from the start, so sendmsg never gets
    // only empty parts, whose result of 0 would count as a failure below.
    auto skip_empty = [&] {
        while (first < 2 && parts[first].iov_len == 0)
            ++first;
    };
    skip_empty();
    while (first < 2) {
        msghdr m{};
        m.msg_iov = parts + first;
        m.msg_iovlen = 2 - first;
        const ssize_t n = ::sendmsg(fd, &m, flags);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Error::from_errno("kernel host: send");
        // Books a short send against the parts. With an 8-byte header, a 100-byte body and n = 50,
        // the first round takes 8 and moves on to the body, the second takes 42, and the next
        // sendmsg starts at body byte 42.
        for (size_t left = size_t(n); left > 0; skip_empty()) {
            const size_t take = std::min(left, parts[first].iov_len);
            parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + take;
            parts[first].iov_len -= take;
            left -= take;
        }
        skip_empty();
    }
    return {};
}

// Reads exactly `size` bytes; a clean end of stream before the first byte
// is an Error with code 0.
Result<void> read_all(int fd, uint8_t* data, size_t size, bool at_message_start) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::recv(fd, data + got, size - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Error::from_errno("kernel host: receive");
        // A stream that ends inside a header or a body gives EPROTO, so callers can tell a peer
        // that left between messages from one that broke off in the middle.
        if (n == 0)
            return Error::with(at_message_start && got == 0 ? 0 : EPROTO, "kernel host: connection closed");
        got += size_t(n);
    }
    return {};
}

// The first piece of a body that is read before more memory is taken.
constexpr size_t kFirstBodyPiece = 64u << 10;

} // namespace

uint32_t max_body(Kind kind) {
    // A text travels as a 4-byte length and its bytes, hence the extra 4 here and in the limits
    // below.
    constexpr uint32_t kText = 4 + kMaxStringBytes;
    switch (kind) {
    case Kind::OpenDevice:
    case Kind::OpenMonitor:
        return kText;
    case Kind::OpenReply:
        return 4 + 4 + 4096;
    case Kind::Close:
    case Kind::CloseReply:
    case Kind::PortGetTimeouts:
    case Kind::PortClearError:
    case Kind::PerfRead:
        return 0;
    case Kind::PortWrite:
        return 4 + kMaxDataBytes;
    case Kind::PortWriteReply:
        return 8;
    case Kind::PortTimeoutsReply:
        return 4 + 5 * 4;
    case Kind::PortSetTimeouts:
        return 5 * 4;
    case Kind::PortStatusReply:
        return 4;
    case Kind::IoControl:
    case Kind::IoControlReply:
    case Kind::PerfReadReply:
        return kMaxBody;
    }
    // Kind is cast from an unchecked header word, so a value without a case can get here. The
    // limit of 0 makes receive refuse it if it claims a body.
    return 0;
}

Result<void> send(int fd, Kind kind, std::span<const uint8_t> body, SendMode mode) {
    if (body.size() > kMaxBody)
        return Error::with(EMSGSIZE, "kernel host: message too long");
    uint32_t head[2] = {uint32_t(body.size()), uint32_t(kind)};
    return write_all(fd, reinterpret_cast<const uint8_t*>(head), sizeof head, body.data(), body.size(), mode);
}

void await_input(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Any answer, an error or a hang-up included, is for the receive to read.
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

Result<Message> receive(int fd, BodyLimit limit) {
    uint32_t head[2];
    QVR_TRY(read_all(fd, reinterpret_cast<uint8_t*>(head), sizeof head, true));
    Message m;
    m.kind = Kind(head[1]);
    const size_t size = head[0];
    if (size > (limit ? limit(m.kind) : kMaxBody))
        return Error::with(EMSGSIZE, "kernel host: message too long for its kind");
    // Grows by at most what has arrived, so a header alone cannot make the
    // receiver take the memory it claims.
    for (size_t got = 0; got < size;) {
        // Each piece at most doubles what has arrived: a body of 200 KiB is read up to 64, then
        // 128, then 200 KiB.
        const size_t next = std::min(size, std::max(kFirstBodyPiece, 2 * got));
        m.body.resize(next);
        // The pointer is taken after the resize, which may move the buffer. Passing false makes a
        // stream end here EPROTO even before the piece's first byte.
        QVR_TRY(read_all(fd, m.body.data() + got, next - got, false));
        got = next;
    }
    return m;
}

uint32_t Reader::u32() {
    // m_pos never passes the end of the body, so the subtraction cannot wrap around.
    if (!m_ok || m_body.size() - m_pos < 4) {
        m_ok = false;
        return 0;
    }
    uint32_t v;
    std::memcpy(&v, m_body.data() + m_pos, 4);
    m_pos += 4;
    return v;
}

// Returns a view into the body, not a copy, so it is valid only as long as the body is. A length
// above `max` or beyond the remaining bytes fails the reader.
std::span<const uint8_t> Reader::bytes(uint32_t max) {
    const uint32_t size = u32();
    if (!m_ok || size > max || m_body.size() - m_pos < size) {
        m_ok = false;
        return {};
    }
    auto out = m_body.subspan(m_pos, size);
    m_pos += size;
    return out;
}

// Copies the bytes, so the result outlives the body. A failed read and an empty text both give an
// empty string; only ok() tells them apart.
std::string Reader::text(uint32_t max) {
    auto b = bytes(max);
    return std::string(b.begin(), b.end());
}

void write_timeouts(Writer& w, const CommTimeouts& t) {
    w.u32(t.read_interval).u32(t.read_total_multiplier).u32(t.read_total_constant);
    w.u32(t.write_total_multiplier).u32(t.write_total_constant);
}

// The words carry no tags, so the order must match write_timeouts. A short body leaves zeros in
// the later fields, and the caller has to check ok().
CommTimeouts read_timeouts(Reader& r) {
    CommTimeouts t;
    t.read_interval = r.u32();
    t.read_total_multiplier = r.u32();
    t.read_total_constant = r.u32();
    t.write_total_multiplier = r.u32();
    t.write_total_constant = r.u32();
    return t;
}

Result<UniqueFd> open_socket(SocketRole role) { return open_socket(role, socket_path()); }

Result<UniqueFd> open_socket(SocketRole role, const std::filesystem::path& socket) {
    const std::string path = socket.string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path that just fills sun_path is refused too, since the terminating zero copied below
    // needs the last byte.
    if (path.size() >= sizeof addr.sun_path)
        return Error::with(ENAMETOOLONG, "kernel host: socket path too long");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return Error::from_errno("kernel host: socket");
    bool done = false;
    if (role == SocketRole::Connect) {
        done = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    } else {
        // A socket file left by a host that died; the caller holds the instance lock.
        ::unlink(path.c_str());
        // bind creates the socket file under this mask, which leaves group and others no access.
        // The mask belongs to the whole process, so it is put back right after.
        const mode_t old = ::umask(0077);
        done = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd.get(), 64) == 0;
        ::umask(old);
    }
    if (!done)
        return Error::from_errno(role == SocketRole::Connect ? "kernel host: connect" : "kernel host: listen");
    return fd;
}

Accepted accept_connection(int listener) {
    Accepted a;
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, kAcceptWaitMs) <= 0) {
        a.error = ETIMEDOUT;
        return a;
    }
    UniqueFd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
        a.error = errno;
        return a;
    }
    ucred peer{};
    socklen_t len = sizeof peer;
    // The kernel supplies the peer's user and process, so they don't depend on anything the client
    // sends. On a mismatch the local fd closes the connection on return.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
        a.error = EACCES;
        return a;
    }
    a.fd = std::move(fd);
    a.pid = peer.pid;
    return a;
}

// The caller owns the returned descriptor and must close it. A time-out or a failed accept also
// gives -1, but with *refused false.
int accept_own_user(int listener, bool* refused) {
    Accepted a = accept_connection(listener);
    *refused = a.error == EACCES;
    return a.fd ? a.fd.release() : -1;
}

bool close_when_unwanted(const std::filesystem::path& start_lock, const std::filesystem::path& socket,
                         int& listener, int& instance_lock) {
    const int fd = ::open(start_lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A machine whose run-time directory went away has no clients left.
    if (fd < 0)
        return errno == ENOENT;
    // A held start lock means a client may be starting or reaching the service right now, so the
    // service stays up and its caller can try again later.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    pollfd p{listener, POLLIN, 0};
    // Looks without waiting. A connection still in the backlog keeps the service alive, as closing
    // the listener would drop it.
    const bool waiting = ::poll(&p, 1, 0) > 0;
    if (!waiting) {
        // Gone for every client before the start lock is released: the next
        // one starts a new service, which must find the instance lock free.
        ::unlink(socket.c_str());
        ::close(std::exchange(listener, -1));
        ::close(std::exchange(instance_lock, -1));
    }
    ::close(fd);
    return !waiting;
}

bool close_when_unwanted(const std::filesystem::path& start_lock, const std::filesystem::path& socket,
                         UniqueFd& listener, UniqueFd& instance_lock) {
    // Ownership passes to plain descriptors for the call, as the other overload may close them.
    // The resets take back either the same descriptors or -1, so nothing is closed twice.
    int listener_fd = listener.release();
    int lock_fd = instance_lock.release();
    const bool closed = close_when_unwanted(start_lock, socket, listener_fd, lock_fd);
    listener.reset(listener_fd);
    instance_lock.reset(lock_fd);
    return closed;
}

std::filesystem::path socket_path() { return machine::runtime_dir() / "kernelhost.sock"; }
std::filesystem::path start_lock_path() { return machine::runtime_dir() / "kernelhost.start.lock"; }
std::filesystem::path instance_lock_path() { return machine::runtime_dir() / "kernelhost.lock"; }

} // namespace qvr::vxd::wire
