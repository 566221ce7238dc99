/*
 * Installs a CD's files from a list: InstallFiles reads file.lst in the source directory, copies
 * the listed files, then writes registry values and makes a shortcut. The parsed list, the copy
 * buffer and the names given to SetNoxNames live in one static Library object that no lock guards,
 * so calls must not overlap. SetNoxNames has to run before InstallFiles for its names to reach the
 * registry and the shortcut. GetWriteSize may load the list early and keeps it, while InstallFiles
 * reads it afresh and drops it at the end.
 */
#include "cd_tools/QVRSTAGE/Stage.h"

#include "platform/files/FileManagement.h"
#include "platform/files/Files.h"
#include "platform/files/WindowsPath.h"
#include "platform/settings/Registry.h"
#include "platform/user/MessageBox.h"
#include "platform/user/Metrics.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <strings.h>
#include <unistd.h>

extern "C" {
__attribute__((visibility("default"))) int32_t fUpdateMenu = 0;
}

namespace qvr::cd_tools::stage {
namespace {

constexpr const char* kCaption = "Photo Printer CD Installer";
// Longest text SetNoxNames takes for one name; the rest is cut off.
constexpr size_t kSlot = 255;
// Size the caller's failing-path buffer must have, terminator included, so at most 259 characters
// of a path are kept.
constexpr size_t kFailingPath = 260;
// Bytes per read: a file of 150,000 bytes takes reads of 65,000, 65,000 and 20,000, then one of 0
// that ends the loop.
constexpr size_t kCopyBuffer = 65000;

// The names here hold until SetNoxNames replaces them, and they outlast an installation; the list
// and the buffer do not.
struct Library {
    std::string company = "Varnholt";
    std::string product = "Photo Printer CD";
    std::string version = "1.0";
    std::string group = "VH Lumora";
    std::string shortcut = "Photo Printer CD";
    // Unset means not loaded, which differs from a loaded list without entries: GetWriteSize reads
    // the file only in the first case.
    std::optional<std::vector<FileListEntry>> list; // loaded by GetWriteSize or an installation
    std::unique_ptr<char[]> buffer;                 // during an installation
};

// The installer's state while it holds the library: given back when the
// library is unloaded.
Library& library() {
    static Library l;
    return l;
}

// A comma, a blank or the carriage return of a CRLF line is not among these, so each of them ends
// a field. The cast keeps isalnum defined for characters above 127.
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '$' || c == '\\'; }

// A run of the list's characters at `pos`, at most `width` of them; none when
// the run is longer (a field the list's format cannot hold).
std::optional<std::string> field(std::string_view line, size_t& pos, size_t width) {
    const size_t start = pos;
    while (pos < line.size() && name_char(line[pos]))
        ++pos;
    // pos has already moved past the run here, so a caller that gets nothing has to give up the
    // line. An empty run is no failure and comes back as an empty string.
    if (pos - start > width)
        return std::nullopt;
    return std::string(line.substr(start, pos - start));
}

// Whether a path's parts stay where they start: no "." or ".." part, and no
// part that is empty in the middle (two backslashes).
bool stays_inside(std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        // Without a further backslash the part runs to the end of the path, and start then passes
        // path.size(), which ends the loop. "$cd\a\..\b" is cut into "$cd", "a", ".." and "b", and
        // fails at the third.
        const size_t end = std::min(path.find('\\', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        // Any part made of dots alone is refused, so "..." fails as well, while "a..b" passes.
        if (!part.empty() && part.find_first_not_of('.') == std::string_view::npos)
            return false;
        start = end + 1;
    }
    return true;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    // The length test comes first because a string_view need not end in a null that would stop
    // strncasecmp.
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// dir + rest, where one of a backslash ending dir and one starting rest goes.
std::string join(std::string dir, std::string_view rest) {
    // "E:\" and "\app\" give "E:\app\". When neither side has a backslash none is added, so "E:"
    // and "app" would give "E:app".
    if (!dir.empty() && dir.back() == '\\' && !rest.empty() && rest.front() == '\\')
        rest.remove_prefix(1);
    return dir + std::string(rest);
}

void copy_failing(char* failing, const std::string& path) {
    if (!failing)
        return;
    const size_t n = std::min(path.size(), kFailingPath - 1);
    std::memcpy(failing, path.data(), n);
    failing[n] = '\0';
}

std::string with_backslash(std::string dir) {
    if (dir.empty() || dir.back() != '\\')
        dir += '\\';
    return dir;
}

std::string list_path(const std::string& source_dir, const char* file) { return with_backslash(source_dir) + file; }

// Reads "file.lst" into the library's table.
int read_file_list(const std::string& source_dir) {
    Library& l = library();
    auto host = files::to_host_path(list_path(source_dir, "file.lst"));
    std::ifstream in;
    if (host)
        in.open(*host, std::ios::binary);
    if (!in)
        return kListNotOpened;
    std::vector<FileListEntry> entries;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > 255)
            line.resize(255);
        std::optional<FileListEntry> entry = parse_file_line(line);
        // A line that does not parse, such as a blank one, is passed over without an error.
        if (!entry)
            continue;
        // Tested before adding, so exactly kMaxEntries entries still fit and only a further valid
        // line fails. The entries read so far are stored even then, and GetWriteSize, which
        // ignores the code, adds them up.
        if (entries.size() == kMaxEntries) {
            MessageBox(GetDesktopWindow(), "Too many files to install.", kCaption, MB_OK | MB_ICONHAND);
            l.list = std::move(entries);
            return kTooManyFiles;
        }
        entries.push_back(std::move(*entry));
    }
    l.list = std::move(entries);
    return kSuccess;
}

void close(HANDLE& h) {
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    // Marks the handle as closed, so that a second call does nothing.
    h = INVALID_HANDLE_VALUE;
}

// Copies one file. The copy is made under a name of its own beside the
// destination and takes the destination's name only when whole, so a failed
// copy leaves no part of a file behind under that name.
int copy_one_file(const std::string& source, const std::string& destination, char* failing) {
    Library& l = library();
    if (!l.buffer) {
        // The nothrow form turns a lack of memory into kNoMemory instead of an exception leaving
        // through the C interface. The buffer then serves all later files of the installation.
        l.buffer.reset(new (std::nothrow) char[kCopyBuffer]);
        if (!l.buffer)
            return kNoMemory;
    }
    HANDLE in = CreateFileA(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        copy_failing(failing, source);
        return kSourceNotOpened;
    }
    const std::string partial = destination + "~";
    auto partial_host = files::to_host_path(partial);
    auto final_host = files::to_host_path(destination);
    // Both host paths are required before anything is created, since the rename and the unlink
    // below dereference them unchecked. CREATE_ALWAYS replaces a "~" file left by an earlier run.
    HANDLE out = partial_host && final_host
                     ? CreateFileA(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)
                     : INVALID_HANDLE_VALUE;
    if (out == INVALID_HANDLE_VALUE) {
        close(in);
        copy_failing(failing, destination);
        return kDestinationNotCreated;
    }
    int result = kSuccess;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, l.buffer.get(), kCopyBuffer, &got, nullptr)) {
            copy_failing(failing, source);
            result = kReadFailed;
            break;
        }
        if (got == 0)
            break;
        DWORD put = 0;
        // A short write that reports success, as on a full disk, counts as a failure too.
        if (!WriteFile(out, l.buffer.get(), got, &put, nullptr) || put != got) {
            copy_failing(failing, destination);
            result = kWriteFailed;
            break;
        }
    }
    close(in);
    close(out);
    // rename replaces an existing destination in one step; it runs after both handles are closed
    // and only for a complete copy.
    if (result == kSuccess && ::rename(partial_host->c_str(), final_host->c_str()) != 0) {
        copy_failing(failing, destination);
        result = kWriteFailed;
    }
    // Also reached when the rename itself failed, so the "~" file goes in that case as well.
    if (result != kSuccess)
        ::unlink(partial_host->c_str());
    return result;
}

