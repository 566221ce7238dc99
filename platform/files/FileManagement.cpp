// File management over the machine's drives. Every path goes through
// to_host_path, so nothing here reaches outside the machine; the last
// component of a delete, a rename or a find is looked at with lstat, so a
// link is handled as the link it is and never followed.

#include "platform/files/FileManagement.h"

#include "platform/files/Drives.h"
#include "platform/files/Files.h"
#include "platform/files/Names.h"
#include "platform/files/SharedFile.h"
#include "platform/files/WindowsPath.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace qvr;
using namespace qvr::files;

namespace {

// Lets a BOOL function set the last error and refuse in a single return statement.
BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

DWORD error_of(const Error& e) { return static_cast<DWORD>(e.code); }

// Callers may write either separator; after this the parsing has to look for just one.
std::string with_backslashes(std::string_view path) {
    std::string s(path);
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// A path taken apart into the host directory that holds its last component
// (resolved and checked to stay on its drive) and that component's name.
struct Entry {
    fs::path dir;
    // As the caller wrote it, so it may be a pattern or the name of something that does not exist
    // yet.
    std::string name;
    fs::path host() const { return find_entry(dir, name); }
};

// A path that no drive holds counts as not being on a CD-ROM.
bool on_cd_rom(const fs::path& host) {
    std::optional<Drive> drive = drive_holding(host);
    return drive && drive->type == DriveType::CdRom;
}

// The entry that a change (delete, rename, new directory, attributes) acts
// on: refused on a CD-ROM drive.
Result<Entry> changeable_entry_of(LPCSTR path);

// Splits by text and resolves just the parent, so the last component need not exist. "C:\A\B\"
// gives the parent "C:\A\" and the name "B", "C:x" gives "C:" and "x", and a bare "x" gives "."
// and "x".
Result<Entry> entry_of(LPCSTR path) {
    if (!path || !*path)
        return Error::with(ERROR_PATH_NOT_FOUND, "empty path");
    std::string s = with_backslashes(path);
    // The limit of 3 keeps the backslash of a root such as "C:\", whose name part then comes out
    // empty and is refused below.
    while (s.size() > 3 && s.back() == '\\')
        s.pop_back();
    const size_t sep = s.find_last_of('\\');
    std::string parent;
    std::string name;
    if (sep == std::string::npos) {
        if (s.size() >= 2 && s[1] == ':') {
            parent = s.substr(0, 2);
            name = s.substr(2);
        } else {
            parent = ".";
            name = s;
        }
    } else {
        // The separator stays with the parent, because "C:" alone means the current folder of the
        // drive and not its root.
        parent = s.substr(0, sep + 1);
        name = s.substr(sep + 1);
    }
    // A root, "." and ".." are not names that a parent directory can delete, rename or create, so
    // no change gets to act on them.
    if (name.empty() || name == "." || name == "..")
        return Error::with(ERROR_ACCESS_DENIED, "not an entry of a directory");
    QVR_TRY_ASSIGN(fs::path dir, to_host_path(parent));
    return Entry{dir, name};
}

Result<Entry> changeable_entry_of(LPCSTR path) {
    QVR_TRY_ASSIGN(Entry entry, entry_of(path));
    // Tested on the resolved directory, so the answer does not depend on how the path was spelled.
    if (on_cd_rom(entry.dir))
        return Error::with(ERROR_ACCESS_DENIED, "a CD-ROM drive is read-only");
    return entry;
}

// Any failure, not just a missing file, comes back as empty, and the callers treat it as no such
// entry.
std::optional<struct stat> lstat_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return std::nullopt;
    return st;
}

// An entry that exists, with its status (a link's own, never its target's).
struct Existing {
    fs::path host;
    struct stat st;
};

// The CD-ROM check comes first, so a change to a missing file there reports access denied rather
// than file not found.
Result<Existing> existing_entry(LPCSTR path) {
    QVR_TRY_ASSIGN(Entry entry, changeable_entry_of(path));
    const fs::path host = entry.host();
    std::optional<struct stat> st = lstat_of(host);
    if (!st)
        return Error::with(ERROR_FILE_NOT_FOUND, "no such file");
    return Existing{host, *st};
}

// An entry is read-only when nobody may write to it: mode 0444 is, 0644 is not. A link's own mode
// bits say nothing about this, so links are left out.
bool read_only(const struct stat& st) { return !S_ISLNK(st.st_mode) && (st.st_mode & 0222) == 0; }

// Since the status is the link's own, a link to a directory shows as a plain file here.
DWORD attributes_of(const struct stat& st) {
    if (S_ISDIR(st.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY | (read_only(st) ? FILE_ATTRIBUTE_READONLY : 0);
    return FILE_ATTRIBUTE_ARCHIVE | (read_only(st) ? FILE_ATTRIBUTE_READONLY : 0);
}

// Second 0 of the Unix epoch becomes 116444736000000000. Times before 1970 come out right too, as
// the unsigned sum wraps back into range.
FILETIME filetime_of(const struct timespec& t) {
    // 100 ns units since 1601: the Unix epoch is 11644473600 seconds later.
    const uint64_t v = (static_cast<uint64_t>(t.tv_sec) + 11644473600ull) * 10000000ull + t.tv_nsec / 100;
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// "*" any run, "?" one character, without regard to case; "*.*" also
// matches names without a dot, as the platform's finds do.
bool wildcard_match(std::string_view pattern, std::string_view name) {
    if (pattern == "*.*" || pattern == "*")
        return true;
    // star is the place of the last "*" in the pattern and mark is where the name goes on after
    // the run it covers at present.
    size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || fold_case(pattern[p]) == fold_case(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last "*" takes one more character and matching resumes behind it.
            // With "*.txt" and "a.b.txt" the first dot fails at "b", so the run grows until it
            // covers "a.b". Going back to the last "*" is enough, since an earlier one could gain
            // nothing by a longer run.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    // What is left of the pattern may match nothing, so "ab*" accepts "ab".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

struct FoundEntry {
    std::string name;
    struct stat st;
};

// Lists "." and ".." as well. A directory that cannot be opened gives an empty list, which a find
// reports as file not found.
std::vector<FoundEntry> list_directory(const fs::path& dir) {
    std::vector<FoundEntry> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent* e = ::readdir(d)) {
        // An entry that vanishes between readdir and lstat is left out.
        if (auto st = lstat_of(dir / e->d_name))
            out.push_back({e->d_name, *st});
    }
    ::closedir(d);
    // readdir promises no order; the numbers of the short names depend on a fixed one.
    std::sort(out.begin(), out.end(), [](const FoundEntry& a, const FoundEntry& b) { return a.name < b.name; });
    return out;
}

void fill_find_data(const FoundEntry& e, LPWIN32_FIND_DATAA out) {
    // Clears the fields that are not filled in below, so the caller does not read leftovers from
    // an earlier find.
    std::memset(out, 0, sizeof *out);
    out->dwFileAttributes = attributes_of(e.st);
    // st_ctim is the time of the last status change, not of creation, so it moves when the mode of
    // a file is changed.
    out->ftCreationTime = filetime_of(e.st.st_ctim);
    out->ftLastAccessTime = filetime_of(e.st.st_atim);
    out->ftLastWriteTime = filetime_of(e.st.st_mtim);
    if (!S_ISDIR(e.st.st_mode)) {
        const auto size = static_cast<uint64_t>(e.st.st_size);
        // The size is split over two 32-bit halves: 5 GiB, 5368709120 bytes, gives 1 in the high
        // half and 1073741824 in the low one.
        out->nFileSizeHigh = static_cast<DWORD>(size >> 32);
        out->nFileSizeLow = static_cast<DWORD>(size);
    }
    // A name too long for the field is cut, and the text stays terminated.
    std::snprintf(out->cFileName, sizeof out->cFileName, "%s", e.name.c_str());
}

// The open finds of the process, by handle value. Values lie above 32
// bits, apart from every file and kernel handle; CloseHandle ends one too.
class FindTable {
public:
    // The first use registers the closer, once, so CloseHandle knows of finds as soon as one can
    // exist. The table is not deleted, which lets a handle be closed even while the program is
    // ending.
    static FindTable& instance() {
        static FindTable* t = [] {
            add_handle_closer([](HANDLE h) { return instance().remove(h); });
            return new FindTable;
        }();
        return *t;
    }
    HANDLE add(std::vector<FoundEntry> entries) {
        std::lock_guard lock(m_mutex);
        // Values count upwards and are not used again, so a closed handle does not come to name a
        // later find.
        const uintptr_t v = m_next++;
        m_finds.emplace(v, Find{std::move(entries), 0});
        return reinterpret_cast<HANDLE>(v);
    }
    // An empty result has two meanings, and known tells them apart: false for a handle that names
    // no find, true for a find that has run out. The entry is returned as a copy, so it stays
    // valid if another thread closes the find.
    std::optional<FoundEntry> next(HANDLE h, bool& known) {
        std::lock_guard lock(m_mutex);
        auto it = m_finds.find(reinterpret_cast<uintptr_t>(h));
        known = it != m_finds.end();
        if (!known || it->second.next >= it->second.entries.size())
            return std::nullopt;
        return it->second.entries[it->second.next++];
    }
    // True if the handle named an open find, so a second close of the same handle gives false.
    bool remove(HANDLE h) {
        std::lock_guard lock(m_mutex);
        return m_finds.erase(reinterpret_cast<uintptr_t>(h)) > 0;
    }

private:
    struct Find {
        std::vector<FoundEntry> entries;
        // Index of the entry to hand out next; once it reaches the size of the list, the find has
        // run out.
        size_t next;
    };
    std::mutex m_mutex;
    std::map<uintptr_t, Find> m_finds;
    uintptr_t m_next = 0x200000000ull;
};

// Whether `name` is a short name already: up to 8 characters, an optional
// dot and up to 3 more, none of them a blank or a character a short name
// cannot hold.
bool is_short_name(std::string_view name) {
    const size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    // "readme.txt" passes; "a.b.c" has a second dot, ".profile" has nothing before its dot, and
    // "page.html" has too long an extension. Case does not matter here, as short_name_in raises
    // it.
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string_view::npos)
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) { return c == ' ' || std::strchr("+,;=[]", c); });
}

std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Splits at the last dot and drops what a short name cannot hold: "My Long File.text" gives the
// stem "MYLONG" and the extension "TEX". Other dots vanish from the stem, so "read.me.html" gives
// "README" and "HTM".
std::string short_stem(std::string_view name, std::string& ext) {
    const size_t dot = name.rfind('.');
    std::string base;
    for (char c : name.substr(0, dot))
        if (c != ' ' && c != '.' && !std::strchr("+,;=[]", c))
            base += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ext.clear();
    if (dot != std::string_view::npos)
        for (char c : name.substr(dot + 1, 3))
            if (c != ' ')
                ext += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Six characters leave room for "~" and one digit within the eight.
    return base.substr(0, 6);
}

// The short form of entry `name` of `dir`: its number counts the siblings
// (in name order) that share its stem and extension.
std::string short_name_in(const fs::path& dir, const std::string& name) {
    if (is_short_name(name))
        return upper(name);
    std::string ext;
    const std::string stem = short_stem(name, ext);
    int number = 0;
    // "Long Name One.txt" and "Long Name Two.txt" both have the stem "LONGNA" and become
    // LONGNA~1.TXT and LONGNA~2.TXT. The number depends on the siblings present, so it can change
    // when one is added or removed.
    for (const FoundEntry& e : list_directory(dir)) {
        // Names that are short already keep their own form and use up no number.
        if (e.name == "." || e.name == ".." || is_short_name(e.name))
            continue;
        std::string other_ext;
        if (short_stem(e.name, other_ext) == stem && other_ext == ext)
            ++number;
        if (e.name == name)
            break;
    }
    // If the directory cannot be listed the count stays 0, and the name gets number 1.
    return stem + "~" + std::to_string(std::max(number, 1)) + (ext.empty() ? "" : "." + ext);
}

} // namespace

extern "C" {

BOOL DeleteFileA(LPCSTR lpFileName) {
    Result<Existing> e = existing_entry(lpFileName);
    if (!e)
        return fail(error_of(e.error()));
    const fs::path& host = e->host;
    const struct stat* st = &e->st;
    // unlink asks for write permission on the directory and not on the file, so the read-only
    // attribute has to be enforced here.
    if (S_ISDIR(st->st_mode) || read_only(*st))
        return fail(ERROR_ACCESS_DENIED);
    // The system would let the file of a running image be unlinked; device and inode identify it
    // whatever name it was reached by.
    if (S_ISREG(st->st_mode) && image_in_use(st->st_dev, st->st_ino))
        return fail(ERROR_SHARING_VIOLATION);
    if (::unlink(host.c_str()) != 0)
        return fail(ERROR_ACCESS_DENIED);
    return TRUE;
}

// The source is checked before the target, so its error is the one reported when both are bad. Of
// the flags, MOVEFILE_REPLACE_EXISTING is the one that has an effect.
BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    Result<Existing> from = existing_entry(lpExistingFileName);
    if (!from)
        return fail(error_of(from.error()));
    Result<Entry> to = changeable_entry_of(lpNewFileName);
    if (!to)
        return fail(error_of(to.error()));
    const fs::path& source = from->host;
    const struct stat* st = &from->st;
    const fs::path target = to->host();
    // rename replaces an existing file without asking, so conflicts must be found beforehand. A
    // target that is the source itself is no conflict.
    if (std::optional<struct stat> existing = lstat_of(target); existing && target != source) {
        if (!(dwFlags & MOVEFILE_REPLACE_EXISTING))
            return fail(ERROR_ALREADY_EXISTS);
        // Even with the flag, a directory neither replaces nor is replaced, and a read-only file
        // stays.
        if (S_ISDIR(existing->st_mode) || S_ISDIR(st->st_mode) || read_only(*existing))
            return fail(ERROR_ACCESS_DENIED);
    }
    // rename cannot cross file systems, so such a move ends here as access denied.
    if (::rename(source.c_str(), target.c_str()) != 0)
        return fail(ERROR_ACCESS_DENIED);
    return TRUE;
}

BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
    return MoveFileExA(lpExistingFileName, lpNewFileName, 0);
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    Result<Entry> entry = changeable_entry_of(lpPathName);
    if (!entry)
        return fail(error_of(entry.error()));
    // lstat also sees a link whose target is gone, so that name counts as taken.
    if (lstat_of(entry->host()))
        return fail(ERROR_ALREADY_EXISTS);
    // The directory is open to its owner alone. ENOENT here means that the parent has gone since
    // it was resolved.
    if (::mkdir(entry->host().c_str(), 0700) != 0)
        return fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
    return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR lpPathName) {
    Result<Existing> e = existing_entry(lpPathName);
    if (!e)
        return fail(error_of(e.error()));
    const fs::path& host = e->host;
    // A link to a directory is not a directory to lstat, so it is refused here.
    if (!S_ISDIR(e->st.st_mode))
        return fail(ERROR_DIRECTORY);
    // POSIX allows either code for a directory that still has entries.
    if (::rmdir(host.c_str()) != 0)
        return fail(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ERROR_ACCESS_DENIED);
    return TRUE;
}

