#pragma once
// ZP, the presentation's printing plug-in: ZPrint "D:\eng\sample.prn" sends
// the ready printer file to the first local printer whose driver is the
// product's (QVRRAVL.DRV) as a RAW job in 2,048-byte pieces, showing the
// host's progress box at 50, 75 and 100 and stopping when it is cancelled.
// The script gets no result.

#include "qvrxtra.h"

#include <optional>
#include <string>

namespace qvr::cd_tools::zp {

inline constexpr int32_t kZPrintSelector = 1;

// Why a file is not sent: it does not lie on a CD-ROM drive, or it does not
// begin in the printer's language. None for a file that may be sent (or that
// cannot be opened, which ends the print without a word).
std::optional<std::string> refusal_of(const std::string& path);

bool PrintCookedFile(XtraInstance* me, const std::string& path);
void ZPrintMethod(XtraInstance* me, XtraCallRecord* call);
XtraResult ZPrintXtraRegister(IXtraRegistry* registry);
XtraResult ZPrintXtraCall(XtraInstance* me, XtraCallRecord* call);

} // namespace qvr::cd_tools::zp
