// One test module, built several times: MODULE_NAME names it, EXPORT_NAME
// is its export, returning EXPORT_VALUE (plus what DEPENDENCY, the export of
// the module it links, returns, so that the link is kept), FAIL_ATTACH makes
// its attach fail. Its hooks append
// "attach <name>" / "detach <name>" lines to the file named by
// $QVR_MODULE_LOG.

#include "platform/modules/ModuleHooks.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

void log_line(const char* what) {
    if (const char* path = std::getenv("QVR_MODULE_LOG")) {
        if (std::FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s %s %d\n", what, MODULE_NAME, static_cast<int>(::getpid()));
            std::fclose(f);
        }
    }
}

bool attach(HMODULE self) {
    log_line("attach");
    return !FAIL_ATTACH && self != nullptr;
}

void detach(HMODULE) { log_line("detach"); }

} // namespace

QVR_MODULE_HOOKS(attach, detach)

#ifdef DEPENDENCY
extern "C" int DEPENDENCY();
#define DEPENDENCY_VALUE DEPENDENCY()
#else
#define DEPENDENCY_VALUE 0
#endif

extern "C" __attribute__((visibility("default"))) int EXPORT_NAME() { return EXPORT_VALUE + DEPENDENCY_VALUE; }
