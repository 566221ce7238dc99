#pragma once
// The printer's higher layers as the line-level model sees them: forward
// bytes arrive per channel, reverse bytes are taken from a queue the higher
// layers fill. An MLC link or PML engine plugs in here without touching the
// IEEE 1284 model. Calls come from the bus's access path (its lock is held),
// so an implementation must not call back into the bus.

#include <cstddef>
#include <cstdint>

namespace qvr::sim {

// Channel of the bytes written in compatibility mode (ECP channels are 0 to 0x7F).
constexpr int kCompatibilityChannel = -1;

class PrinterLink {
public:
    virtual ~PrinterLink() = default;

    // A forward byte the printer took: in compatibility mode, or as ECP data on
    // the last channel address the host sent (0 until it sends one).
    virtual void forward(int channel, uint8_t byte) = 0;

    // Reverse data: whether a byte is ready, the byte at the head, and taking it
    // once the host has read it. reverse_front is only called when ready.
    virtual bool reverse_ready() const = 0;
    virtual uint8_t reverse_front() const = 0;
    virtual void reverse_pop() = 0;
    // Whether the byte reverse_pop took last ended a message of the layer's
    // own (an MLC packet); a layer of plain bytes has no such ends.
    virtual bool reverse_message_ended() const { return false; }

    // Catches up with the model clock (called whenever the printer settles).
    virtual void settle() {}
};

} // namespace qvr::sim
