#pragma once
// A resource script (the format is described in ResourceTable.h), parsed,
// and the C++ source that carries it into a module.

#include "DialogScript.h"

#include "platform/base/Result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvr::modules::rc {

struct ScriptString {
    uint32_t id;
    std::string text;
};

struct ScriptBinary {
    std::string type;
    std::string name;
    std::filesystem::path file; // as written, relative to the script
};

struct ResourceScript {
    std::optional<std::string> description;
    std::vector<ScriptString> strings;
    std::vector<ScriptBinary> binaries;
    std::vector<DialogTemplate> dialogs;
};

// The text of the file an `#include "name"` line names.
using IncludeReader = std::function<Result<std::string>(const std::string& name)>;

// Errors name the line: "line 3: string id 13 twice". A script without a
// reader can include nothing.
Result<ResourceScript> parse_script(std::string_view text, const IncludeReader& read_include = {});

// The C++ source defining `qvr_module_resources`; a binary file is read
// from `base_dir`, else from the first of `more_dirs` that has it (the
// folders the build draws pictures into).
Result<std::string> generate_source(const ResourceScript& script, const std::filesystem::path& base_dir,
                                    const std::vector<std::filesystem::path>& more_dirs = {});

} // namespace qvr::modules::rc
