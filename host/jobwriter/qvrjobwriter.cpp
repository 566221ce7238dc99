// qvrjobwriter: the printer driver's stand-in. It renders page images (PNM,
// PNG; PDF and PostScript through Ghostscript) into one job stream of the
// printer's raster language, all the files' pages in order.
//
//   qvrjobwriter [--copies N] [--landscape] [--resolution DPI] -o OUT FILE...
//
// OUT "-" is the standard output. The job is written to a temporary file
// first, so a failure leaves no OUT (and nothing on the standard output); the
// temporary file goes also when the program is interrupted. A page changed
// to fit its sheet is said on the standard error.
// Exit code 0 on success, 1 when the output cannot be written, 2 for a
// command line it does not understand, 3 for an input it cannot read.

#include "host/jobwriter/JobWriter.h"
#include "host/jobwriter/TemporaryFiles.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace qvr::jobwriter;

namespace {

constexpr int kOutputFailed = 1, kUsage = 2, kInputFailed = 3;

int usage(const std::string& why) {
    std::fprintf(stderr,
                 "qvrjobwriter: %s\n"
                 "usage: qvrjobwriter [--copies N] [--landscape] [--resolution 300|150] -o OUT FILE...\n",
                 why.c_str());
    return kUsage;
}

bool write_all(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes = bytes.subspan(size_t(n));
    }
    return true;
}

// A file beside OUT, removed unless it is kept (or a file in the temporary
// folder with no name, for the standard output).
struct PendingOutput {
    TemporaryPath path;
    int fd = -1;
    ~PendingOutput() {
        if (fd >= 0)
            ::close(fd);
    }
};

bool open_pending(const std::string& out, PendingOutput& pending) {
    std::string pattern;
    if (out == "-") {
        const char* tmp = std::getenv("TMPDIR");
        pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvrjobwriter-XXXXXX";
    } else {
        pattern = out + ".XXXXXX";
    }
    pending.fd = ::mkstemp(pattern.data());
    if (pending.fd < 0)
        return false;
    if (out == "-")
        ::unlink(pattern.c_str());
    else
        pending.path = TemporaryPath(pattern);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    (void)::fchmod(pending.fd, 0666 & ~mask);
    return true;
}

bool copy_to_stdout(int fd) {
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    std::vector<uint8_t> chunk(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!write_all(STDOUT_FILENO, {chunk.data(), size_t(n)}))
            return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    auto line = parse_command_line(argc, argv, true);
    if (!line)
        return usage(line.error().what);
    remove_temporary_files_on_signals();
    PendingOutput pending;
    if (!open_pending(line->output, pending)) {
        std::fprintf(stderr, "qvrjobwriter: cannot write %s: %s\n", line->output.c_str(),
                     std::strerror(errno));
        return kOutputFailed;
    }
    const auto written = write_files(
        line->files, line->options, [&](std::span<const uint8_t> bytes) { return write_all(pending.fd, bytes); },
        [](const std::filesystem::path& file, const PageRange& pages, const std::string& change) {
            std::fprintf(stderr, "qvrjobwriter: %s, %s: %s\n", file.c_str(), pages.text().c_str(), change.c_str());
        });
    if (const auto* failure = std::get_if<JobFailure>(&written)) {
        if (failure->kind == JobFailure::Kind::Input) {
            std::fprintf(stderr, "qvrjobwriter: cannot read %s: %s\n", failure->file.c_str(),
                         failure->why.c_str());
            return kInputFailed;
        }
        std::fprintf(stderr, "qvrjobwriter: cannot write %s: %s\n", line->output.c_str(),
                     std::strerror(errno));
        return kOutputFailed;
    }
    const bool kept = line->output == "-" ? copy_to_stdout(pending.fd)
                                          : ::fsync(pending.fd) == 0 &&
                                                ::rename(pending.path.path().c_str(), line->output.c_str()) == 0;
    if (!kept) {
        std::fprintf(stderr, "qvrjobwriter: cannot write %s: %s\n", line->output.c_str(),
                     std::strerror(errno));
        return kOutputFailed;
    }
    pending.path.keep();
    return 0;
}