// Needs a loaded list, as it dereferences it unchecked. It stops at the first failure, and files
// copied before that stay in place.
int copy_listed_files(const std::string& source_dir, const std::string& dest_dir, char* failing,
                      InstallProgress progress) {
    int64_t total = 0;
    for (const FileListEntry& entry : *library().list) {
        const std::string source = source_path(source_dir, entry);
        std::string dir = destination_dir(dest_dir, entry);
        std::string bare = dir;
        // Trailing backslashes go before the directory is looked up, but the length limit keeps a
        // root such as "C:\" whole.
        while (bare.size() > 3 && bare.back() == '\\')
            bare.pop_back();
        // CreateDirectoryA makes one level only, so the parent must exist or come from an earlier
        // entry of the list.
        if (GetFileAttributesA(bare.c_str()) == INVALID_FILE_ATTRIBUTES && !CreateDirectoryA(bare.c_str(), nullptr)) {
            copy_failing(failing, bare);
            return kDirectoryNotCreated;
        }
        if (int r = copy_one_file(source, dir + entry.name, failing); r != kSuccess)
            return r;
        // Progress is the running sum of the sizes stated in the list, not of bytes copied:
        // entries of 1000 and 2500 report 1000, then 3500.
        total += entry.size;
        if (progress)
            progress(int32_t(std::clamp<int64_t>(total, INT32_MIN, INT32_MAX)));
    }
    return kSuccess;
}

