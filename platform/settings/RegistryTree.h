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
#include <unordered_map>
#include <vector>

namespace qvr::settings {

// The stored roots. HKEY_CLASSES_ROOT is not one: it is an alias of
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
enum class Hive : uint8_t { LocalMachine, CurrentUser, Users, CurrentConfig };
inline constexpr size_t kHiveCount = 4;

// How many levels of keys may lie below a root. A deeper key is never
// created, and a store holding one is damaged: reading, writing and freeing
// a tree then stay within a bounded depth, and the stored form (each key's
// whole path on its line) within a bounded multiple of the names it holds.
inline constexpr size_t kMaxKeyDepth = 512;

struct RegistryValue {
    std::string name; // empty: the key's unnamed (default) value
    uint32_t type = 0;
    std::string data;
};

// A key finds its subkeys and values by name through an index, so that a key
// with many of them is read and changed in time linear in their number.
class RegistryKey {
public:
    explicit RegistryKey(std::string name) : m_name(std::move(name)) {}
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    // Frees the subtree without recursion.
    ~RegistryKey();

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
    void index_values();

    std::string m_name;
    std::vector<RegistryValue> m_values;
    std::vector<std::unique_ptr<RegistryKey>> m_subkeys;
    // Folded (lower-case) names to subkeys and to positions in m_values.
    std::unordered_map<std::string, RegistryKey*> m_subkey_index;
    std::unordered_map<std::string, size_t> m_value_index;
};

class RegistryTree {
public:
    // An empty registry: the roots, and HKEY_LOCAL_MACHINE\SOFTWARE\Classes
    // behind HKEY_CLASSES_ROOT.
    static RegistryTree fresh();
    // Reads the stored text form; a damaged store (a key deeper than
    // kMaxKeyDepth among the damage) is ERROR_BADDB.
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
