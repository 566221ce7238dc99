/*
 * Holds the registry in memory as one key tree per hive and converts it to and from a line-based
 * text. A key keeps its subkeys and values in vectors, whose order serialize follows, and beside
 * each an index by lower-case name for lookups; vector and index have to change together.
 * serialize writes a magic line, then each key as a bracketed full path followed by its values.
 * parse rebuilds the tree through subkey and set_value and rejects the whole text at the first
 * malformed line.
 */
#include "platform/settings/RegistryTree.h"

#include "platform/base/WinTypes.h"
#include "platform/files/Names.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace qvr::settings {
namespace {

using files::lower_case;
using files::names_equal;

constexpr std::string_view kMagic = "QVR REGISTRY 1";
// Entry i names m_hives[i], so the order has to match the values of Hive. parse looks these names
// up too, so renaming one makes existing stores unreadable.
constexpr std::array<std::string_view, kHiveCount> kHiveNames = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER",
                                                                 "HKEY_USERS", "HKEY_CURRENT_CONFIG"};

// Names go into the text form with every byte that could end or split a
// field written as %XX.
void append_escaped(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (unsigned char c : s) {
        // Quote, brackets, backslash and equals sign are the format's own marks, and % starts an
        // escape. The name a=b becomes a%3Db, so the first "= in a value line is the end of the
        // name.
        if (c < 0x20 || c >= 0x7F || c == '%' || c == '\\' || c == '"' || c == '[' || c == ']' || c == '=') {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

bool unescape(std::string_view s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // Both digits have to be there: "%4" fails because 0 + 2 >= 2, while "%41" has size 3 and
        // gives 4 * 16 + 1 = 65, the letter A.
        if (i + 2 >= s.size())
            return false;
        int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

void serialize_key(const RegistryKey& key, std::string& path, std::string& out) {
    out += '[';
    out += path;
    out += "]\n";
    for (const RegistryValue& v : key.values()) {
        out += '"';
        append_escaped(out, v.name);
        out += "\"=";
        out += std::to_string(v.type);
        out += ':';
        static constexpr char hex[] = "0123456789abcdef";
        for (unsigned char c : v.data) {
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
        out += '\n';
    }
    for (const auto& sub : key.subkeys()) {
        // The recursion shares one path buffer. Cutting it back to mark after each subkey lets the
        // next sibling start from the parent's path again.
        const size_t mark = path.size();
        path += '\\';
        append_escaped(path, sub->name());
        serialize_key(*sub, path, out);
        path.resize(mark);
    }
}

Error damaged() { return Error::with(ERROR_BADDB, "registry store damaged"); }

} // namespace

RegistryKey::~RegistryKey() {
    // Takes the subtree apart with a work list: each key popped hands over its subkeys and is
    // destroyed empty, so destructor calls do not nest as deep as the tree.
    std::vector<std::unique_ptr<RegistryKey>> pending = std::move(m_subkeys);
    while (!pending.empty()) {
        std::unique_ptr<RegistryKey> key = std::move(pending.back());
        pending.pop_back();
        for (auto& sub : key->m_subkeys)
            pending.push_back(std::move(sub));
        key->m_subkeys.clear();
    }
}

RegistryKey* RegistryKey::find_subkey(std::string_view name) const {
    auto it = m_subkey_index.find(lower_case(name));
    return it == m_subkey_index.end() ? nullptr : it->second;
}

const RegistryValue* RegistryKey::find_value(std::string_view name) const {
    auto it = m_value_index.find(lower_case(name));
    return it == m_value_index.end() ? nullptr : &m_values[it->second];
}

RegistryKey& RegistryKey::subkey(std::string_view name, bool* created) {
    // One call both looks the name up and reserves its entry; the null is filled in below. The raw
    // pointers in the index survive growth of m_subkeys because the keys are held by unique_ptr.
    // An existing key keeps its first spelling.
    auto [it, made] = m_subkey_index.try_emplace(lower_case(name), nullptr);
    if (created)
        *created = made;
    if (made) {
        m_subkeys.push_back(std::make_unique<RegistryKey>(std::string(name)));
        it->second = m_subkeys.back().get();
    }
    return *it->second;
}

void RegistryKey::set_value(std::string_view name, uint32_t type, std::string data) {
    // The position offered is the one push_back is about to fill. Setting "path" after "Path"
    // finds the old entry, so type and data change but the stored name stays "Path".
    auto [it, made] = m_value_index.try_emplace(lower_case(name), m_values.size());
    if (made) {
        m_values.push_back(RegistryValue{std::string(name), type, std::move(data)});
        return;
    }
    RegistryValue& v = m_values[it->second];
    v.type = type;
    v.data = std::move(data);
}

void RegistryKey::index_values() {
    m_value_index.clear();
    for (size_t i = 0; i < m_values.size(); ++i)
        m_value_index.emplace(lower_case(m_values[i].name), i);
}

bool RegistryKey::erase_value(std::string_view name) {
    if (std::erase_if(m_values, [&](const RegistryValue& v) { return names_equal(v.name, name); }) == 0)
        return false;
    // The index holds positions, and erasing shifts the later values down: with three values,
    // removing the first moves the second from 1 to 0.
    index_values();
    return true;
}

bool RegistryKey::erase_subkey(std::string_view name) {
    if (m_subkey_index.erase(lower_case(name)) == 0)
        return false;
    // names_equal has to agree with lower_case on which names are the same, or the list and the
    // index would drift apart.
    std::erase_if(m_subkeys, [&](const auto& k) { return names_equal(k->name(), name); });
    return true;
}

RegistryTree::RegistryTree() {
    for (size_t i = 0; i < kHiveCount; ++i)
        m_hives[i] = std::make_unique<RegistryKey>(std::string(kHiveNames[i]));
}

RegistryTree RegistryTree::fresh() {
    RegistryTree t;
    t.hive(Hive::LocalMachine).subkey("SOFTWARE").subkey("Classes");
    return t;
}

// An empty path gives the hive's own key, which exists from construction, so null means that a
// name was missing.
RegistryKey* RegistryTree::find(Hive h, std::span<const std::string> path) const {
    RegistryKey* key = m_hives[static_cast<size_t>(h)].get();
    for (const std::string& part : path) {
        key = key->find_subkey(part);
        if (!key)
            return nullptr;
    }
    return key;
}

std::string RegistryTree::serialize() const {
    std::string out(kMagic);
    out += '\n';
    std::string path;
    for (const auto& h : m_hives) {
        path = h->name();
        serialize_key(*h, path, out);
    }
    return out;
}

Result<RegistryTree> RegistryTree::parse(std::string_view text) {
    RegistryTree t;
    if (!text.starts_with(kMagic))
        return damaged();
    RegistryKey* current = nullptr;
    std::string name;
    size_t pos = kMagic.size();
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            return damaged(); // every line of a whole store ends in a newline
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty())
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return damaged();
            std::string_view path = line.substr(1, line.size() - 2);
            current = nullptr;
            size_t start = 0;
            size_t depth = 0;
            bool first = true;
            for (;;) {
                size_t sep = path.find('\\', start);
                std::string_view part = path.substr(start, sep == std::string_view::npos ? sep : sep - start);
                if (!unescape(part, name) || name.empty())
                    return damaged();
                if (first) {
                    for (size_t i = 0; i < kHiveCount; ++i)
                        if (kHiveNames[i] == name)
                            current = t.m_hives[i].get();
                    if (!current)
                        return damaged();
                    first = false;
                } else {
                    // The same limit as in create_key, with the hive name not counted, so a key
                    // made there can be read back.
                    if (++depth > kMaxKeyDepth)
                        return damaged();
                    // Creates what is missing, so a bracketed line alone is enough to restore a
                    // key without values.
                    current = &current->subkey(name);
                }
                if (sep == std::string_view::npos)
                    break;
                start = sep + 1;
            }
            continue;
        }
        // "name"=type:hexdata
        size_t close = line.find("\"=", 1);
        // In "Path"=1:4100 the closing quote is at 5 and the colon at 8; the type is the text from
        // 7 up to 8, and 4100 gives the bytes 0x41 and 0x00.
        size_t colon = close == std::string_view::npos ? close : line.find(':', close + 2);
        if (!current || line.front() != '"' || colon == std::string_view::npos)
            return damaged();
        if (!unescape(line.substr(1, close - 1), name))
            return damaged();
        uint32_t type = 0;
        auto [tp, tec] = std::from_chars(line.data() + close + 2, line.data() + colon, type);
        std::string_view hexdata = line.substr(colon + 1);
        // from_chars stops at the first character that is no digit, so a type such as 1x leaves tp
        // short of the colon and is rejected.
        if (tec != std::errc() || tp != line.data() + colon || hexdata.size() % 2 != 0)
            return damaged();
        std::string data;
        data.reserve(hexdata.size() / 2);
        for (size_t i = 0; i < hexdata.size(); i += 2) {
            int hi = hex_digit(hexdata[i]), lo = hex_digit(hexdata[i + 1]);
            if (hi < 0 || lo < 0)
                return damaged();
            data.push_back(static_cast<char>(hi * 16 + lo));
        }
        current->set_value(name, type, std::move(data));
    }
    return t;
}

} // namespace qvr::settings
