// The profile C entry points over IniDocument and IniFile.

#include "platform/settings/Profile.h"

#include "platform/files/Files.h"
#include "platform/settings/IniFile.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

using namespace qvr;
using namespace qvr::settings;

namespace {

// The name has no directory part, so locate_ini_file places it in the Windows directory.
constexpr const char* kWinIni = "win.ini";

// Cuts the value to fit and always ends it with a null, which the returned count leaves out:
// "hello" into 4 bytes gives "hel" and 3.
DWORD copy_value(std::string_view value, LPSTR out, DWORD size) {
    if (!out || size == 0)
        return 0;
    const size_t n = std::min<size_t>(value.size(), size - 1);
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
    return static_cast<DWORD>(n);
}

// Writes each item with its null and one more null after the last. "a" and "bc" need 6 bytes and
// return 5. With 5 bytes the list is cut to "a", null, "b", followed by two nulls, and the result
// is 3, the size less 2.
DWORD copy_list(const std::vector<std::string>& items, LPSTR out, DWORD size) {
    if (!out || size == 0)
        return 0;
    std::string list;
    for (const std::string& s : items) {
        list += s;
        list.push_back('\0');
    }
    if (list.size() + 1 <= size) {
        std::memcpy(out, list.data(), list.size());
        out[list.size()] = '\0';
        return static_cast<DWORD>(list.size());
    }
    // One byte has no room for the double null, and size - 2 would wrap around to a huge count.
    if (size < 2) {
        out[0] = '\0';
        return 0;
    }
    std::memcpy(out, list.data(), size - 2);
    out[size - 2] = '\0';
    out[size - 1] = '\0';
    return size - 2;
}

Result<IniDocument> read_named(LPCSTR file) {
    QVR_TRY_ASSIGN(auto path, locate_ini_file(file ? file : ""));
    return read_ini_file(path);
}

// Reads an optional sign, then decimal digits or hex ones after "0x", and stops at the first other
// character: "12ab" gives 12, "0x1F" gives 31, and text without a leading number gives 0.
UINT parse_int(std::string_view s) {
    size_t i = s.find_first_not_of(" \t");
    if (i == std::string_view::npos)
        return 0;
    bool negative = false;
    if (s[i] == '-' || s[i] == '+')
        negative = s[i++] == '-';
    unsigned base = 10;
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    uint32_t v = 0;
    for (; i < s.size(); ++i) {
        const int c = std::tolower(static_cast<unsigned char>(s[i]));
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else
            break;
        v = v * base + d; // wraps as the platform's 32-bit arithmetic does
    }
    // The subtraction is unsigned, so "-5" comes back as 0xFFFFFFFB, which a caller storing it in
    // an INT sees as -5.
    return negative ? 0u - v : v;
}

// Whether a write keeps the file's lines as they are: a line break in a
// section, key or value, an '=' in a key or a ']' in a section name would
// write lines or entries of another meaning (a value holding
// "\r\napp32=other.exe" would add a key).
bool writes_one_entry(LPCSTR section, LPCSTR key, LPCSTR value) {
    auto has = [](LPCSTR s, const char* chars) { return s && std::strpbrk(s, chars); };
    // A null argument passes, since it asks for a deletion. The last condition is about reading
    // back: a key starting with '[' would be taken for a section header, one starting with ';' for
    // a comment, and an empty or blank key would have no name.
    return !has(section, "\r\n]") && !has(key, "\r\n=") && !has(value, "\r\n") &&
           !(key && (key[0] == '[' || key[0] == ';' || !key[std::strspn(key, " \t")]));
}

} // namespace

extern "C" {

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName) {
    Result<IniDocument> doc = read_named(lpFileName);
    // A null section lists the section names and a null key lists the section's keys. A missing
    // section gives an empty list, not the default.
    if (doc && !lpAppName)
        return copy_list(doc->section_names(), lpReturnedString, nSize);
    if (doc && !lpKeyName)
        return copy_list(doc->key_names(lpAppName).value_or(std::vector<std::string>{}), lpReturnedString, nSize);
    if (doc) {
        if (std::optional<std::string> v = doc->value(lpAppName, lpKeyName))
            return copy_value(*v, lpReturnedString, nSize);
    }
    // Reached when the file can't be read as well as when the section or key is missing. The
    // default loses its trailing blanks and tabs but keeps leading ones.
    std::string_view fallback = lpDefault ? lpDefault : "";
    while (!fallback.empty() && (fallback.back() == ' ' || fallback.back() == '\t'))
        fallback.remove_suffix(1);
    return copy_value(fallback, lpReturnedString, nSize);
}

UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
    Result<IniDocument> doc = read_named(lpFileName);
    if (!doc || !lpAppName || !lpKeyName)
        return static_cast<UINT>(nDefault);
    std::optional<std::string> v = doc->value(lpAppName, lpKeyName);
    // The default stands in only for a missing key. A key that exists with an empty or non-numeric
    // value gives 0.
    return v ? parse_int(*v) : static_cast<UINT>(nDefault);
}

DWORD GetPrivateProfileSectionA(LPCSTR lpAppName, LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
    Result<IniDocument> doc = read_named(lpFileName);
    std::vector<std::string> entries;
    // A null or missing section and an unreadable file all end as an empty list: a single null in
    // the buffer and a result of 0.
    if (doc && lpAppName)
        entries = doc->entries(lpAppName).value_or(std::vector<std::string>{});
    return copy_list(entries, lpReturnedString, nSize);
}

BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName) {
    if (!lpAppName) {
        // All three NULL asks to flush a cache; writes are already on disk.
        if (!lpKeyName && !lpString)
            return TRUE;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!writes_one_entry(lpAppName, lpKeyName, lpString)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Result<std::filesystem::path> path = locate_ini_file(lpFileName ? lpFileName : "");
    // The null arguments choose the edit: no key erases the whole section, whatever the string is,
    // and no string erases the key. Erasing something that isn't there changes nothing, writes
    // nothing and still returns TRUE.
    Result<void> r = path ? change_ini_file(*path,
                                            [&](IniDocument& doc) {
                                                if (!lpKeyName)
                                                    return doc.erase_section(lpAppName);
                                                if (!lpString)
                                                    return doc.erase_key(lpAppName, lpKeyName);
                                                return doc.set(lpAppName, lpKeyName, lpString);
                                            })
                          : Result<void>(path.error());
    if (!r) {
        // The error codes set by locate_ini_file and change_ini_file reach the caller through
        // here, for example ERROR_PATH_NOT_FOUND when the directory is missing.
        SetLastError(static_cast<DWORD>(r.error().code));
        return FALSE;
    }
    return TRUE;
}

DWORD GetProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString, DWORD nSize) {
    return GetPrivateProfileStringA(lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize, kWinIni);
}

UINT GetProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault) {
    return GetPrivateProfileIntA(lpAppName, lpKeyName, nDefault, kWinIni);
}

DWORD GetProfileSectionA(LPCSTR lpAppName, LPSTR lpReturnedString, DWORD nSize) {
    return GetPrivateProfileSectionA(lpAppName, lpReturnedString, nSize, kWinIni);
}

BOOL WriteProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString) {
    return WritePrivateProfileStringA(lpAppName, lpKeyName, lpString, kWinIni);
}

} // extern "C"
