// The check of a port's shared records before they are followed. Any process
// of the machine can write into "VHZephMLCGlobal" and the port areas, so a
// record is not trusted: every address it holds must lie inside the port's
// area with the whole block it stands for, and every count and index within
// its table. A port whose records fail is damaged: it is set closed and down
// without following any of its addresses (what they pointed at stays in the
// area), and the call that found it fails.

#include "mlc/Manager.h"

#include <algorithm>

namespace qvr::mlc {

namespace {

// The longest chain of queued messages followed; a longer one is a loop.
constexpr int kMaxQueued = 1024;

class Bounds {
public:
    Bounds(const void* area, uint32_t size) : m_base(address_of(area)), m_size(area ? size : 0) {}
    // Whether [address, address + bytes) lies inside the area.
    bool holds(uint32_t address, uint32_t bytes) const {
        return address >= m_base && bytes <= m_size && address - m_base <= m_size - bytes;
    }

private:
    uint32_t m_base;
    uint32_t m_size;
};

bool stream_sound(const Bounds& area, const MlcStreamChannel& c) {
    if (!(c.flags & 1))
        return true;
    return c.ring_size > 0 && area.holds(c.ring_start, c.ring_size) && c.ring_end == c.ring_start + c.ring_size &&
           c.ring_read >= c.ring_start && c.ring_read < c.ring_end && c.ring_write >= c.ring_start &&
           c.ring_write < c.ring_end && c.waiting <= c.ring_size;
}

bool message_sound(const Bounds& area, const MlcMessageChannel& c, const MlcSocketInfo& socket) {
    if (c.buffers != 1 && c.buffers != 2)
        return false;
    if (c.next < -1 || c.next >= c.buffers)
        return false;
    for (int b = 0; b < c.buffers; ++b) {
        if (!area.holds(c.buffer[b], socket.to_host_payload) || c.length[b] > socket.to_host_payload)
            return false;
    }
    if (c.buffers == 1 && (c.buffer[1] != 0 || c.length[1] != 0))
        return false;
    uint32_t last = 0;
    int queued = 0;
    for (uint32_t q = c.queue_first; q; q = at<MlcQueuedMessage>(q)->next) {
        if (++queued > kMaxQueued || !area.holds(q, sizeof(MlcQueuedMessage)))
            return false;
        const uint32_t length = at<MlcQueuedMessage>(q)->length;
        if (length > socket.to_printer_payload || !area.holds(q, sizeof(MlcQueuedMessage) + length))
            return false;
        last = q;
    }
    return c.queue_last == last;
}

} // namespace

bool Manager::port_sound(int index) {
    const MlcPort& p = m_ports[index];
    if (!p.channel_table && !p.socket_table && !p.device_id)
        return p.table_entries == 0 && p.socket_entries == 0 && p.channels_open == 0;
    const Bounds area(m_port_area[index], kPortAreaBytes);
    if (p.table_entries > kMaxSlots || p.channels_open > p.table_entries)
        return false;
    if (p.channel_table ? !area.holds(p.channel_table, p.table_entries * 4u) : p.table_entries != 0)
        return false;
    if (p.socket_table ? !area.holds(p.socket_table, p.socket_entries * uint32_t(sizeof(MlcSocketInfo)))
                       : p.socket_entries != 0)
        return false;
    if (p.device_id && !area.holds(p.device_id, kDeviceIdBytes))
        return false;
    int open = 0;
    for (int slot = 0; slot < p.table_entries; ++slot) {
        const uint32_t record = at<uint32_t>(p.channel_table)[slot];
        if (!record)
            continue;
        ++open;
        if (!area.holds(record, sizeof(MlcMessageChannel)))
            return false;
        const auto& c = *at<MlcStreamChannel>(record);
        if (c.host_socket != 0x80 + slot || c.port != index)
            return false;
        if (c.type == MlcStream) {
            if (!area.holds(record, sizeof(MlcStreamChannel)) || c.socket_index >= p.socket_entries ||
                !stream_sound(area, c))
                return false;
        } else if (c.type == MlcMessage) {
            const auto& mc = *at<MlcMessageChannel>(record);
            if (mc.socket_index >= p.socket_entries ||
                !message_sound(area, mc, at<MlcSocketInfo>(p.socket_table)[mc.socket_index]))
                return false;
        } else {
            return false;
        }
    }
    return open == p.channels_open;
}

void Manager::drop_damaged_port(int index) {
    MlcPort& p = m_ports[index];
    if (p.link_handle) {
        MLCRedirect(static_cast<uint8_t>(index), 1);
        m_ops.close(static_cast<int32_t>(p.link_handle));
    }
    {
        GlobalLock lock(*this);
        m_global->channels_open = static_cast<int16_t>(std::max(0, m_global->channels_open - p.channels_open));
    }
    reset_port_record(index);
    awaited[index] = Awaited{};
    m_close_host_pending = true;
}

} // namespace qvr::mlc
