/*
 * Keeps an ini file as a list of lines and answers every question by scanning them again, with no
 * index to keep in step. parse splits the text and notes its line end, and text joins the lines
 * back. Lookups go through find_section, which gives a range of line indexes, and then find_key,
 * which searches that range. The helpers return views into the stored lines, so a result must be
 * copied before its line changes. An edit makes earlier ranges and indexes stale.
 */
#include "platform/settings/IniDocument.h"

#include "platform/files/Names.h"

namespace qvr::settings {
namespace {

using files::names_equal;

std::string_view trim(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The name of a "[name]" line, or null for other lines.
std::optional<std::string_view> header_name(std::string_view line) {
    std::string_view t = trim(line);
    if (t.empty() || t.front() != '[')
        return std::nullopt;
    // Text after the ']' is ignored, and a missing ']' is tolerated: "[ab] x" and "[ab" both give
    // "ab".
    t.remove_prefix(1);
    return trim(t.substr(0, t.find(']')));
}

struct Entry {
    std::string_view key;
    std::string_view value;
};

// The key and raw value of a "key=value" line; null for comments, blank
// lines and lines without '='.
std::optional<Entry> entry_of(std::string_view line) {
    std::string_view t = trim(line);
    if (t.empty() || t.front() == ';')
        return std::nullopt;
    // The first '=' splits the line, so "a=b=c" has the key "a" and the value "b=c".
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return Entry{trim(t.substr(0, eq)), trim(t.substr(eq + 1))};
}

std::string_view unquoted(std::string_view v) {
    // The length check keeps a lone quote from being taken for both ends of a pair. Just one pair
    // is removed: "''a''" reads as "'a'".
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

std::string entry_line(std::string_view key, std::string_view value) {
    return std::string(key) + "=" + std::string(value);
}

} // namespace

IniDocument IniDocument::parse(std::string_view text) {
    IniDocument doc;
    // The first line end found decides the one text() writes; text without any keeps the default.
    if (const size_t nl = text.find('\n'); nl != std::string_view::npos)
        doc.m_eol = nl > 0 && text[nl - 1] == '\r' ? "\r\n" : "\n";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        doc.m_lines.emplace_back(line);
        // Only text that stops without a line end gets here: "a\nb" gives two lines and clears the
        // flag. "a\n" leaves the loop by its condition, with one line and no empty one after it.
        if (nl == std::string_view::npos) {
            doc.m_final_eol = false;
            break;
        }
        pos = nl + 1;
    }
    return doc;
}

std::string IniDocument::text() const {
    std::string out;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        out += m_lines[i];
        if (i + 1 < m_lines.size() || m_final_eol)
            out += m_eol;
    }
    return out;
}

std::optional<IniDocument::Range> IniDocument::find_section(std::string_view section) const {
    for (size_t i = 0; i < m_lines.size(); ++i) {
        std::optional<std::string_view> name = header_name(m_lines[i]);
        if (!name || !names_equal(*name, trim(section)))
            continue;
        // A section runs to the next header or the end of the file, so blank lines and comments
        // before the next header belong to it.
        size_t end = i + 1;
        while (end < m_lines.size() && !header_name(m_lines[end]))
            ++end;
        return Range{i, end};
    }
    return std::nullopt;
}

std::optional<size_t> IniDocument::find_key(const Range& r, std::string_view key) const {
    for (size_t i = r.header + 1; i < r.end; ++i)
        if (std::optional<Entry> e = entry_of(m_lines[i]); e && names_equal(e->key, trim(key)))
            return i;
    return std::nullopt;
}

std::vector<std::string> IniDocument::section_names() const {
    std::vector<std::string> out;
    for (const std::string& line : m_lines)
        if (std::optional<std::string_view> name = header_name(line))
            out.emplace_back(*name);
    return out;
}

std::optional<std::vector<std::string>> IniDocument::key_names(std::string_view section) const {
    std::optional<Range> r = find_section(section);
    if (!r)
        return std::nullopt;
    std::vector<std::string> out;
    for (size_t i = r->header + 1; i < r->end; ++i)
        if (std::optional<Entry> e = entry_of(m_lines[i]))
            out.emplace_back(e->key);
    return out;
}

std::optional<std::string> IniDocument::value(std::string_view section, std::string_view key) const {
    std::optional<Range> r = find_section(section);
    if (!r)
        return std::nullopt;
    std::optional<size_t> i = find_key(*r, key);
    if (!i)
        return std::nullopt;
    // find_key returns only lines that entry_of accepts, so the result can be dereferenced
    // unchecked.
    return std::string(unquoted(entry_of(m_lines[*i])->value));
}

std::optional<std::vector<std::string>> IniDocument::entries(std::string_view section) const {
    std::optional<Range> r = find_section(section);
    if (!r)
        return std::nullopt;
    std::vector<std::string> out;
    for (size_t i = r->header + 1; i < r->end; ++i) {
        std::string_view t = trim(m_lines[i]);
        // Lines without '=' are kept here, though key_names leaves them out.
        if (!t.empty() && t.front() != ';')
            out.emplace_back(t);
    }
    return out;
}

bool IniDocument::set(std::string_view section, std::string_view key, std::string_view value) {
    std::optional<Range> r = find_section(section);
    if (!r) {
        // A new section is set off by one blank line, unless the file is empty or already ends in
        // a blank one.
        if (!m_lines.empty() && !trim(m_lines.back()).empty())
            m_lines.emplace_back();
        m_lines.push_back("[" + std::string(section) + "]");
        m_lines.push_back(entry_line(key, value));
        m_final_eol = true;
        return true;
    }
    if (std::optional<size_t> i = find_key(*r, key)) {
        // The key keeps the spelling it was stored with.
        std::string line = entry_line(entry_of(m_lines[*i])->key, value);
        // An equal line reports no change, which spares the caller a write. "a = 1" set to "1"
        // does count as one, since it becomes "a=1".
        if (line == m_lines[*i])
            return false;
        m_lines[*i] = std::move(line);
        return true;
    }
    // After the section's last non-blank line, so a blank line before the
    // next section stays where it is.
    size_t at = r->end;
    // With the header at 0, "a=1" at 1, a blank at 2 and the end at 3, `at` drops to 2 and the
    // blank moves to 3. The bound keeps the new line below the header.
    while (at > r->header + 1 && trim(m_lines[at - 1]).empty())
        --at;
    m_lines.insert(m_lines.begin() + static_cast<ptrdiff_t>(at), entry_line(key, value));
    // The size already includes the new line, so this holds when it became the last one.
    if (at == m_lines.size() - 1)
        m_final_eol = true;
    return true;
}

bool IniDocument::erase_key(std::string_view section, std::string_view key) {
    std::optional<Range> r = find_section(section);
    std::optional<size_t> i = r ? find_key(*r, key) : std::nullopt;
    if (!i)
        return false;
    m_lines.erase(m_lines.begin() + static_cast<ptrdiff_t>(*i));
    return true;
}

bool IniDocument::erase_section(std::string_view section) {
    std::optional<Range> r = find_section(section);
    if (!r)
        return false;
    m_lines.erase(m_lines.begin() + static_cast<ptrdiff_t>(r->header), m_lines.begin() + static_cast<ptrdiff_t>(r->end));
    return true;
}

} // namespace qvr::settings
