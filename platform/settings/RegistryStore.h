#pragma once
// The machine's registry: keys and values kept in one store file of the
// machine root, shared by every process of the machine.
//
// Every change is a transaction: under the store's lock the current file is
// read, changed and atomically replaced (see StoreFile.h), so concurrent
// writers in any processes lose nothing, every process sees a change at once,
// and a writer killed mid-change leaves the previous store whole. Reads take
// no lock; a process keeps the parsed store until the file is replaced.
//
// Errors carry the platform's registry codes (ERROR_FILE_NOT_FOUND for a
// missing value or key, ERROR_KEY_DELETED when the key itself of an operation
// on values or subkeys is gone, ERROR_BADDB for a damaged store,
// ERROR_REGISTRY_IO_FAILED when the store cannot be read or written).

#include "platform/base/Result.h"
#include "platform/base/UniqueFd.h"
#include "platform/settings/RegistryTree.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvr::settings {

// A key: a root and the names below it. The first `implicit` names are
// created on demand and read as an empty key while missing (the
// SOFTWARE\Classes behind HKEY_CLASSES_ROOT).
struct KeyPath {
    Hive hive = Hive::LocalMachine;
    std::vector<std::string> parts;
    size_t implicit = 0;

    // This path followed by the backslash-separated names of `subkey`;
    // empty names (doubled, leading or trailing backslashes) are skipped.
    KeyPath joined(std::string_view subkey) const;
};

enum class Disposition { Created, Opened };

class RegistryStore {
public:
    explicit RegistryStore(std::filesystem::path file);
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;
    ~RegistryStore();

    // The store of this process's machine.
    static RegistryStore& machine();

    // OK when the key exists, ERROR_FILE_NOT_FOUND otherwise.
    Result<void> check_key(const KeyPath& key);
    // Creates the key and every missing key above it; a key deeper than
    // kMaxKeyDepth is ERROR_INVALID_PARAMETER.
    Result<Disposition> create_key(const KeyPath& key);
    // Deletes the key with all its subkeys and values. A root, and the
    // implicit keys of an alias, are never deleted (ERROR_ACCESS_DENIED).
    Result<void> delete_key(const KeyPath& key);

    Result<RegistryValue> query_value(const KeyPath& key, std::string_view name);
    Result<void> set_value(const KeyPath& key, std::string_view name, uint32_t type, std::string data);
    Result<void> delete_value(const KeyPath& key, std::string_view name);

    // The index-th subkey name or value; ERROR_NO_MORE_ITEMS past the end.
    Result<std::string> subkey_at(const KeyPath& key, uint32_t index);
    Result<RegistryValue> value_at(const KeyPath& key, uint32_t index);

private:
    using Snapshot = std::shared_ptr<const RegistryTree>;
    Result<Snapshot> snapshot();
    Result<const RegistryKey*> find_in(const RegistryTree& tree, const KeyPath& key);
    Result<const RegistryKey*> read_key(Snapshot& hold, const KeyPath& key);
    // Runs `change` on the current tree under the store's lock and stores the
    // result when `change` returns true.
    template <typename Change> Result<void> transact(Change&& change);

    std::filesystem::path m_file;
    std::mutex m_mutex;
    UniqueFd m_cached_fd; // keeps the cached file's inode from being reused
    Snapshot m_cached;
};

} // namespace qvr::settings
