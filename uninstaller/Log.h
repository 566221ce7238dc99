#pragma once
// The uninstaller's log lines: entries of its string table, formatted
// printf-style and handed to the log sink, which discards them unless a sink
// is set (the tests read them; QVRSWEEP_LOG names a file to append them to).

#include <functional>
#include <string>

namespace qvr::uninstaller {

// Log texts (string ids of the uninstaller's table).
enum LogId : unsigned {
    kLogScript = 11, kLogGettingWindows = 12, kLogWindowsDir = 13, kLogGettingSystem = 14, kLogSystemDir = 15,
    kLogDeletingFiles = 16, kLogUpdatingRegistry = 18, kLogRemovedCounts = 19, kLogDoneRegistry = 20,
    kLogUpdatingWinIni = 21, kLogDoneWinIni = 22, kLogUpdatingSystemIni = 23, kLogDoneSystemIni = 24,
    kLogFinished = 25, kLogFoundKey = 26, kLogDeletedKey = 27, kLogKeyNotDeleted = 28, kLogNoKey = 29,
    kLogLoadRemoved = 30, kLogLoadMissing = 31, kLogLineDeleted = 33, kLogLineCommented = 34,
    kLogTempNotClosed = 35, kLogFileDeleted = 36, kLogFileNotDeleted = 37, kLogUpdatingProgman = 40,
    kLogDoneProgman = 41, kLogLineRestored = 48, kLogNoDde = 53, kLogDdeFailed = 54, kLogGroupDeleted = 55,
    kLogNoGroup = 56, kLogSectionRemoved = 62,
    // What the uninstaller refuses to act on, and a value it will not cut.
    kLogRefusedEntry = 70, kLogRefusedKey = 71, kLogRefusedName = 72, kLogValueTooLong = 73,
    kLogCannotOpen = 2003,
};

// Loads string `id` (at most 511 characters), formats it with the arguments
// and hands the line to the sink.
void LogMessage(unsigned id, ...);

// Where the lines go; an empty sink discards them.
void set_log_sink(std::function<void(const std::string&)> sink);

// The box of a script that could not be closed: string 2002 as text,
// string 8 as caption, the information icon, no owner.
void ShowCloseError();

} // namespace qvr::uninstaller
