#pragma once
// The removal primitives: registry keys and values, files and trees,
// processes by module name, the in-use check. Each is best effort: a failure
// is logged (Log.h) or ignored, and the caller goes on with its next item.

#include "platform/settings/Registry.h"

#include <string>

namespace qvr::uninstaller {

// Deletes parent\child (or child alone for an empty parent) with all below
// it, logging 26 to 29. An empty child is refused (71): it would name the
// parent, which the uninstaller never deletes.
void DeleteRegKey(HKEY root, const std::string& parent, const std::string& child);

// Deletes subkey `subkey` of `key` when its unnamed value equals `expected`
// without regard to case, logging 26 to 29 with the key path. An empty
// expected text matches nothing.
void DeleteKeyIfDefault(HKEY root, const std::string& key, const std::string& subkey, const std::string& expected);

// Deletes one value; silent.
void DeleteRegValue(HKEY root, const std::string& key, const std::string& value);

// Deletes `directory`\`name`; silent. An empty directory names nothing.
void DeleteFileIn(const std::string& directory, const std::string& name);

// Deletes a directory with all its files and subdirectories, depth first,
// never following a link (a link is deleted as the entry it is); failures
// are ignored. An empty path names nothing.
void DeleteTree(const std::string& directory);

// Looks up the seven process-snapshot functions by name in "KERNEL32.DLL";
// true when all were found. They stay known for the rest of the run.
bool LoadToolHelp();

// Ends every process of the machine whose program's base name (without
// directory and extension) equals `name` without regard to case; true when
// at least one was ended. Ends nothing before LoadToolHelp has found the
// functions.
bool KillProcessesNamed(const std::string& name);

// Whether QVRDESK.EXE or QVRRAVL.DRV of the System directory is in use (an
// exclusive open fails, also for a missing file). When both are free, the
// help viewer (WINHLP32) is ended.
bool ComponentsInUse();

} // namespace qvr::uninstaller
