// WinExec and MessageBeep.

#include "platform/controls/Controls.h"

#include "platform/files/WindowsPath.h"
#include "platform/kernel/CommandLine.h"
#include "platform/kernel/Process.h"

#include <mutex>
#include <string>
#include <vector>

namespace qvr::controls {
namespace {

struct Beeps {
    std::mutex lock;
    std::vector<UINT> heard;
    std::function<void(UINT)> sink;
};

Beeps& beeps() {
    static Beeps* const b = new Beeps;
    return *b;
}

} // namespace

Result<kernel::StartedProcess> start_program(std::string_view program, std::span<const std::string> arguments,
                                             const std::string_view* command_line) {
    // A Windows path with a directory names a file of the machine; a bare
    // name is searched for as the kernel searches.
    std::string found(program);
    if (program.find_first_of("\\/:") != std::string_view::npos) {
        QVR_TRY_ASSIGN(auto host, files::to_host_path(program));
        found = host.string();
    }
    if (command_line)
        return kernel::start_process_with_command_line(found, arguments, *command_line);
    return kernel::start_process(found, arguments);
}

std::vector<UINT> beeps_heard() {
    std::lock_guard guard(beeps().lock);
    return beeps().heard;
}

void set_beep_sink(std::function<void(UINT)> sink) {
    std::lock_guard guard(beeps().lock);
    beeps().sink = std::move(sink);
}

} // namespace qvr::controls

using namespace qvr::controls;

extern "C" {

UINT WinExec(const char* command_line, UINT) {
    // The 16-bit results: 0 out of resources, 2 file not found, 11 not a
    // program; above 31 success.
    constexpr UINT kStarted = 33;
    constexpr UINT kFileNotFound = 2;
    constexpr UINT kBadFormat = 11;
    if (!command_line)
        return kFileNotFound;
    auto words = qvr::kernel::split_command_line(command_line);
    if (words.empty())
        return kFileNotFound;
    const std::string program = words.front();
    words.erase(words.begin());
    const std::string_view line = qvr::kernel::command_line_after_program(command_line);
    auto started = start_program(program, words, &line);
    if (!started)
        return started.error().code == ENOENT || started.error().code == EINVAL ? kFileNotFound : kBadFormat;
    (void)qvr::kernel::close_handle(started->handle);
    return kStarted;
}

BOOL MessageBeep(UINT type) {
    std::function<void(UINT)> sink;
    {
        std::lock_guard guard(beeps().lock);
        // The latest ones are enough to tell what a program did.
        constexpr size_t kKept = 256;
        if (beeps().heard.size() == kKept)
            beeps().heard.erase(beeps().heard.begin());
        beeps().heard.push_back(type);
        sink = beeps().sink;
    }
    if (sink)
        sink(type);
    return TRUE;
}

} // extern "C"
