#pragma once
// The Options dialog's record in yorvui.ini (Windows directory), section
// [YorvUi]: the chosen printer's index in the port list (-1 when the list
// was empty) and the activate choice (0 "Always", 1 "Only When Printing").
// The toolbox's behaviour follows the registry and win.ini; this file only
// records the dialog's last choices.

#include <cstdint>

struct ToolboxOptions {
    int32_t PortIndex;
    int32_t Activate;
};
static_assert(sizeof(ToolboxOptions) == 8);

// Both values, each 0 when missing.
void ReadToolboxOptions(ToolboxOptions* options);
// Writes each value that differs from `previous` (all of them without
// one), as decimal text.
void WriteToolboxOptions(const ToolboxOptions& options, const ToolboxOptions* previous);
