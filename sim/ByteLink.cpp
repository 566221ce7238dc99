/*
 * Records forward bytes per channel and, with echo on, queues them for the reverse direction.
 */
#include "sim/ByteLink.h"

namespace qvr::sim {

void ByteLink::forward(int channel, uint8_t byte) {
    m_received[channel].push_back(byte);
    if (m_echo == Echo::On)
        m_reverse.push_back(byte);
}

const std::vector<uint8_t>& ByteLink::received(int channel) const {
    // Lets an unseen channel yield a lasting reference.
    static const std::vector<uint8_t> none;
    auto it = m_received.find(channel);
    return it == m_received.end() ? none : it->second;
}

} // namespace qvr::sim
