// The registry's C entry points over RegistryStore: a process-local table of
// open key handles, argument checks, access checks and the platform's buffer
// rules.

#include "platform/settings/Registry.h"

#include "platform/settings/RegistryStore.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

using namespace qvr;
using namespace qvr::settings;

namespace {

constexpr REGSAM kAllAccess = KEY_ALL_ACCESS;

// A handle records a path, not a pointer into the tree, so each use looks the key up again. It can
// therefore outlive its key: once an ordinary key is deleted, value reads through the handle give
// ERROR_KEY_DELETED, and they work again if the path is re-created.
struct OpenKey {
    KeyPath path;
    REGSAM access = 0;
};

// The process's open keys. Opened handles count up from 0x1000, below the
// predefined roots (which have the top bit set), and are not reused.
class KeyTable {
public:
    static KeyTable& instance() {
        static KeyTable t;
        return t;
    }

    // Answers the predefined roots from constants, without the lock, and other handles from the
    // table. The result is a copy, so the caller can go on with it while another thread closes the
    // same handle.
    std::optional<OpenKey> lookup(HKEY h) {
        // Just the low 32 bits count, so a root constant that was sign-extended to 64 bits still
        // matches its case.
        const auto v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
        switch (v) {
        // An alias inside the local machine hive. The 2 marks both names as implicit, so this root
        // still reads as an empty key while SOFTWARE\Classes is missing.
        case 0x80000000u: return OpenKey{KeyPath{Hive::LocalMachine, {"SOFTWARE", "Classes"}, 2}, kAllAccess};
        case 0x80000001u: return OpenKey{KeyPath{Hive::CurrentUser, {}, 0}, kAllAccess};
        case 0x80000002u: return OpenKey{KeyPath{Hive::LocalMachine, {}, 0}, kAllAccess};
        case 0x80000003u: return OpenKey{KeyPath{Hive::Users, {}, 0}, kAllAccess};
        case 0x80000005u: return OpenKey{KeyPath{Hive::CurrentConfig, {}, 0}, kAllAccess};
        default: break;
        }
        std::lock_guard lock(m_mutex);
        auto it = m_keys.find(v);
        if (it == m_keys.end())
            return std::nullopt;
        return it->second;
    }

    // Handles step by 4: 0x1000, 0x1004, 0x1008. Two opens of one key give two handles, each with
    // its own access and each closed on its own.
    HKEY add(OpenKey key) {
        std::lock_guard lock(m_mutex);
        const uint32_t v = m_next;
        m_next += 4;
        m_keys.emplace(v, std::move(key));
        return reinterpret_cast<HKEY>(static_cast<uintptr_t>(v));
    }

    bool remove(HKEY h) {
        std::lock_guard lock(m_mutex);
        return m_keys.erase(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h))) > 0;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<uint32_t, OpenKey> m_keys;
    uint32_t m_next = 0x1000;
};

// Resolves a handle and checks that it grants `needed`.
LONG resolve(HKEY h, REGSAM needed, OpenKey& out) {
    std::optional<OpenKey> k = KeyTable::instance().lookup(h);
    if (!k)
        return ERROR_INVALID_HANDLE;
    // All bits of needed have to be present, not just one of them. With needed 0 the test passes
    // for any open handle, which is how callers ask for the path alone.
    if ((k->access & needed) != needed)
        return ERROR_ACCESS_DENIED;
    out = std::move(*k);
    return ERROR_SUCCESS;
}

REGSAM granted(REGSAM desired) { return (desired & MAXIMUM_ALLOWED) ? kAllAccess : desired; }

template <typename T> LONG code_of(const Result<T>& r) { return r ? ERROR_SUCCESS : static_cast<LONG>(r.error().code); }

std::string_view name_or_empty(LPCSTR s) { return s ? std::string_view(s) : std::string_view(); }

