/*
 * Finds ini files on disk and runs each read or change of one under a lock on its lower-cased
 * name. Both paths take the lock first, then look up the file's actual spelling, then parse it; a
 * change goes on to edit the document and replace the file while still holding the lock.
 */
#include "platform/settings/IniFile.h"

#include "platform/base/WinTypes.h"
#include "platform/files/Names.h"
#include "platform/files/WindowsPath.h"
#include "platform/machine/Machine.h"
#include "platform/files/StoreFile.h"

namespace fs = std::filesystem;

namespace qvr::settings {

using files::FileLock;
using files::read_whole_file;
using files::replace_file_atomically;

namespace {

fs::path lock_name(const fs::path& path) { return path.parent_path() / files::lower_case(path.filename().string()); }

// The file's document, read under a lock the caller holds.
Result<IniDocument> read_locked(const fs::path& path) {
    Result<std::string> text = read_whole_file(path);
    if (!text) {
        // A file that isn't there counts as empty, which lets a change create it. Other failures
        // stay errors: taken as empty, they would let a change replace the whole file with its one
        // new entry.
        if (text.error().code == ENOENT || text.error().code == EISDIR || text.error().code == ENOTDIR)
            return IniDocument::parse("");
        return Error::with(ERROR_ACCESS_DENIED, text.error().describe());
    }
    return IniDocument::parse(*text);
}

} // namespace

Result<fs::path> locate_ini_file(std::string_view file_name) {
    if (file_name.empty())
        return Error::with(ERROR_INVALID_PARAMETER, "no ini file name");
    if (file_name.find_first_of("\\/:") == std::string_view::npos)
        return machine::windows_dir() / std::string(file_name);
    return files::to_host_path(file_name);
}

Result<IniDocument> read_ini_file(const fs::path& path) {
    Result<FileLock> lock = FileLock::shared(lock_name(path));
    if (!lock)
        return Error::with(ERROR_ACCESS_DENIED, lock.error().describe());
    return read_locked(files::find_entry(path.parent_path(), path.filename().string()));
}

Result<void> change_ini_file(const fs::path& path, const std::function<bool(IniDocument&)>& change) {
    std::error_code ec;
    if (!fs::is_directory(path.parent_path(), ec))
        return Error::with(ERROR_PATH_NOT_FOUND, "no directory for " + path.string());
    Result<FileLock> lock = FileLock::exclusive(lock_name(path));
    if (!lock)
        return Error::with(ERROR_ACCESS_DENIED, lock.error().describe());
    const fs::path file = files::find_entry(path.parent_path(), path.filename().string());
    QVR_TRY_ASSIGN(auto doc, read_locked(file));
    // A callback that returns false leaves the file untouched, and that is still a success.
    if (!change(doc))
        return {};
    if (Result<void> r = replace_file_atomically(file, doc.text()); !r)
        return Error::with(ERROR_ACCESS_DENIED, r.error().describe());
    return {};
}

} // namespace qvr::settings
