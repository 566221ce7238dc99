/*
 * Reads and changes the registry tree kept in one file, addressing keys by hive and path. Reads go
 * through snapshot, which parses the file again when it is no longer the cached one and hands out
 * a shared immutable tree, so a reader keeps its tree while others move on. Changes go through
 * transact, which edits a private tree parsed under the file lock and writes it back whole. A
 * change does not touch the cache; the next read notices the replaced file.
 */
#include "platform/settings/RegistryStore.h"

#include "platform/base/WinTypes.h"
#include "platform/machine/Machine.h"
#include "platform/files/StoreFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qvr::settings {

using files::FileLock;
using files::read_whole_file;
using files::replace_file_atomically;
using files::read_rest;
namespace {

Error io_failed(const Error& e) { return Error::with(ERROR_REGISTRY_IO_FAILED, "registry store: " + e.describe()); }
Error not_found() { return Error::with(ERROR_FILE_NOT_FOUND, "no such registry key or value"); }
Error key_deleted() { return Error::with(ERROR_KEY_DELETED, "registry key deleted"); }
Error no_more_items() { return Error::with(ERROR_NO_MORE_ITEMS, "no more registry items"); }

// Static because find_in returns its address, and that pointer belongs to no snapshot.
const RegistryKey& empty_key() {
    static const RegistryKey k{std::string()};
    return k;
}

// Creates the implicit names of `key` in `tree`.
void create_implicit(RegistryTree& tree, const KeyPath& key) {
    RegistryKey* k = &tree.hive(key.hive);
    for (size_t i = 0; i < key.implicit && i < key.parts.size(); ++i)
        k = &k->subkey(key.parts[i]);
}

} // namespace

// For "A\\B" with two backslashes, A ends at 1, the empty piece at 2 is skipped, and B runs to the
// end at 4; start becomes 5 and the loop stops. Copying this path keeps implicit, so a path below
// an alias still knows its on-demand names.
KeyPath KeyPath::joined(std::string_view subkey) const {
    KeyPath out = *this;
    size_t start = 0;
    while (start <= subkey.size()) {
        size_t sep = subkey.find('\\', start);
        if (sep == std::string_view::npos)
            sep = subkey.size();
        if (sep > start)
            out.parts.emplace_back(subkey.substr(start, sep - start));
        start = sep + 1;
    }
    return out;
}

RegistryStore::RegistryStore(fs::path file) : m_file(std::move(file)) {}

RegistryStore::~RegistryStore() = default;

RegistryStore& RegistryStore::machine() {
    static RegistryStore store(machine::root() / "registry" / "system.dat");
    return store;
}

