/*
 * Carries a client's device call over to a driver in two stages. parse() cuts the body into spans
 * without copying, in the order of the layout's buffers, so run() can pair both lists by index.
 * run() first checks the port handle, if the layout names one, then copies block and buffers into
 * heap blocks, swaps the slots for the copies' addresses and calls the driver. The reply is built
 * from those same copies before they are freed on return.
 */
#include "platform/vxd/host/IoControlRequest.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace qvr::vxd::host {
namespace {

// Most port handles one query asks a driver for.
constexpr size_t kMaxListedHandles = 64;

// A block of the kernel heap for the length of one call.
class HeapBlock {
public:
    // Uses the plain allocate(), so injected failures do not hit the host's own copies. Zeroing
    // matters because the heap reuses blocks: leftovers of an earlier call could otherwise travel
    // back in a reply.
    HeapBlock(LowHeap& heap, size_t size) : m_heap(heap), m_p(static_cast<uint8_t*>(heap.allocate(size))) {
        if (m_p)
            std::memset(m_p, 0, size);
    }
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
    ~HeapBlock() {
        if (m_p)
            m_heap.free(m_p);
    }
    uint8_t* get() const { return m_p; }
    // The cast loses nothing, since LowHeap reserves its region below 4 GiB.
    uint32_t address() const { return uint32_t(uintptr_t(m_p)); }

private:
    LowHeap& m_heap;
    uint8_t* m_p;
};

// True when the driver lists `handle` among the port handles it holds.
bool driver_holds(DriverModule& driver, HostServices& services, uint32_t handle) {
    uint32_t listed[kMaxListedHandles] = {};
    DeviceIoParams query;
    query.output = listed;
    query.output_size = sizeof listed;
    driver.control(kHostQueryPortHandles, services, &query);
    // The driver reports bytes, four to a handle: 12 bytes mean 3 handles. The cap keeps the
    // search inside the array whatever the driver reports. Handle 0 is refused even if listed, as
    // unused entries are 0 too.
    const size_t n = std::min<size_t>(query.bytes_returned / 4, kMaxListedHandles);
    return handle != 0 && std::find(listed, listed + n, handle) != listed + n;
}

} // namespace

Result<IoControlRequest> IoControlRequest::parse(std::span<const uint8_t> body) {
    auto refuse = [] { return Error::with(int(kErrorInvalidParameter), "I/O control: malformed request"); };
    wire::Reader r(body);
    IoControlRequest q;
    q.m_code = int32_t(r.u32());
    q.m_block = r.bytes(kMaxBlockBytes);
    q.m_out_size = r.u32();
    q.m_layout = &io_control_layout(q.m_code);
    for (const BufferSlot& b : q.m_layout->buffers) {
        const bool present = r.u32() != 0;
        // The limit for a string is one byte lower because run() appends the NUL.
        const auto bytes = r.bytes(b.kind == BufferKind::String ? kMaxStringBytes - 1 : kMaxDataBytes);
        if (b.kind != BufferKind::String) {
            // A buffer whose size cannot be worked out from the block refuses the request even
            // when it is absent; the exact match is asked only of one that is present.
            const auto size = buffer_size(b, q.m_block);
            if (!size || (present && bytes.size() != *size))
                return refuse();
        }
        q.m_incoming.push_back({present, bytes});
    }
    // Read errors are checked once, after the last read; leftover bytes also refuse the request.
    if (!r.ok() || !r.at_end() || q.m_out_size > kMaxOutputBytes)
        return refuse();
    return q;
}

Result<wire::Writer> IoControlRequest::run(DriverModule& driver, HostServices& services, LowHeap& heap,
                                           uint32_t device_handle) const {
    const IoControlLayout& layout = *m_layout;
    if (layout.handle_slot && !driver_holds(driver, services, read_slot(m_block, *layout.handle_slot)))
        return Error::with(int(kErrorInvalidHandle), "I/O control: not a port handle of the driver");
    auto no_room = [] { return Error::with(int(kErrorInvalidParameter), "I/O control: kernel heap full"); };

    // The driver's copy spans at least what the code's block needs, so a
    // short block reads 0 in its missing slots instead of beyond its end.
    const size_t block_span = std::max<size_t>({m_block.size(), layout.block_bytes, 4});
    HeapBlock host_block(heap, block_span);
    std::vector<std::unique_ptr<HeapBlock>> buffers;
    HeapBlock output(heap, std::max<uint32_t>(m_out_size, 1));
    if (!host_block.get() || !output.get())
        return no_room();
    // Must come before the slots are rewritten, or the client's addresses would overwrite those of
    // the copies.
    std::memcpy(host_block.get(), m_block.data(), m_block.size());
    std::span<uint8_t> slots(host_block.get(), block_span);
    for (size_t i = 0; i < layout.buffers.size(); ++i) {
        const BufferSlot& b = layout.buffers[i];
        if (!m_incoming[i].present) {
            // An absent buffer reaches the driver as 0, whatever the client left in the slot. The
            // null entry keeps the indexes in step with the layout.
            write_slot(slots, b.slot, 0);
            buffers.push_back(nullptr);
            continue;
        }
        // A string gets its terminating NUL from the zeroed block.
        const size_t size = m_incoming[i].bytes.size() + (b.kind == BufferKind::String ? 1 : 0);
        auto copy = std::make_unique<HeapBlock>(heap, std::max<size_t>(size, 1));
        if (!copy->get())
            return no_room();
        std::memcpy(copy->get(), m_incoming[i].bytes.data(), m_incoming[i].bytes.size());
        write_slot(slots, b.slot, copy->address());
        buffers.push_back(std::move(copy));
    }

    DeviceIoParams params;
    params.code = m_code;
    params.device_handle = device_handle;
    params.input = host_block.get();
    // The driver is told the size the client sent, not the padded span: 8 bytes stay 8 even if the
    // layout needs 20.
    params.input_size = uint32_t(m_block.size());
    params.output = m_out_size ? output.get() : nullptr;
    params.output_size = m_out_size;
    const uint32_t answer = driver.control(kW32DeviceIoControl, services, &params);

    wire::Writer w;
    w.u32(answer).u32(1).bytes({host_block.get(), m_block.size()});
    for (size_t i = 0; i < layout.buffers.size(); ++i) {
        if (layout.buffers[i].kind == BufferKind::String)
            continue;
        // Strings are not sent back; an absent buffer sends an empty span, so the ones after it
        // keep their place.
        w.bytes(buffers[i] ? std::span<const uint8_t>(buffers[i]->get(), m_incoming[i].bytes.size())
                           : std::span<const uint8_t>());
    }
    // A driver that reports 40 bytes for a 16-byte output gets only 16 sent.
    w.bytes({output.get(), std::min(params.bytes_returned, m_out_size)});
    return w;
}

} // namespace qvr::vxd::host