// Uses entry_of without the check for changes, so files on a CD-ROM can be queried.
DWORD GetFileAttributesA(LPCSTR lpFileName) {
    Result<Entry> entry = entry_of(lpFileName);
    if (!entry) {
        // A drive's root has no parent: it is a directory when it resolves.
        Result<fs::path> host = lpFileName ? to_host_path(lpFileName) : Result<fs::path>(entry.error());
        if (host && fs::is_directory(*host))
            return FILE_ATTRIBUTE_DIRECTORY;
        SetLastError(error_of(entry.error()));
        return INVALID_FILE_ATTRIBUTES;
    }
    std::optional<struct stat> st = lstat_of(entry->host());
    if (!st) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributes_of(*st);
}

BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
    Result<Existing> e = existing_entry(lpFileName);
    if (!e)
        return fail(error_of(e.error()));
    const fs::path& host = e->host;
    const struct stat* st = &e->st;
    // chmod follows links, so going on would change the target's mode instead.
    if (S_ISLNK(st->st_mode))
        return fail(ERROR_ACCESS_DENIED);
    // Setting the attribute removes the write bits of everyone, while clearing it gives back the
    // owner's alone: 0666 becomes 0444 and then 0644.
    const mode_t mode = (dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? (st->st_mode & ~0222) : (st->st_mode | 0200);
    // The mask strips the file type bits that st_mode carries beside the permissions.
    if (::chmod(host.c_str(), mode & 07777) != 0)
        return fail(ERROR_ACCESS_DENIED);
    return TRUE;
}

