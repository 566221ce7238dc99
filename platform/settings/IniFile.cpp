#include "platform/settings/IniFile.h"

#include "platform/base/WinTypes.h"
#include "platform/files/WindowsPath.h"
#include "platform/machine/Machine.h"
#include "platform/files/StoreFile.h"

namespace fs = std::filesystem;

namespace qvr::settings {

using files::FileLock;
using files::read_whole_file;
using files::replace_file_atomically;

Result<fs::path> locate_ini_file(std::string_view file_name) {
    if (file_name.empty())
        return Error::with(ERROR_INVALID_PARAMETER, "no ini file name");
    if (file_name.find_first_of("\\/:") == std::string_view::npos)
        return files::find_entry(machine::windows_dir(), file_name);
    return files::to_host_path(file_name);
}

Result<IniDocument> read_ini_file(const fs::path& path) {
    Result<std::string> text = read_whole_file(path);
    if (!text) {
        if (text.error().code == ENOENT || text.error().code == EISDIR || text.error().code == ENOTDIR)
            return IniDocument::parse("");
        return Error::with(ERROR_ACCESS_DENIED, text.error().describe());
    }
    return IniDocument::parse(*text);
}

Result<void> change_ini_file(const fs::path& path, const std::function<bool(IniDocument&)>& change) {
    std::error_code ec;
    if (!fs::is_directory(path.parent_path(), ec))
        return Error::with(ERROR_PATH_NOT_FOUND, "no directory for " + path.string());
    Result<FileLock> lock = FileLock::exclusive(path);
    if (!lock)
        return Error::with(ERROR_ACCESS_DENIED, lock.error().describe());
    Result<IniDocument> doc = read_ini_file(path);
    if (!doc)
        return doc.error();
    if (!change(*doc))
        return {};
    if (Result<void> r = replace_file_atomically(path, doc->text()); !r)
        return Error::with(ERROR_ACCESS_DENIED, r.error().describe());
    return {};
}

} // namespace qvr::settings
