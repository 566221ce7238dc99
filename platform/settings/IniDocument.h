#pragma once
// The text of one ini file, read and changed the way the platform's profile
// functions do.
//
// Sections ("[name]") and keys ("key=value") are found without regard to
// case; blanks and tabs around section names, keys and values are not part
// of them, and a value enclosed in a pair of matching quotes (' or ") reads
// without them. Lines starting with ';' are comments. The first of two
// sections or keys with one name is the one found. A change rewrites only the
// lines it touches; every other line stays byte for byte.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvr::settings {

class IniDocument {
public:
    static IniDocument parse(std::string_view text);
    std::string text() const;

    std::vector<std::string> section_names() const;
    // Null when there is no such section.
    std::optional<std::vector<std::string>> key_names(std::string_view section) const;
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    // The section's entries as "key=value" (blanks around the line removed).
    std::optional<std::vector<std::string>> entries(std::string_view section) const;

    // Each returns whether the text changed.
    bool set(std::string_view section, std::string_view key, std::string_view value);
    bool erase_key(std::string_view section, std::string_view key);
    bool erase_section(std::string_view section);

private:
    struct Range {
        size_t header; // index of the "[name]" line
        size_t end;    // one past the section's last line
    };
    std::optional<Range> find_section(std::string_view section) const;
    std::optional<size_t> find_key(const Range& r, std::string_view key) const;

    std::vector<std::string> m_lines; // without line ends
    std::string m_eol = "\r\n";       // the line end the file uses
    bool m_final_eol = true;          // whether the last line ends in one
};

} // namespace qvr::settings
