#pragma once
// What the job writer's programs leave in temporary places while they work
// (Ghostscript's folder, a job not yet complete), removed also when the
// program is interrupted: on SIGINT, SIGTERM or SIGHUP the handler kills the
// Ghostscript child, removes every path still registered (a folder with the
// files in it) and then dies of the signal as it would have.
//
// The handler uses only system calls that are safe in it; the registry holds
// at most kMaxTemporaryPaths paths of at most PATH_MAX bytes.

#include <filesystem>
#include <sys/types.h>

namespace qvr::jobwriter {

inline constexpr int kMaxTemporaryPaths = 8;

// Installs the handler (once; later calls do nothing).
void remove_temporary_files_on_signals();

// A path removed when this goes, or by the handler before that.
class TemporaryPath {
public:
    TemporaryPath() = default;
    explicit TemporaryPath(std::filesystem::path path);
    TemporaryPath(TemporaryPath&& other) noexcept;
    TemporaryPath& operator=(TemporaryPath&& other) noexcept;
    TemporaryPath(const TemporaryPath&) = delete;
    TemporaryPath& operator=(const TemporaryPath&) = delete;
    ~TemporaryPath();

    const std::filesystem::path& path() const { return m_path; }
    // Keeps the path (it was renamed into place): no longer removed.
    void keep();

private:
    void remove();
    void forget();
    std::filesystem::path m_path;
    int m_slot = -1;
};

// The Ghostscript child the handler kills (0: none).
void set_child_to_kill(pid_t child);

} // namespace qvr::jobwriter
