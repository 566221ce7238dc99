/*
 * Turns the sections of an ini file into groups with ordered item lines and back, and builds the
 * text answers to DDE requests from them. Readers load the document and work on copies. Each edit
 * runs as a callback inside `change`, where it parses the groups afresh from the document it is
 * given, alters that document and reports whether it did anything. Names are compared without
 * regard to case throughout, and the first match wins.
 */
#include "platform/shell/progman/ProgmanStore.h"

#include "platform/settings/IniFile.h"

#include <strings.h>

namespace qvr::shell::progman {
namespace {

constexpr const char* kStore = "PROGMAN.INI";

std::optional<std::filesystem::path> store_path() {
    Result<std::filesystem::path> p = settings::locate_ini_file(kStore);
    return p ? std::optional(*p) : std::nullopt;
}

std::vector<Group> groups_of(const settings::IniDocument& doc) {
    std::vector<Group> out;
    // The keys of [Groups] are themselves the names of the item sections. A listed group whose
    // section is missing is still a group, with no items.
    for (const std::string& key : doc.key_names("Groups").value_or(std::vector<std::string>{})) {
        Group g;
        g.section = key;
        g.name = doc.value("Groups", key).value_or("");
        for (const std::string& item : doc.key_names(key).value_or(std::vector<std::string>{}))
            g.items.push_back(doc.value(key, item).value_or(""));
        out.push_back(std::move(g));
    }
    return out;
}

// The answer points into the vector passed in, so that vector must outlive it and stay unchanged
// while the pointer is used.
const Group* find_in(const std::vector<Group>& groups, const std::string& name) {
    for (const Group& g : groups)
        if (strcasecmp(g.name.c_str(), name.c_str()) == 0)
            return &g;
    return nullptr;
}

// Rewrites a group's items as Item1..ItemN. Each line is kept inside a
// pair of single quotes, which the read takes off, so a line that begins and
// ends with a double quote reads back whole.
void write_items(settings::IniDocument& doc, const Group& g) {
    // The old section is dropped first so that no surplus key survives: taking one of three items
    // away writes Item1 and Item2, and a leftover Item3 would read back as an item.
    doc.erase_section(g.section);
    for (size_t i = 0; i < g.items.size(); ++i)
        doc.set(g.section, "Item" + std::to_string(i + 1), "'" + g.items[i] + "'");
}

bool change(const std::function<bool(settings::IniDocument&)>& edit) {
    std::optional<std::filesystem::path> path = store_path();
    bool changed = false;
    // Success needs both the file operation and the edit's own answer. `changed` carries the
    // latter out, so callers get false alike for a file that could not be changed and for a group
    // that was not found.
    if (!path || !settings::change_ini_file(*path, [&](settings::IniDocument& doc) { return changed = edit(doc); }))
        return false;
    return changed;
}

bool add_group_to(settings::IniDocument& doc, const std::string& name) {
    std::vector<Group> groups = groups_of(doc);
    if (find_in(groups, name))
        return false;
    int n = 1;
    // The lowest free number is taken, so gaps are filled: with Group1 and Group3 in use the new
    // group becomes Group2.
    while (doc.value("Groups", "Group" + std::to_string(n)))
        ++n;
    doc.set("Groups", "Group" + std::to_string(n), name);
    return true;
}

} // namespace

std::vector<Group> read_groups() {
    std::optional<std::filesystem::path> path = store_path();
    if (!path)
        return {};
    Result<settings::IniDocument> doc = settings::read_ini_file(*path);
    return doc ? groups_of(*doc) : std::vector<Group>{};
}

std::optional<Group> find_group(const std::string& name) {
    const std::vector<Group> groups = read_groups();
    const Group* g = find_in(groups, name);
    return g ? std::optional(*g) : std::nullopt;
}

bool add_group(const std::string& group) {
    return change([&](settings::IniDocument& doc) { return add_group_to(doc, group); });
}

bool add_item(const std::string& group, const std::string& item_line) {
    return change([&](settings::IniDocument& doc) {
        // The result is ignored because false only means that the group exists already. The groups
        // are parsed after this step, so the search below is sure to find it.
        add_group_to(doc, group);
        std::vector<Group> groups = groups_of(doc);
        Group g = *find_in(groups, group);
        g.items.push_back(item_line);
        write_items(doc, g);
        return true;
    });
}

bool delete_group(const std::string& name) {
    return change([&](settings::IniDocument& doc) {
        std::vector<Group> groups = groups_of(doc);
        const Group* g = find_in(groups, name);
        if (!g)
            return false;
        // The section name is read from the parsed copy, so it stays valid while the document
        // changes. Both the item section and the entry in [Groups] must go, or the group would
        // still be listed.
        doc.erase_section(g->section);
        doc.erase_key("Groups", g->section);
        return true;
    });
}

bool delete_item(const std::string& group, const std::string& item) {
    return change([&](settings::IniDocument& doc) {
        std::vector<Group> groups = groups_of(doc);
        const Group* found = find_in(groups, group);
        if (!found)
            return false;
        Group g = *found;
        for (auto it = g.items.begin(); it != g.items.end(); ++it)
            if (strcasecmp(item_name(*it).c_str(), item.c_str()) == 0) {
                // Erasing invalidates the iterator, so the function returns from within the loop.
                // Later items of the same name stay, and the remaining ones are renumbered.
                g.items.erase(it);
                write_items(doc, g);
                return true;
            }
        return false;
    });
}

std::string item_name(const std::string& line) {
    // An unquoted line is cut at its first comma, or taken whole without one. In a quoted line
    // commas belong to the name: "A, B",C:\X.EXE gives A, B. If the closing quote is missing, the
    // rest of the line is the name.
    if (line.empty() || line[0] != '"')
        return line.substr(0, line.find(','));
    const size_t close = line.find('"', 1);
    return line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
}

std::optional<std::string> request(const std::string& item) {
    const std::vector<Group> groups = read_groups();
    std::string out;
    // This word is tested before the group names, so a group called "Groups" can't be asked for.
    // An empty store gives empty text, which is still an answer, while nullopt makes the service
    // refuse the request.
    if (strcasecmp(item.c_str(), "Groups") == 0) {
        for (const Group& g : groups)
            out += g.name + "\r\n";
        return out;
    }
    const Group* g = find_in(groups, item);
    if (!g)
        return std::nullopt;
    // The description line carries the number of item lines that follow. A group VH Lumora with
    // two items begins "VH Lumora",C:\WINDOWS\PROGMAN.INI,2,1.
    out = "\"" + g->name + "\",C:\\WINDOWS\\PROGMAN.INI," + std::to_string(g->items.size()) + ",1\r\n";
    for (const std::string& line : g->items)
        out += line + "\r\n";
    return out;
}

} // namespace qvr::shell::progman