// Copies a value's data by the platform's buffer rules.
LONG copy_data(const RegistryValue& v, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    // The type goes out before the size check, so a caller whose buffer is too small still learns
    // it together with the size needed.
    if (lpType)
        *lpType = v.type;
    if (!lpcbData)
        return ERROR_SUCCESS;
    const auto size = static_cast<DWORD>(v.data.size());
    // For a 10-byte value, *lpcbData 4 becomes 10 and no data is copied; a second call with 10
    // succeeds. With lpData NULL this test is skipped and the size is returned as a success.
    if (lpData && *lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    if (lpData)
        std::memcpy(lpData, v.data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

// Copies a name into a buffer of *lpcch characters, terminator included.
LONG copy_name(const std::string& name, LPSTR buf, LPDWORD lpcch) {
    if (!buf || !lpcch)
        return ERROR_INVALID_PARAMETER;
    // The count includes the terminator on entry but not on return. "Classes" has 7 characters:
    // with *lpcch 7 the call fails and leaves both arguments alone, with 8 the name is copied and
    // *lpcch becomes 7.
    if (name.size() >= *lpcch)
        return ERROR_MORE_DATA;
    std::memcpy(buf, name.c_str(), name.size() + 1);
    *lpcch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// The checks that open and create share: the result slot, the base handle,
// and the path of the subkey below it.
LONG resolve_subkey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult, OpenKey& base, KeyPath& path) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    if (LONG rc = resolve(hKey, 0, base); rc != ERROR_SUCCESS)
        return rc;
    path = base.path.joined(name_or_empty(lpSubKey));
    return ERROR_SUCCESS;
}

} // namespace

extern "C" {

// The key has to be found before a handle is made, so a failed open leaves *phkResult untouched
// and adds nothing to the table.
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    OpenKey base;
    KeyPath path;
    if (LONG rc = resolve_subkey(hKey, lpSubKey, phkResult, base, path); rc != ERROR_SUCCESS)
        return rc;
    if (LONG rc = code_of(RegistryStore::machine().check_key(path)); rc != ERROR_SUCCESS)
        return rc;
    *phkResult = KeyTable::instance().add(OpenKey{std::move(path), granted(samDesired)});
    return ERROR_SUCCESS;
}

LONG RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return RegOpenKeyExA(hKey, lpSubKey, 0, kAllAccess, phkResult);
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired, LPSECURITY_ATTRIBUTES,
                     PHKEY phkResult, LPDWORD lpdwDisposition) {
    OpenKey base;
    KeyPath path;
    if (LONG rc = resolve_subkey(hKey, lpSubKey, phkResult, base, path); rc != ERROR_SUCCESS)
        return rc;
    Result<Disposition> d = Disposition::Opened;
    // joined adds only non-empty names, so an equal count means that lpSubKey named nothing below
    // hKey. The result is then another handle to the same key, reported as REG_OPENED_EXISTING_KEY
    // because d keeps its initial value.
    if (path.parts.size() == base.path.parts.size()) {
        if (!RegistryStore::machine().check_key(path))
            return ERROR_KEY_DELETED; // "" names hKey itself, which is gone
    } else if (!(base.access & KEY_CREATE_SUB_KEY)) {
        return ERROR_ACCESS_DENIED;
    } else {
        d = RegistryStore::machine().create_key(path);
        if (!d)
            return static_cast<LONG>(d.error().code);
    }
    if (lpdwDisposition)
        *lpdwDisposition = *d == Disposition::Created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phkResult = KeyTable::instance().add(OpenKey{std::move(path), granted(samDesired)});
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
    // The range test keeps ordinary handles out of this branch. 0x80000004 is in the range but is
    // no root, so it falls through to remove and gives ERROR_INVALID_HANDLE.
    if (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hKey)) >= 0x80000000u && KeyTable::instance().lookup(hKey))
        return ERROR_SUCCESS; // closing a root is allowed and does nothing
    return KeyTable::instance().remove(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    OpenKey key;
    if (LONG rc = resolve(hKey, KEY_QUERY_VALUE, key); rc != ERROR_SUCCESS)
        return rc;
    Result<RegistryValue> v = RegistryStore::machine().query_value(key.path, name_or_empty(lpValueName));
    if (!v)
        return static_cast<LONG>(v.error().code);
    return copy_data(*v, lpType, lpData, lpcbData);
}

