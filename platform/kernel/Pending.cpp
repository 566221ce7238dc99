// Entry points whose implementation has not landed yet: each fails with ENOSYS.
#include "platform/kernel/Kernel.h"

#include <unistd.h>

namespace qvr::kernel {
namespace {
// Builds the error that the Result-returning entry points below hand back: ENOSYS together with
// the name of the entry point, so a caller can tell which call failed. Their arguments are unnamed
// and go unread.
Error pending(const char* what) { return Error::with(ENOSYS, what); }
} // namespace

Result<void> close_handle(Handle) { return pending("close_handle"); }
Result<ObjectKind> handle_kind(Handle) { return pending("handle_kind"); }
Result<Created> create_mutex(std::string_view, InitialOwner) { return pending("create_mutex"); }
Result<Handle> open_mutex(std::string_view) { return pending("open_mutex"); }
Result<void> release_mutex(Handle) { return pending("release_mutex"); }
Result<Created> create_event(std::string_view, Reset, InitialState) { return pending("create_event"); }
Result<Handle> open_event(std::string_view) { return pending("open_event"); }
Result<void> set_event(Handle) { return pending("set_event"); }
Result<void> reset_event(Handle) { return pending("reset_event"); }
// Returns at once without sleeping, so a caller that retries on error would spin.
Result<WaitResult> wait_for_single(Handle, uint32_t) { return pending("wait_for_single"); }
Result<WaitResult> wait_for_multiple(std::span<const Handle>, uint32_t) { return pending("wait_for_multiple"); }
// The function object is taken by value and destroyed without being run; no thread starts.
Result<StartedThread> create_thread(std::function<uint32_t()>, StartMode, Priority) { return pending("create_thread"); }
Result<uint32_t> resume_thread(Handle) { return pending("resume_thread"); }
Result<void> set_thread_priority(Handle, Priority) { return pending("set_thread_priority"); }
Result<uint32_t> thread_exit_code(Handle) { return pending("thread_exit_code"); }
// This one gives a real answer: gettid() cannot fail, and the plain return type could not carry an
// error.
ThreadId current_thread_id() { return static_cast<ThreadId>(::gettid()); }
Result<Handle> open_thread(ThreadId) { return pending("open_thread"); }
// A bool cannot carry ENOSYS, so the answer is false for each id, the caller's own included.
bool is_thread_alive(ThreadId) { return false; }
Result<std::filesystem::path> find_program(std::string_view) { return pending("find_program"); }
Result<StartedProcess> start_process(std::string_view, std::span<const std::string>) { return pending("start_process"); }
Result<uint32_t> process_exit_code(Handle) { return pending("process_exit_code"); }
// In the main thread this equals current_thread_id(), because Linux gives that thread the process
// id as its thread id.
ProcessId current_process_id() { return static_cast<ProcessId>(::getpid()); }
Result<Handle> open_process(ProcessId) { return pending("open_process"); }
bool is_process_alive(ProcessId) { return false; }
Result<Created> create_file_mapping(std::string_view, uint32_t) { return pending("create_file_mapping"); }
Result<Handle> open_file_mapping(std::string_view) { return pending("open_file_mapping"); }
// The failure travels in the Result, not as a null pointer.
Result<void*> map_view(Handle) { return pending("map_view"); }
Result<void> unmap_view(void*) { return pending("unmap_view"); }
Result<void> commit(void*, uint32_t) { return pending("commit"); }
Result<void> decommit(void*, uint32_t) { return pending("decommit"); }
Result<uint32_t> mapping_size(Handle) { return pending("mapping_size"); }

} // namespace qvr::kernel
