#pragma once
// The simplest higher layer of the printer: a byte sink and an echo.

#include "sim/PrinterLink.h"

#include <deque>
#include <map>
#include <vector>

namespace qvr::sim {

enum class Echo { Off, On };

// The simplest higher layer: keeps every forward byte per channel and, with
// Echo::On, queues each one back as reverse data. Tests may queue reverse
// bytes of their own.
class ByteLink final : public PrinterLink {
public:
    explicit ByteLink(Echo echo = Echo::Off) : m_echo(echo) {}

    void forward(int channel, uint8_t byte) override;
    bool reverse_ready() const override { return !m_reverse.empty(); }
    uint8_t reverse_front() const override { return m_reverse.front(); }
    void reverse_pop() override { m_reverse.pop_front(); }

    void queue_reverse(const std::vector<uint8_t>& bytes) { m_reverse.insert(m_reverse.end(), bytes.begin(), bytes.end()); }
    size_t reverse_left() const { return m_reverse.size(); }
    const std::vector<uint8_t>& received(int channel) const;
    void set_echo(Echo echo) { m_echo = echo; }
    // Forget kept bytes (a benchmark keeps memory flat).
    void clear_received() { m_received.clear(); }

private:
    Echo m_echo;
    std::map<int, std::vector<uint8_t>> m_received;
    std::deque<uint8_t> m_reverse;
};

} // namespace qvr::sim
