#pragma once
// Looking up a module's resources (ResourceTable.h).

#include "platform/modules/Modules.h"
#include "platform/modules/ResourceTable.h"

#include <optional>
#include <span>
#include <string_view>

namespace qvr::modules {

// The module's own table (null module: the running program), or null.
const ResourceTable* resources_of(HMODULE module);

// The module's description text (what the system shows as its name).
std::optional<std::string_view> module_description(HMODULE module);

std::optional<std::string_view> find_string(HMODULE module, uint32_t id);
std::optional<std::span<const unsigned char>> find_binary(HMODULE module, std::string_view type,
                                                          std::string_view name);

} // namespace qvr::modules
