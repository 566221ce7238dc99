#pragma once
// What a module file exports, read from its ELF dynamic symbol table
// without loading it: loading a module runs its constructors, which the
// kernel host must not do for a file that is not a driver.

#include "platform/base/Result.h"

#include <filesystem>
#include <string_view>

namespace qvr::vxd::host {

// True when `file` (a 64-bit little-endian ELF shared object) defines the
// data symbol `name` with global binding in its dynamic symbol table. An
// Error when the file cannot be read or is not such an object; sizes and
// offsets in the file are bounded and checked against the file.
[[nodiscard]] Result<bool> defines_data_symbol(const std::filesystem::path& file, std::string_view name);

} // namespace qvr::vxd::host