bool write_string(HKEY key, const char* name, const std::string& text) {
    // A REG_SZ value is stored with its terminating null, hence the added one.
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1)) ==
           ERROR_SUCCESS;
}

// COM must be initialised on the calling thread. Each step runs only if the one before succeeded,
// and the first failing HRESULT is returned.
HRESULT create_shortcut(const std::string& target, const std::string& shortcut, const std::string& description) {
    IShellLinkA* link = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                  reinterpret_cast<void**>(&link));
    if (FAILED(hr))
        return hr;
    IPersistFile* file = nullptr;
    hr = link->SetPath(target.c_str());
    if (SUCCEEDED(hr))
        hr = link->SetDescription(description.c_str());
    if (SUCCEEDED(hr))
        hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(hr)) {
        WCHAR wide[MAX_PATH] = {};
        // The conversion returns 0 when the path does not fit in MAX_PATH wide characters, and
        // Save is then not tried.
        if (MultiByteToWideChar(CP_ACP, 0, shortcut.c_str(), -1, wide, MAX_PATH) == 0)
            hr = E_INVALIDARG;
        else
            hr = file->Save(wide, TRUE);
        file->Release();
    }
    link->Release();
    return hr;
}

void make_shortcut(const std::string& dest_dir) {
    char programs[360] = {};
    HKEY folders;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                      KEY_READ, &folders) != ERROR_SUCCESS)
        return;
    // One byte less than the zeroed buffer, so the text stays terminated even if the stored value
    // has no null.
    DWORD size = sizeof programs - 1, type = 0;
    const LONG read =
        RegQueryValueExA(folders, "Programs", nullptr, &type, reinterpret_cast<BYTE*>(programs), &size);
    RegCloseKey(folders);
    if (read != ERROR_SUCCESS || type != REG_SZ || !*programs)
        return;
    const Library& l = library();
    const std::string group = std::string(programs) + "\\" + l.group;
    if (GetFileAttributesA(group.c_str()) == INVALID_FILE_ATTRIBUTES)
        CreateDirectoryA(group.c_str(), nullptr);
    // COM is needed whether or not the thread had it already; each
    // initialisation is matched by its own uninitialisation.
    CoInitialize(nullptr);
    // The result is dropped: a shortcut that cannot be made does not fail the installation.
    create_shortcut(with_backslash(dest_dir) + "start.exe", group + "\\" + l.shortcut + ".LNK", l.shortcut);
    CoUninitialize();
}

void register_cd_install(const std::string& source_dir, const std::string& dest_dir) {
    const Library& l = library();
    HKEY software = nullptr, company = nullptr, product = nullptr, media = nullptr;
    // The chain stops at the first key that fails and leaves the later handles null, which is how
    // the closing loop knows what to skip.
    const bool opened =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS, &software) == ERROR_SUCCESS &&
        RegCreateKeyExA(software, l.company.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &company, nullptr) ==
            ERROR_SUCCESS &&
        RegCreateKeyExA(company, l.product.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &product, nullptr) ==
            ERROR_SUCCESS &&
        RegCreateKeyExA(company, "Media Player", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &media, nullptr) ==
            ERROR_SUCCESS;
    if (opened) {
        write_string(media, "Version", "1.0");
        write_string(media, "Videos", with_backslash(dest_dir) + "video");
        write_string(product, "Version", l.version);
        write_string(product, "RemoteDir", source_dir);
        if (auto host = files::to_host_path(list_path(source_dir, "media.lst"))) {
            std::ifstream in(*host, std::ios::binary);
            std::string line;
            while (in && std::getline(in, line))
                if (auto value = parse_media_line(line.substr(0, 511)))
                    write_string(media, value->first.c_str(), value->second);
        }
    } else {
        // The user is told here, but InstallFiles still returns kSuccess, since the files are
        // already copied.
        MessageBox(GetDesktopWindow(), "Failed to register Photo Printer CD.", kCaption, MB_OK | MB_ICONHAND);
    }
    for (HKEY k : {media, product, company, software})
        if (k)
            RegCloseKey(k);
    if (opened)
        make_shortcut(dest_dir);
}

} // namespace

