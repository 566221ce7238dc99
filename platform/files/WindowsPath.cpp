#include "platform/files/WindowsPath.h"

#include "platform/base/WinTypes.h"
#include "platform/files/Drives.h"
#include "platform/files/Names.h"
#include "platform/machine/Machine.h"

#include <dirent.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace qvr::files {
namespace {

// A Windows path taken apart: its drive and the names below the drive's root.
struct Parts {
    char drive = 'C';
    std::vector<std::string> names;
};

Error refused() { return Error::with(ERROR_ACCESS_DENIED, "path leaves its drive"); }
Error bad_name() { return Error::with(ERROR_INVALID_NAME, "invalid path name"); }
Error not_found() { return Error::with(ERROR_PATH_NOT_FOUND, "no such path"); }

bool within(const fs::path& p, const fs::path& root) {
    auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
    return r == root.end();
}

// The host path `host` names once every link on it is followed, a link
// whose target does not exist yet among them: that is where a create would
// make the file. Null when the links loop or go more than 40 deep.
std::optional<fs::path> resolved_as_created(fs::path host) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        const fs::path real = fs::weakly_canonical(host, ec);
        if (ec)
            return std::nullopt;
        // The part that exists came back with its links followed; the rest
        // is taken by name, and its first name may be a link to nothing yet.
        fs::path prefix;
        fs::path rest;
        bool link_found = false;
        bool missing = false;
        for (const fs::path& part : real) {
            if (link_found || missing) {
                rest /= part;
                continue;
            }
            prefix /= part;
            struct stat st {};
            if (::lstat(prefix.c_str(), &st) != 0)
                missing = true;
            else if (S_ISLNK(st.st_mode))
                link_found = true;
        }
        if (!link_found)
            return real;
        const fs::path target = fs::read_symlink(prefix, ec);
        if (ec)
            return std::nullopt;
        host = (target.is_absolute() ? target : prefix.parent_path() / target) / rest;
    }
    return std::nullopt;
}

// Splits "C:\a\b" (separators already backslashes) without looking at the disk.
Result<Parts> split_absolute(std::string_view s) {
    if (s.size() < 2 || !std::isalpha(static_cast<unsigned char>(s[0])) || s[1] != ':')
        return bad_name();
    Parts out;
    out.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    size_t start = 2;
    while (start < s.size()) {
        size_t sep = s.find('\\', start);
        if (sep == std::string_view::npos)
            sep = s.size();
        std::string_view name = s.substr(start, sep - start);
        start = sep + 1;
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            if (out.names.empty())
                return refused();
            out.names.pop_back();
            continue;
        }
        for (char c : name)
            if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
                return bad_name();
        out.names.emplace_back(name);
    }
    return out;
}

struct CurrentDirectory {
    std::mutex mutex;
    std::optional<std::string> path;
};

CurrentDirectory& current() {
    static CurrentDirectory c;
    return c;
}

std::string initial_directory() {
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (!ec)
        if (Result<std::string> w = to_windows_path(here))
            return *w;
    return "C:\\";
}

// The absolute Windows form of `path`, resolving drive-relative and
// relative forms against the current directory.
Result<std::string> absolute_form(std::string_view path) {
    std::string s(path);
    for (char& c : s)
        if (c == '/')
            c = '\\';
    if (s.empty())
        return not_found();
    if (s.starts_with("\\\\"))
        return bad_name(); // network and device names are not files of the machine
    const bool has_drive = s.size() >= 2 && s[1] == ':';
    if (has_drive && s.size() > 2 && s[2] == '\\')
        return s;
    const std::string cwd = current_directory();
    if (has_drive) {
        // "D:name": relative to the current directory when it is on D:, else to D:'s root.
        if (std::toupper(static_cast<unsigned char>(s[0])) == cwd[0])
            return cwd + "\\" + s.substr(2);
        return s.substr(0, 2) + "\\" + s.substr(2);
    }
    if (s[0] == '\\')
        return cwd.substr(0, 2) + s;
    return cwd + "\\" + s;
}

std::optional<fs::path> find_entry_exactly(const fs::path& dir, std::string_view name) {
    fs::path exact = dir / std::string(name);
    struct stat st {};
    if (::lstat(exact.c_str(), &st) == 0)
        return exact;
    std::optional<fs::path> found;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (names_equal(e->d_name, name)) {
                found = dir / e->d_name;
                break;
            }
        }
        ::closedir(d);
    }
    return found;
}

} // namespace

fs::path find_entry(const fs::path& dir, std::string_view name) {
    if (std::optional<fs::path> found = find_entry_exactly(dir, name))
        return *found;
    // Programs and libraries of the system are installed under their built
    // names: "QVRDESK.EXE" is qvrdesk, "QVRMON.DLL" (or a .DRV) is qvrmon.so.
    const std::string lower = lower_case(name);
    std::optional<fs::path> built;
    if (lower.size() > 4 && lower.ends_with(".exe"))
        built = find_entry_exactly(dir, lower.substr(0, lower.size() - 4));
    else if (lower.size() > 4 && (lower.ends_with(".dll") || lower.ends_with(".drv")))
        built = find_entry_exactly(dir, lower.substr(0, lower.size() - 4) + ".so");
    return built ? *built : dir / std::string(name);
}

Result<fs::path> to_host_path(std::string_view windows_path) {
    QVR_TRY_ASSIGN(HostPlace place, to_host_place(windows_path));
    return place.path;
}

Result<HostPlace> to_host_place(std::string_view windows_path) {
    QVR_TRY_ASSIGN(auto absolute, absolute_form(windows_path));
    QVR_TRY_ASSIGN(auto parts, split_absolute(absolute));
    std::optional<Drive> drive = find_drive(parts.drive);
    if (!drive)
        return not_found();
    fs::path host = drive->folder;
    for (const std::string& name : parts.names)
        host = find_entry(host, name);
    // A link inside the drive must not lead out of it, also one whose target
    // does not exist yet.
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(drive->folder, ec);
    const std::optional<fs::path> real = resolved_as_created(host);
    if (ec || !real || !within(*real, root))
        return refused();
    return HostPlace{drive->folder, host};
}

Result<std::string> to_windows_path(const fs::path& host_path) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(fs::absolute(host_path, ec), ec);
    if (ec)
        return not_found();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::optional<Drive> drive = find_drive(letter);
        if (!drive)
            continue;
        const fs::path root = fs::weakly_canonical(drive->folder, ec);
        if (ec || !within(real, root))
            continue;
        std::string out{letter, ':'};
        for (const fs::path& part : real.lexically_relative(root))
            if (part != ".")
                out += "\\" + part.string();
        return out.size() == 2 ? out + "\\" : out;
    }
    return not_found();
}

std::string current_directory() {
    CurrentDirectory& c = current();
    {
        std::lock_guard lock(c.mutex);
        if (c.path)
            return *c.path;
    }
    std::string initial = initial_directory(); // outside the lock: it maps a path
    std::lock_guard lock(c.mutex);
    if (!c.path)
        c.path = initial;
    return *c.path;
}

Result<void> set_current_directory(std::string_view windows_path) {
    QVR_TRY_ASSIGN(auto host, to_host_path(windows_path));
    std::error_code ec;
    if (!fs::is_directory(host, ec))
        return not_found();
    QVR_TRY_ASSIGN(auto canonical, to_windows_path(host));
    CurrentDirectory& c = current();
    std::lock_guard lock(c.mutex);
    c.path = canonical;
    return {};
}

std::string windows_directory() { return "C:\\WINDOWS"; }
std::string system_directory() { return "C:\\WINDOWS\\SYSTEM"; }

} // namespace qvr::files
