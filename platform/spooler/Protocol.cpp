/*
 * Packs spooler records into wire bodies and back, and moves framed messages, some carrying a file
 * descriptor, over a stream socket. Each record's put and get run the same field list, so the two
 * directions keep one order. A message is an eight-byte head, body length then kind, followed by
 * the body. The send and receive functions retry interrupted calls and carry on after short
 * transfers, returning once the whole message has passed or an error ends it. They keep no state
 * between calls, so callers sharing a socket must not interleave messages on it.
 */
#include "platform/spooler/Protocol.h"

#include "platform/machine/Machine.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace qvr::spooler {
namespace {

using vxd::wire::Reader;
using vxd::wire::Writer;

// One field list per record serves both directions.
struct Out {
    // The bound is ignored when writing: an overlong text is neither cut nor reported here, and
    // only the reading side applies the limit.
    Writer& w;
    void operator()(const std::string& s, uint32_t) { w.text(s); }
    void operator()(uint32_t v) { w.u32(v); }
};
struct In {
    Reader& r;
    void operator()(std::string& s, uint32_t max) { s = r.text(max); }
    void operator()(uint32_t& v) { v = r.u32(); }
};

// The order of the calls is the wire format, and the comma operator guarantees it runs left to
// right. Moving or adding a field changes both directions at once, so both ends must be built from
// the same list. put passes a const record and get a mutable one, hence the remove_const_t. The
// last branch takes whatever type the others don't name, which today is PortRecord; a new record
// type needs its own branch before it.
template <typename V, typename R> void fields(V&& v, R& r) {
    if constexpr (std::is_same_v<std::remove_const_t<R>, PrinterRecord>) {
        v(r.name, kMaxNameBytes), v(r.port, kMaxNameBytes), v(r.driver, kMaxNameBytes);
        v(r.datatype, kMaxDatatypeBytes), v(r.comment, kMaxTextBytes), v(r.monitor, kMaxNameBytes);
        v(r.attributes), v(r.status), v(r.jobs);
    } else if constexpr (std::is_same_v<std::remove_const_t<R>, JobRecord>) {
        v(r.id), v(r.printer, kMaxNameBytes), v(r.user, kMaxNameBytes), v(r.document, kMaxTextBytes);
        v(r.datatype, kMaxDatatypeBytes), v(r.output_file, kMaxTextBytes), v(r.driver, kMaxNameBytes);
        v(r.status), v(r.position), v(r.total_pages), v(r.pages_printed), v(r.size);
        v(r.submitted_low), v(r.submitted_high), v(r.status_text, kMaxTextBytes);
    } else if constexpr (std::is_same_v<std::remove_const_t<R>, DriverRecord>) {
        v(r.name, kMaxNameBytes), v(r.driver_path, kMaxTextBytes), v(r.data_file, kMaxTextBytes);
        v(r.config_file, kMaxTextBytes), v(r.help_file, kMaxTextBytes), v(r.dependent_files, kMaxTextBytes);
        v(r.monitor, kMaxNameBytes), v(r.datatype, kMaxDatatypeBytes), v(r.version);
    } else if constexpr (std::is_same_v<std::remove_const_t<R>, MonitorRecord>) {
        v(r.name, kMaxNameBytes), v(r.library, kMaxTextBytes);
    } else {
        v(r.name, kMaxNameBytes), v(r.monitor, kMaxNameBytes), v(r.description, kMaxTextBytes);
    }
}

} // namespace

void put(Writer& w, const PrinterRecord& r) { fields(Out{w}, r); }
void put(Writer& w, const JobRecord& r) { fields(Out{w}, r); }
void put(Writer& w, const DriverRecord& r) { fields(Out{w}, r); }
void put(Writer& w, const MonitorRecord& r) { fields(Out{w}, r); }
void put(Writer& w, const PortRecord& r) { fields(Out{w}, r); }
void get(Reader& r, PrinterRecord& out) { fields(In{r}, out); }
void get(Reader& r, JobRecord& out) { fields(In{r}, out); }
void get(Reader& r, DriverRecord& out) { fields(In{r}, out); }
void get(Reader& r, MonitorRecord& out) { fields(In{r}, out); }
void get(Reader& r, PortRecord& out) { fields(In{r}, out); }

