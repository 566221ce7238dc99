#include "platform/modules/ModuleHooks.h"

#include "platform/modules/Loader.h"
#include "platform/modules/LoadBatch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace qvr::modules {
namespace {

// The process's modules with hooks, attached ones in attach order. Never
// destroyed: modules detach from it while the process exits.
struct Attached {
    std::mutex mutex;
    std::vector<ModuleRegistration*> modules;
};

Attached& attached() {
    static Attached* a = new Attached;
    return *a;
}

// The registrations that the loads of this thread brought in, one list per
// nested LoadLibraryA.
thread_local std::vector<std::vector<ModuleRegistration*>> t_batches;

std::string program_name() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
}

} // namespace

void begin_load_batch() { t_batches.emplace_back(); }

std::vector<ModuleRegistration*> end_load_batch() {
    std::vector<ModuleRegistration*> out = std::move(t_batches.back());
    t_batches.pop_back();
    return out;
}

ModuleRegistration::ModuleRegistration(const void* address_in_module, AttachHook attach, DetachHook detach)
    : m_address(address_in_module), m_attach(attach), m_detach(detach) {
    m_self = module_of(address_in_module);
    Dl_info info{};
    if (::dladdr(address_in_module, &info) && info.dli_fname)
        m_file = info.dli_fname;
    if (!t_batches.empty()) {
        t_batches.back().push_back(this); // LoadLibraryA attaches it when the whole load is in
        return;
    }
    // Loaded with the program (or by a plain dlopen): attach at once, in the
    // order the dynamic linker initialises modules, dependencies first.
    if (!run_attach()) {
        const std::string module = std::filesystem::path(m_file).filename().string();
        std::fprintf(stderr, "%s: %s failed to initialise\n", program_name().c_str(), module.c_str());
        std::fflush(stderr);
        std::_Exit(kAttachFailedExitCode);
    }
}

ModuleRegistration::~ModuleRegistration() { run_detach_if_attached(); }

bool ModuleRegistration::run_attach() {
    if (m_attached)
        return true;
    if (m_attach && !m_attach(m_self))
        return false;
    m_attached = true;
    std::lock_guard lock(attached().mutex);
    attached().modules.push_back(this);
    return true;
}

void ModuleRegistration::run_detach_if_attached() {
    if (!m_attached)
        return;
    m_attached = false;
    {
        std::lock_guard lock(attached().mutex);
        std::erase(attached().modules, this);
    }
    if (m_detach)
        m_detach(m_self);
}

} // namespace qvr::modules
