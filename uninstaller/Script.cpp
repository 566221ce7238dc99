// The script reader. Every line read is bounded to kScriptLineLimit
// characters and a gathered entry to its 63-character slot; nothing read from
// the script decides a size.

#include "uninstaller/Script.h"

#include "uninstaller/Log.h"
#include "platform/files/WindowsPath.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qvr::uninstaller {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

bool ReadWholeLine(std::FILE* file, std::string& line, bool& crlf) {
    line.clear();
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
        crlf = true;
    }
    return any;
}

char* ReadScriptLine(char* buffer, size_t size, std::FILE* file, bool* cut) {
    if (cut)
        *cut = false;
    std::string line;
    bool crlf = false;
    if (!buffer || size == 0 || !file || !ReadWholeLine(file, line, crlf))
        return nullptr;
    const size_t keep = std::min({line.size(), kScriptLineLimit, size - 1});
    if (cut)
        *cut = keep < line.size();
    size_t start = 0;
    size_t n = keep;
    while (start < n && blank(line[start]))
        ++start;
    while (n > start && blank(line[n - 1]))
        --n;
    std::memcpy(buffer, line.data() + start, n - start);
    buffer[n - start] = 0;
    return buffer;
}

bool IsSectionHeader(const char* line) {
    const size_t n = std::strlen(line);
    return n >= 2 && line[0] == '[' && line[n - 1] == ']';
}

bool OpensSection(const char* line, const char* section) {
    if (!IsSectionHeader(line))
        return false;
    const size_t want = std::strlen(section);
    if (std::strlen(line) - 2 < want)
        return false;
    for (size_t i = 0; i < want; ++i)
        if (std::tolower(static_cast<unsigned char>(line[1 + i])) != std::tolower(static_cast<unsigned char>(section[i])))
            return false;
    return true;
}

int ForEachScriptLine(const std::string& script_path, const char* section, ScriptLineHandler handler, void* data) {
    Result<std::filesystem::path> host = files::to_host_path(script_path);
    std::FILE* file = host ? std::fopen(host->c_str(), "r") : nullptr;
    if (!file)
        return 0;
    char line[kScriptLineLimit + 1];
    bool found = false;
    while (ReadScriptLine(line, sizeof line, file))
        if (OpensSection(line, section)) {
            found = true;
            break;
        }
    int count = 0;
    if (found) {
        while (ReadScriptLine(line, sizeof line, file)) {
            if (!*line || *line == ';')
                continue;
            if (IsSectionHeader(line))
                break;
            ++count;
            if (!handler(line, data))
                break;
        }
    }
    if (std::fclose(file) != 0)
        ShowCloseError();
    return count;
}

int CollectScriptLine(const char* entry, void* data) {
    auto* table = static_cast<ScriptLineTable*>(data);
    if (table->count >= 64)
        return 0;
    std::snprintf(table->lines[table->count], sizeof table->lines[0], "%s", entry);
    ++table->count;
    return 1;
}

} // namespace qvr::uninstaller
