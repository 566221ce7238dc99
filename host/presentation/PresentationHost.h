#pragma once
// The presentation host: stands in for the CD's presentation program. It
// offers the plug-in interface of qvrxtra.h (a registry of class
// dictionaries, script values, a progress box, debug printing), loads
// plug-ins by name, reads their message tables and calls their methods for
// the lines of a presentation script.
//
// The progress box and debug printing write lines to the host's output, so a
// person and a test see them; the box's Cancel is pressed when its progress
// reaches the host's `cancel_at` (for a person's trial and for tests).

#include "qvrxtra.h"

#include "platform/base/Result.h"
#include "platform/modules/Modules.h"

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvr::presentation {

// A method of a plug-in's message table: its number is its selector.
struct XtraMethod {
    std::string name;
    int32_t selector = 0;
};

// The global methods of a message table ("* NAME ..." lines, numbered after
// "new"); an error for a table whose first line is not "xtra NAME".
Result<std::vector<XtraMethod>> parse_message_table(const std::string& table, std::string* xtra_name = nullptr);

class Host {
public:
    explicit Host(std::FILE* output);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Progress at or past this presses the progress box's Cancel.
    void set_cancel_at(std::optional<int32_t> progress);

    // Loads a plug-in by name and registers its methods.
    Result<void> load(const std::string& name);

    // Calls a global method with its arguments; the call's result.
    Result<XtraValue> call(const std::string& method, const std::vector<XtraValue>& arguments);

    // Script values.
    XtraValue string_value(const std::string& text);
    std::string text_of(const XtraValue& value) const;

    // Ends every plug-in's instance, then unloads the plug-ins.
    void unload_all();

    // The references the plug-ins hold on the host's objects (0 when none).
    uint32_t references_held() const;

    struct Services;

private:
    struct Plugin;
    Plugin* find_method(const std::string& method, int32_t& selector);

    std::unique_ptr<Services> m_services;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
};

// Runs a presentation script: a call a line ("NAME arg, arg", "NAME(arg)",
// "put NAME(...)" to show the result), "xtra NAME" to load a plug-in, blank
// lines and "--" comments passed over. Arguments are texts in double quotes
// or whole numbers. Shown results and errors go to the host's output; the
// number of lines that failed.
int run_script(Host& host, const std::string& script, std::FILE* output);

} // namespace qvr::presentation
