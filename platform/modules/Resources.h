#pragma once
// Looking up a module's resources (ResourceTable.h).

#include "platform/modules/Modules.h"
#include "platform/modules/ResourceTable.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qvr::modules {

// The module's own table (null module: the running program), or null.
const ResourceTable* resources_of(HMODULE module);

// The module's description text (what the system shows as its name).
std::optional<std::string_view> module_description(HMODULE module);

std::optional<std::string_view> find_string(HMODULE module, uint32_t id);
// The entry of a typed resource; null when there is none.
const BinaryResource* find_entry(HMODULE module, std::string_view type, std::string_view name);
// A resource's name or MAKEINTRESOURCE id as the table keeps it (an id as
// its decimal text).
std::string resource_name(const char* name);
std::optional<std::span<const unsigned char>> find_binary(HMODULE module, std::string_view type,
                                                          std::string_view name);

} // namespace qvr::modules
