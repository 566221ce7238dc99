/*
 * Takes print bytes up to its room, keeps those that fit under the memory limit and only counts
 * the others.
 */
#include "sim/ByteKeepingSink.h"

#include <algorithm>

namespace qvr::sim {

size_t ByteKeepingSink::room() const {
    if (m_held || m_paper_out || m_stopped)
        return 0;
    return m_room_limit;
}

size_t ByteKeepingSink::accept(std::span<const uint8_t> bytes) {
    const size_t n = std::min(bytes.size(), room());
    // The inner min stops the subtraction from wrapping: with limit 10, 8 bytes kept and n = 5,
    // kept is 2.
    const size_t kept = std::min(n, m_limit - std::min(m_limit, m_bytes.size()));
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.begin() + ptrdiff_t(kept));
    m_total += n;
    if (m_room_limit != SIZE_MAX)
        m_room_limit -= n;
    return n;
}

PrintStreamStatus ByteKeepingSink::status() const {
    PrintStreamStatus s;
    s.busy = m_held;
    s.paper_out = m_paper_out;
    return s;
}

void ByteKeepingSink::end_stream(StreamEnd why) { ++(why == StreamEnd::ChannelClosed ? m_closed : m_reset); }

} // namespace qvr::sim