LONG RegQueryValueA(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, PLONG lpcbData) {
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    OpenKey base;
    if (LONG rc = resolve(hKey, KEY_QUERY_VALUE, base); rc != ERROR_SUCCESS)
        return rc;
    KeyPath path = base.path.joined(name_or_empty(lpSubKey));
    // Checked first so that a missing subkey fails with ERROR_FILE_NOT_FOUND. The same code from
    // query_value below then means that just the unnamed value is missing, which reads as a single
    // zero byte, size 1.
    if (LONG rc = code_of(RegistryStore::machine().check_key(path)); rc != ERROR_SUCCESS)
        return rc;
    Result<RegistryValue> v = RegistryStore::machine().query_value(path, "");
    RegistryValue value;
    if (v)
        value = std::move(v).value();
    else if (v.error().code == ERROR_FILE_NOT_FOUND)
        value = RegistryValue{"", REG_SZ, std::string(1, '\0')};
    else
        return static_cast<LONG>(v.error().code);
    if (!lpcbData)
        return ERROR_SUCCESS;
    // The caller's size is signed. A negative one counts as 0, so it cannot turn into a huge
    // unsigned buffer size.
    DWORD size = *lpcbData < 0 ? 0 : static_cast<DWORD>(*lpcbData);
    LONG rc = copy_data(value, nullptr, reinterpret_cast<LPBYTE>(lpData), &size);
    *lpcbData = static_cast<LONG>(size);
    return rc;
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    if (!lpData && cbData != 0)
        return ERROR_INVALID_PARAMETER;
    OpenKey key;
    if (LONG rc = resolve(hKey, KEY_SET_VALUE, key); rc != ERROR_SUCCESS)
        return rc;
    // Built from pointer and count, so zero bytes inside the data are kept. A NULL lpData with
    // cbData 0 stores an empty value.
    std::string data = lpData ? std::string(reinterpret_cast<const char*>(lpData), cbData) : std::string();
    return code_of(RegistryStore::machine().set_value(key.path, name_or_empty(lpValueName), dwType, std::move(data)));
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    OpenKey key;
    if (LONG rc = resolve(hKey, KEY_SET_VALUE, key); rc != ERROR_SUCCESS)
        return rc;
    return code_of(RegistryStore::machine().delete_value(key.path, name_or_empty(lpValueName)));
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    OpenKey base;
    if (LONG rc = resolve(hKey, 0, base); rc != ERROR_SUCCESS)
        return rc;
    KeyPath path = base.path.joined(name_or_empty(lpSubKey));
    // An empty name (NULL, "", or only backslashes) would name hKey itself.
    if (path.parts.size() == base.path.parts.size())
        return ERROR_INVALID_PARAMETER;
    return code_of(RegistryStore::machine().delete_key(path));
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    OpenKey key;
    if (LONG rc = resolve(hKey, KEY_ENUMERATE_SUB_KEYS, key); rc != ERROR_SUCCESS)
        return rc;
    // dwIndex is a position in the store as it is at this call. Deleting a subkey moves the later
    // ones down by one, so a loop that deletes while counting up skips names.
    Result<std::string> name = RegistryStore::machine().subkey_at(key.path, dwIndex);
    if (!name)
        return static_cast<LONG>(name.error().code);
    if (LONG rc = copy_name(*name, lpName, lpcchName); rc != ERROR_SUCCESS)
        return rc;
    if (lpClass && lpcchClass && *lpcchClass > 0)
        lpClass[0] = '\0';
    if (lpcchClass)
        *lpcchClass = 0;
    if (lpftLastWriteTime)
        *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                   LPBYTE lpData, LPDWORD lpcbData) {
    OpenKey key;
    if (LONG rc = resolve(hKey, KEY_QUERY_VALUE, key); rc != ERROR_SUCCESS)
        return rc;
    Result<RegistryValue> v = RegistryStore::machine().value_at(key.path, dwIndex);
    if (!v)
        return static_cast<LONG>(v.error().code);
    // The name goes first: if the data buffer is too small, the name and its length are already
    // delivered. If the name buffer is too small, type and data stay untouched.
    if (LONG rc = copy_name(v->name, lpValueName, lpcchValueName); rc != ERROR_SUCCESS)
        return rc;
    return copy_data(*v, lpType, lpData, lpcbData);
}

} // extern "C"
