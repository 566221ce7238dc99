#pragma once
// The fixed removal list: what every installation of the product added,
// removed whatever the script says, in its fixed order of 17 steps.

#include <string>
#include <vector>

namespace qvr::uninstaller {

struct UninstallRun;

void RemoveFixedItems(UninstallRun& run);

// The names of the printers whose win.ini [devices] entry names the driver
// QVRRAVL (the entry's text before its first comma, whole, without case).
std::vector<std::string> FindDriverPrinters();

// Ends the registration reminder and removes its short path from win.ini
// [Windows] "Load".
void RemoveReminder();

// Deletes C:\WINDOWS\inf\oemN.inf for N = 0, 1, ... while the files exist,
// each only when its [QVRRAVL.DRV] section has "CopyFiles".
void RemoveOemInfFiles();

} // namespace qvr::uninstaller
