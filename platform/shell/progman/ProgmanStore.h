#pragma once
// Program Manager's groups and their items, kept in the machine in
// C:\WINDOWS\PROGMAN.INI: [Groups] lists each group's section ("Group3=VH
// Lumora" keeps its items in [Group3]), and a group's section holds its
// items in order as "ItemN=<line>", the line as Program Manager reports it:
// the quoted name, then the quoted command line and the rest of its fields.
// Every change goes through the ini file's lock and atomic replace, so an
// installer writing groups and the service never lose each other's edits.

#include <optional>
#include <string>
#include <vector>

namespace qvr::shell::progman {

struct Group {
    std::string section; // "Group3"
    std::string name;
    std::vector<std::string> items; // item lines
};

std::vector<Group> read_groups();
std::optional<Group> find_group(const std::string& name); // without regard to case

// Adds a group (or finds it) and appends an item line; for installers.
bool add_item(const std::string& group, const std::string& item_line);
// Adds an empty group when there is none of that name.
bool add_group(const std::string& group);

bool delete_group(const std::string& name);
// Deletes the first item of the group whose name equals `item`.
bool delete_item(const std::string& group, const std::string& item);

// The item's name: its first field without the quotes.
std::string item_name(const std::string& item_line);

// What a DDE request answers: "Groups" gives the group names, one a line;
// a group's name gives its description line and its item lines.
std::optional<std::string> request(const std::string& item);

} // namespace qvr::shell::progman
