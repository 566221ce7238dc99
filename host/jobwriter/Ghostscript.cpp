#include "host/jobwriter/Ghostscript.h"

#include "host/jobwriter/TemporaryFiles.h"
#include "platform/base/UniqueFd.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qvr::jobwriter {
namespace {

// The largest file Ghostscript may write (it writes none of its own: its
// pages go through the pipe, its band lists stay in memory) and the memory
// it may have.
constexpr rlim_t kMaxFileBytes = 64ull << 20;
constexpr rlim_t kMaxMemoryBytes = 4ull << 30;

Result<TemporaryPath> make_private_folder() {
    std::error_code ec;
    auto base = std::filesystem::absolute(std::filesystem::temp_directory_path(ec), ec);
    if (ec)
        base = "/tmp";
    std::string pattern = (base / "qvrjobwriter-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return Error::from_errno("cannot make a temporary folder in " + base.string());
    return TemporaryPath(pattern);
}

// gs on the PATH, found before the child starts (it only calls exec).
std::string find_ghostscript() {
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string dir = dirs.substr(at, end - at);
        const std::string candidate = (dir.empty() ? "." : dir) + "/gs";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return {};
}

// The running Ghostscript: ended (killed when it still runs) when this goes.
class Child {
public:
    Child() = default;
    explicit Child(pid_t pid) : m_pid(pid) { set_child_to_kill(pid); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            [[maybe_unused]] auto status = wait();
        }
    }
    pid_t pid() const { return m_pid; }
    // Its wait status once it ended.
    Result<int> wait() {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0)
            if (errno != EINTR)
                return Error::from_errno("cannot wait for Ghostscript");
        m_pid = 0;
        set_child_to_kill(0);
        return status;
    }

private:
    pid_t m_pid = 0;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Ghostscript's own words for what went wrong ("Error: /undefined in
// nosuchoperator"), read from the start of its messages; else its exit code.
std::string ghostscript_error(const std::filesystem::path& messages, int code) {
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(messages.c_str(), "rb"));
    char line[256];
    for (int lines = 0; in && lines < 1000 && std::fgets(line, sizeof line, in.get()); ++lines) {
        std::string text = line;
        const size_t at = text.find("Error: ");
        if (at == std::string::npos)
            continue;
        text = text.substr(at);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // Only what a terminal shows as it is.
        for (char& c : text)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
                c = '?';
        return text + ", exit code " + std::to_string(code);
    }
    return "exit code " + std::to_string(code);
}

} // namespace

