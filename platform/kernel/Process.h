#pragma once
// Processes: started by program name, waitable, with exit codes.
//
// Programs of the system are Linux executables with lower-case names
// ("qvrhost"); a Windows name ("QVRHOST.EXE", "qvrhost.exe") maps to one
// case-insensitively by dropping ".EXE" and lower-casing. Process ids are the
// Linux process ids.

#include "platform/kernel/Handle.h"
#include "platform/kernel/Thread.h"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qvr::kernel {

using ProcessId = uint32_t;

struct StartedProcess {
    Handle handle = kNullHandle;
    ProcessId id = 0;
};

// Finds a program by name. An absolute Linux path is taken as it stands. A
// bare name is looked up in order in:
// the calling program's own directory, the machine's system directory, the
// Windows directory, and the build's output directory when the kernel
// library was loaded from a build tree. ENOENT when none has it, EINVAL for
// an empty name or a relative name with a directory part (Windows paths
// included), so a name from outside never reaches a program elsewhere.
Result<std::filesystem::path> find_program(std::string_view name);

// Starts the program (find_program) with the given arguments (not including
// the program name). The child inherits the environment, so it runs on the
// same machine and time scale. No shell is involved: arguments reach the
// program as they are. A thread of this process reaps the child and
// publishes its exit code to every process; do not waitpid() for it.
// Each start is one line of the machine's process log (process_log_path):
// the new process's id, the program's file and each argument in double
// quotes, separated by blanks.
Result<StartedProcess> start_process(std::string_view program, std::span<const std::string> arguments = {});

// start_process, with the Windows command line the program reads beside its
// arguments (platform/kernel/CommandLine.h): the text after the program's
// name, quotes included, as the starter wrote it. EINVAL for a line that
// holds a NUL.
Result<StartedProcess> start_process_with_command_line(std::string_view program,
                                                       std::span<const std::string> arguments,
                                                       std::string_view command_line);

// The exit code once the process has ended, else kStillActive. A process
// killed by a signal reports 128 + the signal number. ENOENT when the code is
// not known (the process ended, but was neither started by this process nor
// reaped by the one that started it).
Result<uint32_t> process_exit_code(Handle process);

ProcessId current_process_id();

// <machine>/log/processes.log; past 1 MiB it starts anew, the one before
// kept as processes.log.1.
std::filesystem::path process_log_path();

// A waitable handle to a running process of the machine (one that has used
// the kernel). ENOENT when there is none with that id.
Result<Handle> open_process(ProcessId id);

// Whether a process of that id is registered in the machine and has not ended.
bool is_process_alive(ProcessId id);

// The ids of the machine's running processes (those that have used the
// kernel, or were started by a process that has; the caller is one from
// then on), in no set order. Other programs of the Linux user are not among
// them.
std::vector<ProcessId> machine_processes();

// Ends a running process of the machine at once (SIGKILL): ENOENT when no
// process of the machine has that id. Its exit code is then 128 + 9.
Result<void> terminate_process(ProcessId id);

} // namespace qvr::kernel
