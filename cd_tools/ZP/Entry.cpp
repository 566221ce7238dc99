// ZP's entry points for the presentation host.

#include "cd_tools/ZP/ZPrint.h"

using namespace qvr::cd_tools::zp;

QVR_XTRA_ENTRY_POINTS(ZPrintXtraRegister, ZPrintXtraCall, XtraInstance)
