/*
 * Turns a document into page images by running gs into a temporary folder and reading back the PPM
 * files it leaves there. render_document builds the argument vector, run_ghostscript starts the
 * child and waits for its exit code, and then each file goes through read_pnm to the caller's
 * callback. The TemporaryFolder must outlive that loop; its destructor clears up on early returns
 * as well.
 */
#include "host/jobwriter/Ghostscript.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qvr::jobwriter {
namespace {

constexpr int kNotFound = 127; // the shell's code for a program that is not there

// A private folder that goes, with what is in it, when this goes.
class TemporaryFolder {
public:
    static Result<TemporaryFolder> create() {
        std::error_code ec;
        auto base = std::filesystem::absolute(std::filesystem::temp_directory_path(ec), ec);
        if (ec)
            base = "/tmp";
        std::string pattern = (base / "qvrjobwriter-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return Error::from_errno("cannot make a temporary folder in " + base.string());
        return TemporaryFolder(pattern);
    }
    // The source is left with an empty path, so its destructor removes nothing and the folder has
    // one owner.
    TemporaryFolder(TemporaryFolder&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() {
        if (!m_path.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_path, ec);
        }
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    explicit TemporaryFolder(std::filesystem::path path) : m_path(std::move(path)) {}
    std::filesystem::path m_path;
};

// Ghostscript reads "%d" in an output file name as the page number: any
// other "%" in the folder's name is written "%%".
std::string output_pattern(const std::filesystem::path& folder) {
    std::string escaped;
    for (const char c : folder.string()) {
        escaped += c;
        // A folder named "a%b" gives "a%%b/page-%05d.ppm", so only the last "%" stands for the
        // page number.
        if (c == '%')
            escaped += '%';
    }
    return escaped + "/page-%05d.ppm";
}

// Runs gs with `arguments`; its exit code, or an error when it could not run.
Result<int> run_ghostscript(const std::vector<std::string>& arguments) {
    // These pointers reach into `arguments`, which must stay unchanged until the spawn; the list
    // ends with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return Error::from_errno("cannot start Ghostscript");
    for (const int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // GS_OPTIONS would add switches of its own (-dNOSAFER among them).
    std::vector<char*> env;
    // The 11 characters compared include the "=", so a variable whose name merely begins with
    // GS_OPTIONS is kept.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "GS_OPTIONS=", 11) != 0)
            env.push_back(*e);
    env.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself. A missing program shows as ENOENT here or,
    // where the library cannot report a failed exec, as the child's exit code 127; both reach the
    // caller as kNotFound.
    if (spawned == ENOENT)
        return kNotFound;
    if (spawned != 0)
        return Error::with(spawned, "cannot start Ghostscript");
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return Error::from_errno("cannot wait for Ghostscript");
    // A child ended by a signal has no exit code, so signal 9 is reported as 137, as a shell does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

Result<void> render_document(const std::filesystem::path& path, uint32_t dpi, const PageCallback& page) {
    std::error_code ec;
    const auto input = std::filesystem::absolute(path, ec);
    if (ec)
        return Error::with(ec.value(), "cannot find it");
    QVR_TRY_ASSIGN(const TemporaryFolder folder, TemporaryFolder::create());
    QVR_TRY_ASSIGN(const int code,
                   run_ghostscript({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw",
                                    "-r" + std::to_string(dpi), "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4",
                                    "-sOutputFile=" + output_pattern(folder.path()), "-f", input.string()}));
    if (code == kNotFound)
        return Error::with(EINVAL, "Ghostscript (gs) is not installed, so it cannot be rendered");
    if (code != 0)
        return Error::with(EINVAL, "Ghostscript cannot render it (exit code " + std::to_string(code) + ")");
    std::vector<std::filesystem::path> pages;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path(), ec))
        pages.push_back(entry.path());
    // An exit code of 0 does not prove that there is a page, so an empty folder is an error too.
    if (ec || pages.empty())
        return Error::with(EINVAL, "Ghostscript rendered no page of it");
    // Directory order is unspecified; the zero-padded numbers make name order page order,
    // "page-00002" before "page-00010".
    std::sort(pages.begin(), pages.end());
    for (const auto& file : pages) {
        QVR_TRY_ASSIGN(PageImage image, read_pnm(file));
        std::filesystem::remove(file, ec); // a long document does not keep every page on disk
        QVR_TRY(page(std::move(image)));
    }
    return {};
}

} // namespace qvr::jobwriter