// Reads name[,source[,dest[,size]]]. "a.exe,$cd\app\,$dest\app\,1200" fills all four. An empty
// source or dest ends the parse, so "a.exe,,$dest\" is accepted with the name alone.
std::optional<FileListEntry> parse_file_line(std::string_view line) {
    FileListEntry e;
    size_t pos = 0;
    auto name = field(line, pos, 128);
    if (!name || name->empty() || name->find('\\') != std::string::npos || !stays_inside(*name))
        return std::nullopt;
    e.name = *name;
    if (pos < line.size() && line[pos] == ',') {
        auto source = field(line, ++pos, 128);
        if (!source || !stays_inside(*source))
            return std::nullopt;
        e.source_spec = *source;
        if (pos < line.size() && line[pos] == ',' && !source->empty()) {
            auto dest = field(line, ++pos, 129);
            if (!dest || !stays_inside(*dest))
                return std::nullopt;
            e.dest_spec = *dest;
            if (pos < line.size() && line[pos] == ',' && !dest->empty()) {
                ++pos;
                // Twelve characters cannot overflow a long long, and the copy gives strtoll its
                // terminator. 99999999999 is clamped to 2147483647; without digits the size keeps
                // its initial value.
                const std::string digits(line.substr(pos, 12));
                char* end = nullptr;
                const long long v = std::strtoll(digits.c_str(), &end, 10);
                if (end != digits.c_str())
                    e.size = int32_t(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
            }
        }
    }
    return e;
}

// The name may hold only lower-case letters and digits, and the value ends at the first white
// space: "intro, clip01.avi x" gives "intro" and "clip01.avi". That also drops a carriage return.
std::optional<std::pair<std::string, std::string>> parse_media_line(std::string_view line) {
    size_t pos = 0;
    while (pos < line.size() && (std::islower(static_cast<unsigned char>(line[pos])) ||
                                 std::isdigit(static_cast<unsigned char>(line[pos]))))
        ++pos;
    if (pos == 0 || pos >= line.size() || line[pos] != ',')
        return std::nullopt;
    std::string name(line.substr(0, pos));
    size_t start = pos + 1;
    while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start])))
        ++start;
    size_t end = start;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])))
        ++end;
    if (end == start)
        return std::nullopt;
    return std::make_pair(std::move(name), std::string(line.substr(start, end - start)));
}

// No separator is added before the name, so the directory must bring its own. "E:\" with
// "$cd\app\" and "a.exe" gives "E:\app\a.exe"; a spec without "$cd" is ignored.
std::string source_path(const std::string& source_dir, const FileListEntry& entry) {
    std::string dir = starts_with_nocase(entry.source_spec, "$cd") ? join(source_dir, entry.source_spec.substr(3))
                                                                   : source_dir;
    return dir + entry.name;
}

std::string destination_dir(const std::string& dest_dir, const FileListEntry& entry) {
    if (starts_with_nocase(entry.dest_spec, "$dest"))
        return join(dest_dir, entry.dest_spec.substr(5));
    // Only this branch adds a closing backslash. For "$dest" or no known prefix the text must
    // already end in one, because the caller appends the file name directly.
    if (starts_with_nocase(entry.dest_spec, "$windows"))
        return with_backslash(join(files::windows_directory(), entry.dest_spec.substr(8)));
    return dest_dir;
}

} // namespace qvr::cd_tools::stage

using namespace qvr::cd_tools::stage;

extern "C" {

int InstallFiles(const char* source_dir, const char* dest_dir, char* failing_path, InstallProgress progress) {
    // Cleared first, so an empty string after a failure means that no path was recorded, as when
    // the list could not be opened.
    if (failing_path)
        failing_path[0] = '\0';
    const std::string source = source_dir ? source_dir : "";
    const std::string dest = dest_dir ? dest_dir : "";
    Library& l = library();
    int result = read_file_list(source);
    if (result == kSuccess) {
        result = copy_listed_files(source, dest, failing_path, progress);
        if (result == kSuccess)
            register_cd_install(source, dest);
    }
    // Done on success and failure alike, so the next GetWriteSize reads the list again.
    l.buffer.reset();
    l.list.reset();
    if (result != kSuccess)
        OutputDebugStringA("Failed\n");
    return result;
}

int GetWriteSize(const char* source_dir) {
    Library& l = library();
    // A list already loaded is used whatever source_dir says. When file.lst cannot be opened the
    // list stays unset and the result is 0.
    if (!l.list)
        (void)read_file_list(source_dir ? source_dir : "");
    int64_t total = 0;
    if (l.list)
        for (const FileListEntry& e : *l.list)
            total += e.size;
    return int(std::clamp<int64_t>(total, INT32_MIN, INT32_MAX));
}

void SetNoxNames(const char* company, const char* product, const char* version, const char* group,
                 const char* shortcut) {
    Library& l = library();
    auto set = [](std::string& slot, const char* text) {
        // A null argument leaves that name as it was, so a caller can change just some of them.
        if (text)
            slot.assign(text, strnlen(text, kSlot));
    };
    set(l.company, company);
    set(l.product, product);
    set(l.version, version);
    set(l.group, group);
    set(l.shortcut, shortcut);
}

HRESULT DllGetClassObject(REFCLSID, REFIID, LPVOID* ppv) {
    if (ppv)
        *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT DllCanUnloadNow(void) { return S_OK; }

HRESULT DllRegisterServer(void) { return S_OK; }

} // extern "C"