uint32_t request_body_limit(vxd::wire::Kind kind) {
    const auto request = Request(kind);
    if (request == Request::Write)
        return 4 + kMaxWriteBytes;
    // The range relies on the enumeration's order: Reply (100) and Cancelled (101) lie past
    // DeviceCaps and get 0. A request added after DeviceCaps also gets 0 until this upper end
    // moves.
    return request >= Request::OpenPrinter && request <= Request::DeviceCaps ? kMaxRequestBytes : 0;
}

Result<void> send_with_descriptor(int fd, Request kind, std::span<const uint8_t> body, int descriptor) {
    uint32_t head[2] = {uint32_t(body.size()), uint32_t(kind)};
    iovec parts[2] = {{head, sizeof head}, {const_cast<uint8_t*>(body.data()), body.size()}};
    // CMSG_FIRSTHDR lays a cmsghdr over this array, so it needs that type's alignment and not that
    // of char.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = body.empty() ? 1 : 2;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &descriptor, sizeof(int));
    const size_t total = sizeof head + body.size();
    ssize_t n;
    // An interrupted call has sent nothing, so repeating it cannot pass the descriptor twice.
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process.
    while ((n = ::sendmsg(fd, &m, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (n < 0)
        return Error::from_errno("spooler: send");
    if (size_t(n) == total)
        return {};
    // The rest without the descriptor, which went with the first byte.
    std::vector<uint8_t> all(reinterpret_cast<uint8_t*>(head), reinterpret_cast<uint8_t*>(head) + sizeof head);
    // Head and body are joined so that one offset covers both. With a 100-byte body the total is
    // 108; if sendmsg took 50, sending resumes at offset 50, which is body byte 42.
    all.insert(all.end(), body.begin(), body.end());
    for (size_t done = size_t(n); done < total;) {
        const ssize_t k = ::send(fd, all.data() + done, total - done, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return Error::from_errno("spooler: send");
        done += size_t(k);
    }
    return {};
}

Result<Received> receive_with_descriptor(int fd) {
    Received out;
    uint32_t head[2];
    size_t got = 0;
    while (got < sizeof head) {
        // Asks for no more than the missing head bytes, so the body stays in the socket for the
        // plain recv loop below. The descriptor arrives with the head's bytes, which is why only
        // this loop needs recvmsg.
        iovec part{reinterpret_cast<uint8_t*>(head) + got, sizeof head - got};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr m{};
        m.msg_iov = &part;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &m, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        // Code 0 marks a peer that closed between messages, before any byte of a new one; a close
        // inside the head, or a failed read, gives EPROTO.
        if (n <= 0)
            return Error::with(n == 0 && got == 0 ? 0 : EPROTO, "spooler: connection closed");
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
                int passed;
                std::memcpy(&passed, CMSG_DATA(c), sizeof(int));
                out.descriptor.reset(passed);
            }
        got += size_t(n);
    }
    // Checked before the resize, so a false length cannot cause a huge allocation.
    if (head[0] > vxd::wire::kMaxBody)
        return Error::with(EMSGSIZE, "spooler: message too long");
    out.kind = Request(head[1]);
    out.body.resize(head[0]);
    for (got = 0; got < out.body.size();) {
        const ssize_t n = ::recv(fd, out.body.data() + got, out.body.size() - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Error::with(EPROTO, "spooler: connection closed");
        got += size_t(n);
    }
    return out;
}

// A result below size means a write failed or took nothing; the bytes counted are already in the
// file, so a caller that retries must continue after them.
size_t write_fully(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return done;
}

std::filesystem::path socket_path() { return machine::runtime_dir() / "spooler.sock"; }
std::filesystem::path start_lock_path() { return machine::runtime_dir() / "spooler.start.lock"; }
std::filesystem::path instance_lock_path() { return machine::runtime_dir() / "spooler.lock"; }

} // namespace qvr::spooler