Result<void> render_document(const std::filesystem::path& path, uint32_t dpi, const PageCallback& page,
                             const RenderLimits& limits) {
    std::error_code ec;
    const auto input = std::filesystem::absolute(path, ec);
    if (ec)
        return Error::with(ec.value(), "cannot find it");
    const std::string gs = find_ghostscript();
    if (gs.empty())
        return Error::with(EINVAL, "Ghostscript (gs) is not installed, so it cannot be rendered");
    QVR_TRY_ASSIGN(const TemporaryPath folder, make_private_folder());

    // Everything the child needs is made before it starts.
    const std::vector<std::string> arguments = {
        "gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r" + std::to_string(dpi),
        "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-sBandListStorage=memory", "-sstdout=%stderr",
        "-sOutputFile=-", "-f", input.string()};
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> own_env = {"TMPDIR=" + folder.path().string(), "TEMP=" + folder.path().string(),
                                        "TMP=" + folder.path().string()};
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v = *e;
        // GS_OPTIONS would add switches of its own (-dNOSAFER among them), GS_LIB folders to read.
        if (!v.starts_with("GS_") && !v.starts_with("TMPDIR=") && !v.starts_with("TEMP=") && !v.starts_with("TMP="))
            env.push_back(*e);
    }
    for (auto& e : own_env)
        env.push_back(e.data());
    env.push_back(nullptr);
    const rlimit cpu{limits.cpu_seconds_per_page, rlim_t(limits.cpu_seconds_per_page) * (limits.max_pages + 2)};
    const rlimit file_size{kMaxFileBytes, kMaxFileBytes}, memory{kMaxMemoryBytes, kMaxMemoryBytes};

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return Error::from_errno("cannot start Ghostscript");
    UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    // Its messages (and PostScript's own output) go to a file in its folder,
    // bounded as any file it writes, where its error is looked up.
    const auto messages_path = folder.path() / "messages";
    UniqueFd messages(::open(messages_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!null || !messages)
        return Error::from_errno("cannot start Ghostscript");
    const pid_t pid = ::fork();
    if (pid < 0)
        return Error::from_errno("cannot start Ghostscript");
    if (pid == 0) {
        ::setrlimit(RLIMIT_CPU, &cpu);
        ::setrlimit(RLIMIT_FSIZE, &file_size);
        ::setrlimit(RLIMIT_AS, &memory);
        ::signal(SIGPIPE, SIG_DFL);
        if (::chdir(folder.path().c_str()) != 0 || ::dup2(null.get(), 0) < 0 || ::dup2(write_end.get(), 1) < 0 ||
            ::dup2(messages.get(), 2) < 0)
            ::_exit(126);
        ::execve(gs.c_str(), argv.data(), env.data());
        ::_exit(127);
    }
    Child child(pid);
    write_end.reset();
    std::unique_ptr<std::FILE, FileCloser> pages(::fdopen(read_end.release(), "rb"));
    if (!pages)
        return Error::from_errno("cannot read Ghostscript's pages");

    const auto stopped_for_time = [&] {
        return Error::with(EINVAL, "Ghostscript took more than " + std::to_string(limits.cpu_seconds_per_page) +
                                       " s of CPU time for a page of it, and was stopped");
    };
    // A page cut short because Ghostscript ran out of time is told as that
    // (its output has ended, so it is ending too).
    const auto out_of_time = [&](Child& running) -> std::optional<Error> {
        if (!std::feof(pages.get()))
            return std::nullopt;
        auto status = running.wait();
        if (status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGXCPU)
            return stopped_for_time();
        return std::nullopt;
    };

    uint32_t count = 0;
    for (;;) {
        const int c = std::getc(pages.get());
        if (c == EOF)
            break;
        std::ungetc(c, pages.get());
        if (count == limits.max_pages)
            return Error::with(EINVAL, "a document of more than " + std::to_string(limits.max_pages) +
                                           " pages, more than is printed at once");
        ++count;
        const std::string which = "its page " + std::to_string(count);
        auto header = read_pnm_header(pages.get());
        if (!header)
            return out_of_time(child).value_or(Error::with(
                EINVAL, which + " as Ghostscript rendered it is " + header.error().what + " (at " +
                            std::to_string(dpi) + " dpi)"));
        auto image = read_ppm_pixels(pages.get(), *header);
        if (!image)
            return out_of_time(child).value_or(
                Error::with(EINVAL, which + " as Ghostscript rendered it is " + image.error().what));
        // Each page it gives earns it more CPU time.
        const rlimit more{rlim_t(limits.cpu_seconds_per_page) * (count + 1), cpu.rlim_max};
        ::prlimit(child.pid(), RLIMIT_CPU, &more, nullptr);
        QVR_TRY(page(std::move(*image)));
    }
    QVR_TRY_ASSIGN(const int status, child.wait());
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
        return stopped_for_time();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code == 127)
        return Error::with(EINVAL, "Ghostscript (gs) is not installed, so it cannot be rendered");
    if (code != 0)
        return Error::with(EINVAL, "Ghostscript cannot render it (" + ghostscript_error(messages_path, code) + ")");
    if (count == 0)
        return Error::with(EINVAL, "Ghostscript rendered no page of it");
    return {};
}

} // namespace qvr::jobwriter
