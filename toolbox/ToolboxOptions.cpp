// The Options dialog's record in yorvui.ini.

#include "toolbox/ToolboxOptions.h"

#include "platform/settings/Profile.h"

#include <string>

namespace {

// A name without a path puts the file in the Windows directory, so both functions work on the same
// file wherever the program was started.
constexpr const char* kFile = "yorvui.ini";
constexpr const char* kSection = "YorvUi";

// A null previous forces the write. With a previous 1, the value 1 leaves the file untouched and 0
// is written as "0".
void write_value(const char* key, int32_t value, const int32_t* previous) {
    if (!previous || *previous != value)
        WritePrivateProfileStringA(kSection, key, std::to_string(value).c_str(), kFile);
}

} // namespace

void ReadToolboxOptions(ToolboxOptions* options) {
    options->Activate = static_cast<int32_t>(GetPrivateProfileIntA(kSection, "Activate", 0, kFile));
    options->PortIndex = static_cast<int32_t>(GetPrivateProfileIntA(kSection, "PortIndex", 0, kFile));
}

void WriteToolboxOptions(const ToolboxOptions& options, const ToolboxOptions* previous) {
    // The null is passed on as null, so no address is taken inside a record that does not exist.
    write_value("Activate", options.Activate, previous ? &previous->Activate : nullptr);
    write_value("PortIndex", options.PortIndex, previous ? &previous->PortIndex : nullptr);
}
