#pragma once
// The registry's keys and values in memory, and their stored text form.
//
// Key and value names compare without regard to (ASCII) case and keep the
// case they were created with. Subkeys and values enumerate in the order they
// were created. The tree is a plain value: the store parses a fresh one for
// each change and shares read-only snapshots between threads.

#include "platform/base/Result.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvr::settings {

// The stored roots. HKEY_CLASSES_ROOT is not one: it is an alias of
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
enum class Hive : uint8_t { LocalMachine, CurrentUser, Users, CurrentConfig };
inline constexpr size_t kHiveCount = 4;

struct RegistryValue {
    std::string name; // empty: the key's unnamed (default) value
    uint32_t type = 0;
    std::string data;
};

class RegistryKey {
public:
    explicit RegistryKey(std::string name) : m_name(std::move(name)) {}
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    const std::string& name() const { return m_name; }
    const std::vector<RegistryValue>& values() const { return m_values; }
    const std::vector<std::unique_ptr<RegistryKey>>& subkeys() const { return m_subkeys; }

    RegistryKey* find_subkey(std::string_view name) const;
    const RegistryValue* find_value(std::string_view name) const;

    // Returns the subkey, creating it when missing; `created` says which.
    RegistryKey& subkey(std::string_view name, bool* created = nullptr);
    void set_value(std::string_view name, uint32_t type, std::string data);
    bool erase_value(std::string_view name);
    bool erase_subkey(std::string_view name);

private:
    std::string m_name;
    std::vector<RegistryValue> m_values;
    std::vector<std::unique_ptr<RegistryKey>> m_subkeys;
};

class RegistryTree {
public:
    // An empty registry: the roots, and HKEY_LOCAL_MACHINE\SOFTWARE\Classes
    // behind HKEY_CLASSES_ROOT.
    static RegistryTree fresh();
    // Reads the stored text form; a damaged store is ERROR_BADDB.
    static Result<RegistryTree> parse(std::string_view text);
    std::string serialize() const;

    RegistryKey& hive(Hive h) { return *m_hives[static_cast<size_t>(h)]; }
    const RegistryKey& hive(Hive h) const { return *m_hives[static_cast<size_t>(h)]; }

    // The key at `path` below a root, or null.
    RegistryKey* find(Hive h, std::span<const std::string> path) const;

private:
    RegistryTree();
    std::array<std::unique_ptr<RegistryKey>, kHiveCount> m_hives;
};

} // namespace qvr::settings
