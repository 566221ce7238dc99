/*
 * Turns calls on a device handle into request and reply messages over a socket to the kernel host
 * process. Opening goes through open_on_host, and the connection it returns is the handle. The
 * I/O-control and port methods pack their arguments with a Writer, pass through call() for one
 * exchange, then check the Reader before trusting what it read. Moving a Device hands over its
 * descriptor, and closing tells the host and waits for it within a limit. The statistics read-out
 * uses a short-lived connection of its own.
 */
#include "platform/vxd/Device.h"

#include "platform/machine/Machine.h"
#include "platform/vxd/HostLauncher.h"
#include "platform/vxd/IoControlLayout.h"

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace qvr::vxd {
namespace {

// Folds any transport failure into one code, so callers test for kErrorHostUnavailable while the
// text keeps the cause.
Error lost(const Error& e) { return Error::with(kErrorHostUnavailable, e.describe()); }

// One request and its reply of the expected kind.
Result<wire::Message> call(int fd, wire::Kind kind, const wire::Writer& body, wire::Kind reply_kind) {
    if (fd < 0)
        return Error::with(EBADF, "device: closed handle");
    if (auto sent = wire::send(fd, kind, body.body()); !sent)
        return lost(sent.error());
    wire::await_input(fd);
    auto reply = wire::receive(fd, wire::max_body);
    if (!reply)
        return lost(reply.error());
    if (reply->kind != reply_kind)
        return Error::with(EPROTO, "device: unexpected answer from the kernel host");
    return reply;
}

Error malformed() { return Error::with(EPROTO, "device: malformed answer from the kernel host"); }

constexpr time_t kCloseLimitSeconds = 10;

// Closes the handle and waits (bounded) until the host has closed it.
void close_handle(UniqueFd& fd) {
    if (!fd)
        return;
    // The reply's content is ignored; receiving it only marks that the host is done. If the send
    // fails there is nothing to wait for. The receive time-out keeps a silent host from blocking a
    // destructor without end.
    if (wire::send(fd.get(), wire::Kind::Close, {})) {
        timeval limit{kCloseLimitSeconds, 0};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        (void)wire::receive(fd.get(), wire::max_body);
    }
    fd.reset();
}

} // namespace

Device::Device(Device&& other) noexcept : m_fd(std::move(other.m_fd)) {}

Device& Device::operator=(Device&& other) noexcept {
    // Without this test a self-assignment would close the handle it is meant to keep. The old
    // handle goes through close_handle first, because moving over the descriptor alone would skip
    // the Close exchange.
    if (this != &other) {
        close_handle(m_fd);
        m_fd = std::move(other.m_fd);
    }
    return *this;
}

Device::~Device() { close_handle(m_fd); }

Result<Device> Device::open(std::string_view name) {
    QVR_TRY_ASSIGN(UniqueFd fd, open_on_host(wire::Kind::OpenDevice, name));
    return Device(std::move(fd));
}

Result<uint32_t> Device::io_control(int32_t code, void* in, uint32_t in_size, void* out, uint32_t out_size,
                                    uint32_t* returned) {
    // Reads the address from the live block, so it must run before the block is overwritten with
    // the reply. A null block becomes an empty span, whose slots read as 0 and so give null.
    auto slot_address = [&](uint32_t slot) {
        return reinterpret_cast<uint8_t*>(uintptr_t(read_slot({static_cast<uint8_t*>(in), in ? in_size : 0}, slot)));
    };
    return marshal_io_control(code, in, in_size, out, out_size, returned, slot_address);
}

Result<uint32_t> Device::io_control_wide(int32_t code, void* in, uint32_t in_size, void* out, uint32_t out_size,
                                         uint32_t* returned, std::span<void* const> addresses) {
    // Indexed by slot number, not by position in the layout: for code 7 the buffers are
    // addresses[1] and addresses[2]. A slot beyond the span counts as a null buffer.
    auto slot_address = [&](uint32_t slot) {
        return slot < addresses.size() ? static_cast<uint8_t*>(addresses[slot]) : nullptr;
    };
    return marshal_io_control(code, in, in_size, out, out_size, returned, slot_address);
}

template <typename AddressOf>
Result<uint32_t> Device::marshal_io_control(int32_t code, void* in, uint32_t in_size, void* out, uint32_t out_size,
                                            uint32_t* returned, AddressOf address_of) {
    // Cleared first, so that every early return reports 0 bytes.
    if (returned)
        *returned = 0;
    if (in_size > kMaxBlockBytes || out_size > kMaxOutputBytes || (in_size > 0 && !in) || (out_size > 0 && !out))
        return kErrorInvalidParameter;
    std::span<uint8_t> block(static_cast<uint8_t*>(in), in_size);
    const IoControlLayout& layout = io_control_layout(code);

    // The block, then each buffer its slots point at, as its layout says.
    wire::Writer w;
    // For code 5 with 100 in slot 3, the message is the code, the block, out_size, then a presence
    // flag and the 100 bytes that slot 2 points at.
    w.u32(uint32_t(code)).bytes(block).u32(out_size);
    for (const BufferSlot& b : layout.buffers) {
        const uint8_t* p = address_of(b.slot);
        w.u32(p != nullptr);
        // At most 255 characters are sent, without the NUL: a 300-character name loses its last
        // 45.
        if (b.kind == BufferKind::String) {
            // A name is cut at its bound.
            const size_t n = p ? ::strnlen(reinterpret_cast<const char*>(p), kMaxStringBytes - 1) : 0;
            w.bytes({p, n});
            continue;
        }
        // The length comes from the caller's block, so a negative one or one above 16 MiB is
        // refused before anything is sent.
        const auto size = buffer_size(b, block);
        if (!size)
            return kErrorInvalidParameter;
        w.bytes(p ? std::span<const uint8_t>(p, *size) : std::span<const uint8_t>());
    }
    QVR_TRY_ASSIGN(const wire::Message reply, call(m_fd.get(), wire::Kind::IoControl, w,
                                                   wire::Kind::IoControlReply));
    wire::Reader r(reply.body);
    const uint32_t answer = r.u32();
    const uint32_t touched = r.u32();
    if (!r.ok())
        return malformed();
    // With this flag at 0 the rest of the reply is not read and the caller's memory stays as it
    // was.
    if (!touched)
        return answer;
    // Read everything first, so a malformed answer changes nothing.
    auto new_block = r.bytes(kMaxBlockBytes);
    std::vector<std::span<const uint8_t>> buffers;
    for (const BufferSlot& b : layout.buffers)
        if (b.kind != BufferKind::String)
            buffers.push_back(r.bytes(kMaxDataBytes));
    auto output = r.bytes(out_size);
    if (!r.ok() || new_block.size() != block.size())
        return malformed();

    // Buffers go back to the addresses the caller's slots held before the call.
    size_t i = 0;
    // This must precede the block copy: both the address and the length are read from the block,
    // and the driver may have changed its length slot. A buffer is copied only when its size
    // equals the one computed from the caller's block.
    for (const BufferSlot& b : layout.buffers) {
        if (b.kind == BufferKind::String)
            continue;
        uint8_t* p = address_of(b.slot);
        const auto size = buffer_size(b, block);
        if (p && size && *size > 0 && buffers[i].size() == *size)
            std::memcpy(p, buffers[i].data(), buffers[i].size());
        // Counts only non-String buffers, in step with how they were read: for code 7 the String
        // in slot 1 is passed over and slot 2 takes buffers[0].
        ++i;
    }
    // Saves the caller's addresses, since the returned block replaces every slot. For code 7,
    // slots 1 and 2 are put back while slots 0 and 3 keep the returned values. Slots past a short
    // block read as 0 and are not written.
    std::vector<uint32_t> addresses;
    for (const BufferSlot& b : layout.buffers)
        addresses.push_back(read_slot(block, b.slot));
    // An empty block may come as a null pointer, which memcpy must never see.
    if (!block.empty())
        std::memcpy(block.data(), new_block.data(), block.size());
    for (size_t k = 0; k < layout.buffers.size(); ++k)
        write_slot(block, layout.buffers[k].slot, addresses[k]);
    if (!output.empty())
        std::memcpy(out, output.data(), output.size());
    if (returned)
        *returned = uint32_t(output.size());
    return answer;
}

Result<Device::WriteResult> Device::write(const void* data, uint32_t length) {
    if (length > kMaxDataBytes)
        return Error::with(EMSGSIZE, "device: write too long");
    if (length > 0 && !data)
        return Error::with(EFAULT, "device: no data");
    wire::Writer w;
    w.bytes({static_cast<const uint8_t*>(data), length});
    QVR_TRY_ASSIGN(const wire::Message reply, call(m_fd.get(), wire::Kind::PortWrite, w,
                                                   wire::Kind::PortWriteReply));
    wire::Reader r(reply.body);
    WriteResult out;
    // An incomplete write is a normal result with ok false and its count, not an Error.
    out.ok = r.u32() != 0;
    out.written = r.u32();
    if (!r.ok())
        return malformed();
    return out;
}

Result<CommTimeouts> Device::get_timeouts() {
    QVR_TRY_ASSIGN(const wire::Message reply, call(m_fd.get(), wire::Kind::PortGetTimeouts, wire::Writer(),
                                                   wire::Kind::PortTimeoutsReply));
    wire::Reader r(reply.body);
    // The time-outs are read before the flag is tested, so a truncated reply is reported as
    // malformed rather than as a refusal.
    const bool ok = r.u32() != 0;
    const CommTimeouts t = wire::read_timeouts(r);
    if (!r.ok())
        return malformed();
    if (!ok)
        return Error::with(31, "device: time-outs not available");
    return t;
}

Result<void> Device::set_timeouts(const CommTimeouts& t) {
    wire::Writer w;
    wire::write_timeouts(w, t);
    QVR_TRY_ASSIGN(const wire::Message reply, call(m_fd.get(), wire::Kind::PortSetTimeouts, w,
                                                   wire::Kind::PortStatusReply));
    wire::Reader r(reply.body);
    const uint32_t ok = r.u32();
    if (!r.ok())
        return malformed();
    if (!ok)
        return Error::with(1, "device: not a port device");
    return {};
}

Result<uint32_t> Device::clear_error() {
    QVR_TRY_ASSIGN(const wire::Message reply, call(m_fd.get(), wire::Kind::PortClearError, wire::Writer(),
                                                   wire::Kind::PortStatusReply));
    wire::Reader r(reply.body);
    // The same reply kind carries a success flag in set_timeouts, but here its word is the flag
    // bits, so 0 means no error.
    const uint32_t flags = r.u32();
    if (!r.ok())
        return malformed();
    return flags;
}

Result<std::vector<PerfStatistic>> read_perf_statistics() {
    // Any failure to open gives an empty list; only failures after that become an Error.
    auto fd = open_on_host(wire::Kind::OpenMonitor, "");
    if (!fd)
        return std::vector<PerfStatistic>{};
    auto reply = call(fd->get(), wire::Kind::PerfRead, wire::Writer(), wire::Kind::PerfReadReply);
    fd->reset();
    if (!reply)
        return reply.error();
    wire::Reader r(reply->body);
    // The cap keeps a bad count from driving a huge allocation: a count of 5000 reads 1024 records
    // and leaves the rest.
    std::vector<PerfStatistic> stats(std::min<uint32_t>(r.u32(), 1024));
    for (auto& s : stats) {
        s.server = r.text(256);
        s.name = r.text(256);
        s.node_name = r.text(256);
        s.description = r.text(1024);
        s.value = r.u32();
    }
    if (!r.ok())
        return malformed();
    return stats;
}

// These functions only build paths under the machine's root; they neither create the files nor
// check that they exist.
std::filesystem::path host_settings_path() { return machine::root() / "kernelhost.ini"; }
std::filesystem::path debug_log_path() { return machine::root() / "kernelhost" / "debug.log"; }
std::filesystem::path host_log_path() { return machine::root() / "kernelhost" / "host.log"; }

} // namespace qvr::vxd