// Collects all matches at once, so later changes in the directory do not show in this find.
// Wildcards work in the last component; the part before it is resolved as an ordinary path.
HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    if (!lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    Result<Entry> entry = entry_of(lpFileName);
    if (!entry) {
        SetLastError(error_of(entry.error()));
        return INVALID_HANDLE_VALUE;
    }
    std::vector<FoundEntry> matches;
    for (FoundEntry& e : list_directory(entry->dir))
        if (wildcard_match(entry->name, e.name))
            matches.push_back(std::move(e));
    if (matches.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The first match goes to the caller and is taken off the list, so FindNextFileA starts with
    // the second. A find with one match still gets a handle and runs out at the next call.
    fill_find_data(matches.front(), lpFindFileData);
    matches.erase(matches.begin());
    return FindTable::instance().add(std::move(matches));
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    bool known = false;
    std::optional<FoundEntry> e = FindTable::instance().next(hFindFile, known);
    if (!known)
        return fail(ERROR_INVALID_HANDLE);
    if (!e)
        return fail(ERROR_NO_MORE_FILES);
    if (!lpFindFileData)
        return fail(ERROR_INVALID_PARAMETER);
    fill_find_data(*e, lpFindFileData);
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile) { return FindTable::instance().remove(hFindFile) ? TRUE : fail(ERROR_INVALID_HANDLE); }

DWORD GetShortPathNameA(LPCSTR lpszLongPath, LPSTR lpszShortPath, DWORD cchBuffer) {
    if (!lpszLongPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string path = with_backslashes(lpszLongPath);
    // The path has to exist; the last error is already set by the call.
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return 0;
    // Walk the path from its drive (or its first component), shortening each
    // name; the long form so far finds the directory that holds the next.
    std::string out;
    // Follows the caller's spelling of the path so far, while out collects the short one.
    std::string long_form;
    size_t start = 0;
    if (path.size() >= 2 && path[1] == ':') {
        out = upper(path.substr(0, 2));
        long_form = out;
        start = 2;
    }
    // For "C:\Some Folder\x.txt" the first round finds an empty name and adds the backslash, the
    // second adds "SOMEFO~1\" and the last "X.TXT".
    while (start < path.size()) {
        size_t sep = path.find('\\', start);
        if (sep == std::string::npos)
            sep = path.size();
        const std::string name = path.substr(start, sep - start);
        const std::string tail = sep < path.size() ? "\\" : "";
        if (name.empty() || name == "." || name == "..") {
            out += name + tail;
        } else {
            Result<fs::path> dir = to_host_path(long_form.empty() ? "." : long_form + "\\");
            if (!dir) {
                SetLastError(error_of(dir.error()));
                return 0;
            }
            // Takes the name as the directory spells it, because short_name_in compares exact
            // names when it counts up to this one.
            const std::string found = find_entry(*dir, name).filename().string();
            out += short_name_in(*dir, found) + tail;
        }
        long_form += name + tail;
        start = sep + 1;
    }
    // Too small a buffer gets the size needed with the terminator, success the length without it.
    // "C:\SOMEFO~1\X.TXT" has 17 characters, so the buffer must hold 18 and the copy returns 17.
    if (!lpszShortPath || cchBuffer <= out.size())
        return static_cast<DWORD>(out.size() + 1);
    std::memcpy(lpszShortPath, out.c_str(), out.size() + 1);
    return static_cast<DWORD>(out.size());
}

HFILE OpenFile(LPCSTR lpFileName, LPOFSTRUCT lpReOpenBuff, UINT uStyle) {
    // Reports a failure in both places a caller may look. The structure may itself be what is
    // missing, hence the test.
    auto failed = [&](DWORD code) {
        if (lpReOpenBuff)
            lpReOpenBuff->nErrCode = static_cast<WORD>(code);
        SetLastError(code);
        return HFILE_ERROR;
    };
    if (!lpFileName || !lpReOpenBuff)
        return failed(ERROR_INVALID_PARAMETER);
    std::memset(lpReOpenBuff, 0, sizeof *lpReOpenBuff);
    lpReOpenBuff->cBytes = sizeof *lpReOpenBuff;
    lpReOpenBuff->fFixedDisk = 1;
    std::snprintf(lpReOpenBuff->szPathName, sizeof lpReOpenBuff->szPathName, "%s", lpFileName);
    // Nothing is opened for a delete, so the 1 returned means success and is not a handle to
    // close.
    if (uStyle & OF_DELETE)
        return DeleteFileA(lpFileName) ? 1 : failed(GetLastError());
    // The low two bits hold the access mode; whatever is neither write nor read-write is opened
    // for reading.
    const UINT rw = uStyle & 0x3;
    const DWORD access = rw == OF_WRITE ? GENERIC_WRITE : rw == OF_READWRITE ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // The sharing mode sits in its own bits. Each deny style takes away what others may do, and
    // the remaining styles share both reading and writing.
    switch (uStyle & 0x70) {
    case OF_SHARE_EXCLUSIVE: share = 0; break;
    case OF_SHARE_DENY_WRITE: share = FILE_SHARE_READ; break;
    case OF_SHARE_DENY_READ: share = FILE_SHARE_WRITE; break;
    default: break;
    }
    // Refused before CreateFileA is called with CREATE_ALWAYS, which could empty the file. A file
    // that does not exist passes, since it may be about to be created.
    if ((access & GENERIC_WRITE) && GetFileAttributesA(lpFileName) != INVALID_FILE_ATTRIBUTES &&
        (GetFileAttributesA(lpFileName) & FILE_ATTRIBUTE_READONLY))
        return failed(ERROR_ACCESS_DENIED);
    HANDLE h = CreateFileA(lpFileName, access, share, nullptr, (uStyle & OF_CREATE) ? CREATE_ALWAYS : OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failed(GetLastError());
    // The open served as a test, so the handle is closed and the 1 stands for success.
    if (uStyle & OF_EXIST) {
        CloseHandle(h);
        return 1;
    }
    // Clears whatever error the checks on the way left behind, such as the lookup of a file that
    // did not exist yet.
    SetLastError(0);
    return static_cast<HFILE>(reinterpret_cast<intptr_t>(h));
}

} // extern "C"
