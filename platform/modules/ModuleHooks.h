#pragma once
// Process attach and detach hooks of a module (a shared library of the
// system), run as the platform runs a library's entry point.
//
// A module declares its hooks once, in one of its source files:
//
//     static bool attach(HMODULE self) { ...; return ok; }
//     static void detach(HMODULE self) { ... }
//     QVR_MODULE_HOOKS(attach, detach);
//
// Attach runs once each time the module is loaded into a process and detach
// once when it is unloaded, in dependency order: a module's dependencies are
// attached before it and detached after it. Detach runs on the last
// FreeLibrary of a module and at process exit (also after main returns or
// exit()), never for a module whose attach failed.
//
// An attach that returns false fails the load. Under LoadLibraryA the load
// returns nothing and the module is unloaded again (its dependencies that
// were attached for it are detached as they unload). For a program linked
// against the module the program does not start: it writes
// "<program>: <module> failed to initialise" to stderr and exits with
// kAttachFailedExitCode before main.
//
// Hooks run with the process's loader lock held (LoadLibraryA may be called
// from a hook; it nests).

#include "platform/modules/Modules.h"

namespace qvr::modules {

inline constexpr int kAttachFailedExitCode = 126;

using AttachHook = bool (*)(HMODULE self);
using DetachHook = void (*)(HMODULE self);

// One module's hooks; a static object of the module (see QVR_MODULE_HOOKS).
class ModuleRegistration {
public:
    ModuleRegistration(const void* address_in_module, AttachHook attach, DetachHook detach);
    ~ModuleRegistration();
    ModuleRegistration(const ModuleRegistration&) = delete;
    ModuleRegistration& operator=(const ModuleRegistration&) = delete;

    // Runs attach; false when it failed. Used by the loader.
    bool run_attach();
    void run_detach_if_attached();
    const char* file_name() const { return m_file; }

private:
    const void* m_address;
    AttachHook m_attach;
    DetachHook m_detach;
    HMODULE m_self = nullptr;
    const char* m_file = "";
    bool m_attached = false;
};

} // namespace qvr::modules

#define QVR_MODULE_HOOKS(attach, detach)                                                                       \
    namespace {                                                                                                \
    ::qvr::modules::ModuleRegistration qvr_module_registration_(&qvr_module_registration_, (attach),     \
                                                                      (detach));                               \
    }
