#include "uninstaller/Log.h"

#include "platform/modules/Modules.h"
#include "platform/user/MessageBox.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qvr::uninstaller {
namespace {

struct Sink {
    std::mutex mutex;
    std::function<void(const std::string&)> sink;
};

Sink& sink() {
    static Sink s;
    return s;
}

} // namespace

void set_log_sink(std::function<void(const std::string&)> s) {
    std::lock_guard lock(sink().mutex);
    sink().sink = std::move(s);
}

void LogMessage(unsigned id, ...) {
    char format[512];
    if (LoadStringA(nullptr, id, format, sizeof format) == 0)
        return;
    char line[1024];
    va_list args;
    va_start(args, id);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard lock(sink().mutex);
    if (sink().sink) {
        sink().sink(line);
    } else if (const char* path = std::getenv("QVRSWEEP_LOG"); path && *path) {
        if (std::FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\n", line);
            std::fclose(f);
        }
    }
}

void ShowCloseError() {
    char text[512];
    char caption[128];
    if (LoadStringA(nullptr, 2002, text, sizeof text) && LoadStringA(nullptr, 8, caption, sizeof caption))
        MessageBox(0, text, caption, MB_ICONINFORMATION);
}

} // namespace qvr::uninstaller
