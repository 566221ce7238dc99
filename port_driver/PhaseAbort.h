#pragma once
// The checks of the ECP phase routines (software and hardware ECP alike):
// a control or status register not as the phase needs, or an IEEE 1284
// event that does not come, aborts the link through the mode's own abort.
// The answer is the abort's status class, or, when the printer looks ready
// after the abort, the reason (control -64, status -56, missing event -13),
// so a failed transition never reads as success.

#include "port_driver/PortContext.h"

#include <cstdint>
#include <optional>

namespace qvr::port_driver {

enum class AbortReason { Control, Status, MissingEvent };

// A mode's abort: puts `error_point` on the data lines and answers the
// printer's status class.
using PhaseAbort = P1284Result (*)(PortContext& ctx, uint8_t error_point);

[[nodiscard]] P1284Result AbortPhase(PortContext& ctx, PhaseAbort abort, uint8_t error_point, AbortReason reason);

// Empty when (control & mask) == value; otherwise the abort's answer.
[[nodiscard]] std::optional<P1284Result> CheckControlOrAbort(PortContext& ctx, PhaseAbort abort, uint8_t mask,
                                                             uint8_t value, uint8_t error_point);
// Empty when (status & mask) == value; otherwise the abort's answer.
[[nodiscard]] std::optional<P1284Result> CheckStatusOrAbort(PortContext& ctx, PhaseAbort abort, uint8_t mask,
                                                            uint8_t value, uint8_t error_point);

// The printer's status class after an abort: 0 when it looks ready (not
// busy, nAck high, PError low, Select high, nFault high), -54, -61, or -56
// for anything else.
[[nodiscard]] P1284Result AbortStatusClass(uint8_t status);

// The error point on the data lines for 100 ticks, for a logic analyser to see.
void SignalErrorPoint(PortContext& ctx, uint8_t error_point);

// The answer of an ECP entry point in a phase it does not serve: -50 in a
// transfer phase (4, 7), -68 otherwise.
[[nodiscard]] P1284Result PhaseRefusal(uint16_t phase);

} // namespace qvr::port_driver