Result<RegistryStore::Snapshot> RegistryStore::snapshot() {
    std::lock_guard lock(m_mutex);
    struct stat st {};
    if (::stat(m_file.c_str(), &st) != 0) {
        // A missing file is a normal state: it reads as the fresh tree, the same one transact
        // starts from.
        if (errno != ENOENT)
            return io_failed(Error::from_errno("stat"));
        static const Snapshot fresh = std::make_shared<const RegistryTree>(RegistryTree::fresh());
        return fresh;
    }
    if (m_cached_fd) {
        struct stat cached {};
        if (::fstat(m_cached_fd.get(), &cached) == 0 && cached.st_ino == st.st_ino && cached.st_dev == st.st_dev)
            return m_cached;
    }
    UniqueFd fd(::open(m_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return io_failed(Error::from_errno("open"));
    Result<std::string> text = read_rest(fd.get());
    if (!text)
        return io_failed(text.error());
    QVR_TRY_ASSIGN(auto tree, RegistryTree::parse(*text));
    // This is the descriptor the text was read from, so a replacement between stat and open cannot
    // pair the tree with the wrong inode. A failed parse returns earlier and leaves the old pair
    // in place.
    m_cached_fd = std::move(fd);
    m_cached = std::make_shared<const RegistryTree>(std::move(tree));
    return m_cached;
}

template <typename Change> Result<void> RegistryStore::transact(Change&& change) {
    std::error_code ec;
    fs::create_directories(m_file.parent_path(), ec);
    if (ec)
        return io_failed(Error::with(ec.value(), "create registry directory"));
    Result<FileLock> lock = FileLock::exclusive(m_file);
    if (!lock)
        return io_failed(lock.error());
    // Read again under the lock and not taken from the cache: another process may have replaced
    // the file meanwhile, and writing back an older tree would drop its change.
    Result<std::string> text = read_whole_file(m_file);
    if (!text && text.error().code != ENOENT)
        return io_failed(text.error());
    Result<RegistryTree> tree = text ? RegistryTree::parse(*text) : Result<RegistryTree>(RegistryTree::fresh());
    if (!tree)
        return tree.error(); // a damaged store is left as it is
    // An error from change returns here, before anything is written, so a half-edited tree is
    // simply dropped.
    QVR_TRY_ASSIGN(auto changed, change(*tree));
    if (changed) {
        if (Result<void> r = replace_file_atomically(m_file, tree->serialize()); !r)
            return io_failed(r.error());
    }
    return {};
}

Result<const RegistryKey*> RegistryStore::find_in(const RegistryTree& tree, const KeyPath& key) {
    if (const RegistryKey* k = tree.find(key.hive, key.parts))
        return k;
    // For HKEY_CLASSES_ROOT (implicit 2) a missing path of 2 names reads as empty, while a missing
    // one of 3 names is not found.
    if (key.parts.size() <= key.implicit)
        return &empty_key();
    return not_found();
}

// The returned pointer leads into the tree that hold keeps alive, so a caller needs hold until it
// has copied what it wants.
Result<const RegistryKey*> RegistryStore::read_key(Snapshot& hold, const KeyPath& key) {
    QVR_TRY_ASSIGN(auto snap, snapshot());
    hold = snap;
    Result<const RegistryKey*> k = find_in(*hold, key);
    if (!k)
        return key_deleted();
    return k;
}

Result<void> RegistryStore::check_key(const KeyPath& key) {
    QVR_TRY_ASSIGN(auto snap, snapshot());
    QVR_TRY(find_in(*snap, key));
    return {};
}

Result<Disposition> RegistryStore::create_key(const KeyPath& key) {
    if (key.parts.size() > kMaxKeyDepth)
        return Error::with(ERROR_INVALID_PARAMETER, "registry key deeper than " + std::to_string(kMaxKeyDepth) + " levels");
    // Most creates open an existing key; those need no transaction.
    if (Result<Snapshot> snap = snapshot(); snap && (*snap)->find(key.hive, key.parts))
        return Disposition::Opened;
    bool created = false;
    QVR_TRY(transact([&](RegistryTree& tree) -> Result<bool> {
        RegistryKey* k = &tree.hive(key.hive);
        for (const std::string& part : key.parts) {
            bool made = false;
            k = &k->subkey(part, &made);
            // The last name decides. With A present and B and C missing, A\B\C gives false, true,
            // true and is reported as Created.
            created = made;
        }
        return created;
    }));
    return created ? Disposition::Created : Disposition::Opened;
}

Result<void> RegistryStore::delete_key(const KeyPath& key) {
    if (key.parts.size() <= key.implicit)
        return Error::with(ERROR_ACCESS_DENIED, "a root key is never deleted");
    return transact([&](RegistryTree& tree) -> Result<bool> {
        // The check above leaves at least one name, so size() - 1 cannot wrap.
        std::span<const std::string> parent(key.parts.data(), key.parts.size() - 1);
        RegistryKey* p = tree.find(key.hive, parent);
        if (!p || !p->erase_subkey(key.parts.back()))
            return not_found();
        return true;
    });
}

Result<RegistryValue> RegistryStore::query_value(const KeyPath& key, std::string_view name) {
    Snapshot hold;
    QVR_TRY_ASSIGN(auto k, read_key(hold, key));
    if (const RegistryValue* v = (k)->find_value(name))
        return *v;
    return not_found();
}

Result<void> RegistryStore::set_value(const KeyPath& key, std::string_view name, uint32_t type, std::string data) {
    return transact([&](RegistryTree& tree) -> Result<bool> {
        // Has to come before find, or setting a value on HKEY_CLASSES_ROOT would fail while
        // SOFTWARE\Classes is missing. If find still fails, nothing is written, these keys
        // included.
        create_implicit(tree, key);
        RegistryKey* k = tree.find(key.hive, key.parts);
        if (!k)
            return key_deleted();
        k->set_value(name, type, std::move(data));
        return true;
    });
}

Result<void> RegistryStore::delete_value(const KeyPath& key, std::string_view name) {
    return transact([&](RegistryTree& tree) -> Result<bool> {
        RegistryKey* k = tree.find(key.hive, key.parts);
        // A missing implicit key counts as empty, so here it is the value that is reported
        // missing.
        if (!k)
            return key.parts.size() <= key.implicit ? not_found() : key_deleted();
        if (!k->erase_value(name))
            return not_found();
        return true;
    });
}

Result<std::string> RegistryStore::subkey_at(const KeyPath& key, uint32_t index) {
    Snapshot hold;
    QVR_TRY_ASSIGN(auto k, read_key(hold, key));
    if (index >= (k)->subkeys().size())
        return no_more_items();
    return (k)->subkeys()[index]->name();
}

Result<RegistryValue> RegistryStore::value_at(const KeyPath& key, uint32_t index) {
    Snapshot hold;
    QVR_TRY_ASSIGN(auto k, read_key(hold, key));
    if (index >= (k)->values().size())
        return no_more_items();
    return (k)->values()[index];
}

} // namespace qvr::settings
