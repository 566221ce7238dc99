#pragma once
// admin, the presentation's plug-in for the companion's registry key
// (HKEY_LOCAL_MACHINE "SOFTWARE\Varnholt\Photo Printer CD", which QVRSTAGE
// writes): CDRomPath answers the CD's path recorded at installation
// (RemoteDir); SetKey name, value writes a string value under the key.

#include "qvrxtra.h"

#include <string>

namespace qvr::cd_tools::admin {

inline constexpr int32_t kCDRomPathSelector = 1;
inline constexpr int32_t kSetKeySelector = 2;
inline constexpr const char* kCompanionKey = "SOFTWARE\\Varnholt\\Photo Printer CD";

// Whether SetKey may write a value of this name: never RemoteDir (the CD's
// path the other method answers) nor a name with a path separator.
bool may_set(const std::string& name);

XtraResult AdminXtraRegister(IXtraRegistry* registry);
XtraResult AdminXtraCall(XtraInstance* me, XtraCallRecord* call);

} // namespace qvr::cd_tools::admin
