#pragma once
// The ECP chip's FIFO: a fixed-depth queue of bytes, each marked as data or
// as a command (bytes written to the address FIFO). A full FIFO drops what is
// pushed onto it, as the chip does.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvr::sim {

struct FifoEntry {
    uint8_t value = 0;
    bool command = false;
};

class Fifo {
public:
    explicit Fifo(size_t depth) : m_slots(depth) {}

    size_t depth() const { return m_slots.size(); }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    bool full() const { return m_size == m_slots.size(); }

    // False when the FIFO was full and the entry is lost.
    bool push(FifoEntry e) {
        if (full())
            return false;
        m_slots[(m_head + m_size) % m_slots.size()] = e;
        ++m_size;
        return true;
    }
    // Only when not empty.
    FifoEntry pop() {
        FifoEntry e = m_slots[m_head];
        m_head = (m_head + 1) % m_slots.size();
        --m_size;
        return e;
    }
    // Empties the FIFO; answers how many entries were dropped.
    size_t clear() {
        size_t n = m_size;
        m_size = m_head = 0;
        return n;
    }

private:
    std::vector<FifoEntry> m_slots;
    size_t m_head = 0;
    size_t m_size = 0;
};

} // namespace qvr::sim
