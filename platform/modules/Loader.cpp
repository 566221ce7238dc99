/*
 * Maps Windows module names to shared objects of the host and runs them through the dynamic
 * linker. Names of the platform's own libraries all lead to the program's handle; other names are
 * turned into a built file name, looked for among loaded modules and folders, and opened with
 * dlopen. Registrations that appear during the open are collected and attached afterwards, and a
 * failed attach undoes the load. A module handle is the linker's link map, which is what lets an
 * address or a handle be traced back to its module and file.
 */
#include "platform/modules/Loader.h"

#include "platform/base/WinTypes.h"
#include "platform/files/Names.h"
#include "platform/files/WindowsPath.h"
#include "platform/machine/Machine.h"
#include "platform/modules/LoadBatch.h"
#include "platform/modules/ModuleHooks.h"

#include <array>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <optional>
#include <sys/auxv.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace qvr::modules {
namespace {

using files::lower_case;
using files::names_equal;

// Held while a load or free runs, so loads and their attach hooks happen
// one at a time per process; recursive, so a hook may load a library.
std::recursive_mutex& loader_lock() {
    // Never deleted, so a library that is freed while static objects are being destroyed at exit
    // can still take the lock.
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

Error not_found() { return Error::with(ERROR_MOD_NOT_FOUND, "module not found"); }

// Libraries of the platform itself, whose functions every program of the
// system carries.
bool is_platform_library(std::string_view name) {
    static constexpr std::array<std::string_view, 10> names = {
        "kernel32", "user32", "gdi32", "advapi32", "shell32", "comctl32", "winspool", "lz32", "version", "comdlg32"};
    // Compares the name without its last extension and in lower case, so USER32, user32.dll and
    // User32.DRV all match. A name with a folder in front does not.
    std::string stem = lower_case(name);
    if (const size_t dot = stem.rfind('.'); dot != std::string::npos)
        stem.resize(dot);
    return std::find(names.begin(), names.end(), stem) != names.end();
}

// Opened once and kept, so the handle is the same for the life of the process and can be compared
// with ==.
HMODULE program_module() {
    static HMODULE h = reinterpret_cast<HMODULE>(::dlopen(nullptr, RTLD_LAZY));
    return h;
}

bool is_file(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The loaded module whose file has this name, if any.
std::optional<fs::path> loaded_file_named(std::string_view file_name) {
    struct Search {
        std::string_view name;
        std::optional<fs::path> found;
    } search{file_name, std::nullopt};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            // The main program is listed with an empty name and is passed over. Returning 1 ends
            // the walk at the first match.
            if (info->dlpi_name && *info->dlpi_name &&
                names_equal(fs::path(info->dlpi_name).filename().string(), s->name)) {
                s->found = info->dlpi_name;
                return 1;
            }
            return 0;
        },
        &search);
    return search.found;
}

// "_memAlloc@8" -> "memAlloc"; other names unchanged.
std::string undecorated(std::string_view name) {
    // For _memAlloc@8 the @ is at 9, so the 8 characters from 1 on are kept. Only digits may
    // follow the last @, and the underscore must be there, or the name stays whole.
    const size_t at = name.rfind('@');
    if (name.size() < 3 || name.front() != '_' || at == std::string_view::npos || at + 1 == name.size() ||
        name.find_first_not_of("0123456789", at + 1) != std::string_view::npos)
        return std::string(name);
    return std::string(name.substr(1, at - 1));
}

} // namespace

// Tool.DLL and TOOL.DRV become tool.so, Tool.exe becomes tool, and a bare Tool becomes tool.so. A
// name with another extension is only put in lower case, so data.ocx stays data.ocx.
std::string built_file_name(std::string_view windows_name) {
    std::string lower = lower_case(windows_name);
    for (std::string_view ext : {".dll", ".drv", ".exe"}) {
        if (lower.size() > ext.size() && lower.ends_with(ext)) {
            lower.resize(lower.size() - ext.size());
            return ext == ".exe" ? lower : lower + ".so";
        }
    }
    return lower.find('.') == std::string::npos ? lower + ".so" : lower;
}

// The order decides which of two files with the same name is loaded: the program's own folder
// comes first, then the system and Windows folders, then the build output if there is one.
std::vector<fs::path> library_search_path() {
    std::vector<fs::path> dirs;
    std::error_code ec;
    if (fs::path self = fs::read_symlink("/proc/self/exe", ec); !ec)
        dirs.push_back(self.parent_path());
    dirs.push_back(machine::system_dir());
    dirs.push_back(machine::windows_dir());
    if (std::optional<fs::path> build = machine::build_output_dir())
        dirs.push_back(*build);
    return dirs;
}

Result<fs::path> find_library(std::string_view windows_name) {
    if (windows_name.empty())
        return not_found();
    // A name with a folder is looked for in that folder alone: first under its built name, then as
    // the very file that was named.
    if (windows_name.find_first_of("\\/:") != std::string_view::npos) {
        QVR_TRY_ASSIGN(auto host, files::to_host_path(windows_name));
        fs::path found = files::find_entry(host.parent_path(), built_file_name(host.filename().string()));
        if (is_file(found))
            return found;
        return is_file(host) ? host : Result<fs::path>(not_found());
    }
    const std::string file = built_file_name(windows_name);
    // A loaded module wins over the folders, so a second load by bare name gets the same file even
    // if another one now stands earlier in the search path.
    if (std::optional<fs::path> loaded = loaded_file_named(file))
        return *loaded;
    for (const fs::path& dir : library_search_path()) {
        fs::path candidate = files::find_entry(dir, file);
        if (is_file(candidate))
            return candidate;
    }
    return not_found();
}

Result<HMODULE> load_library(std::string_view windows_name) {
    if (is_platform_library(windows_name))
        return program_module();
    QVR_TRY_ASSIGN(auto path, find_library(windows_name));
    std::lock_guard lock(loader_lock());
    // Must be paired with end_load_batch before the handle is tested, or a failed dlopen would
    // leave this thread collecting. A library that is already loaded runs no constructors again,
    // so it adds nothing to the batch and is not attached twice.
    begin_load_batch();
    // RTLD_NOW makes a missing symbol fail the load here and not at some later call; RTLD_LOCAL
    // keeps the library's symbols out of the lookups of libraries loaded after it.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const std::vector<ModuleRegistration*> batch = end_load_batch();
    if (!handle)
        return Error::with(ERROR_MOD_NOT_FOUND, ::dlerror());
    for (ModuleRegistration* module : batch) {
        if (!module->run_attach()) {
            // The message is built before dlclose, since the registration may go away with its
            // library.
            Error failed = Error::with(ERROR_DLL_INIT_FAILED, std::string(module->file_name()) + " failed to initialise");
            // Unloading detaches what this load attached, as each module goes.
            ::dlclose(handle);
            return failed;
        }
    }
    return reinterpret_cast<HMODULE>(handle);
}

Result<void> free_library(HMODULE module) {
    if (!module)
        return Error::with(ERROR_INVALID_HANDLE, "no module");
    // The program's handle is shared by all platform library names and is not counted, so freeing
    // it succeeds and closes nothing.
    if (module == program_module())
        return {};
    std::lock_guard lock(loader_lock());
    if (::dlclose(module) != 0)
        return Error::with(ERROR_INVALID_HANDLE, ::dlerror());
    return {};
}

// Finds a module without loading it or adding to its count, so the handle stays good only as long
// as some load keeps the module there. No name means the program itself.
Result<HMODULE> loaded_module(const char* windows_name) {
    if (!windows_name || is_platform_library(windows_name))
        return program_module();
    const std::string file = built_file_name(fs::path(windows_name).filename().string());
    std::optional<fs::path> loaded = loaded_file_named(file);
    if (!loaded)
        return not_found();
    // A handle without a reference: RTLD_NOLOAD counts one, given back at once.
    void* h = ::dlopen(loaded->c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!h)
        return not_found();
    ::dlclose(h);
    return reinterpret_cast<HMODULE>(h);
}

Result<void*> find_export(HMODULE module, std::string_view name) {
    if (!module)
        return Error::with(ERROR_INVALID_HANDLE, "no module");
    // The exact name goes first, so a library that really exports the decorated form is served by
    // it.
    for (const std::string& candidate : {std::string(name), undecorated(name)}) {
        ::dlerror();
        void* address = ::dlsym(module, candidate.c_str());
        if (!address)
            continue;
        // dlsym also searches what the module links; an export is its own.
        if (module == program_module() || module_of(address) == module)
            return address;
    }
    return Error::with(ERROR_PROC_NOT_FOUND, "no such export");
}

// Gives null for an address that lies in no loaded object. Otherwise the link map found is the
// value dlopen returned for that object, so the result can be compared with a handle from
// load_library.
HMODULE module_of(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (!::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map)
        return nullptr;
    // The main program's link map is the handle of dlopen(NULL).
    return map->l_name && *map->l_name ? reinterpret_cast<HMODULE>(map) : program_module();
}

Result<fs::path> module_file(HMODULE module) {
    if (!module || module == program_module()) {
        // The name the program was started by, which the kernel's program
        // start makes absolute; the resolved file otherwise.
        const char* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
        if (started && *started == '/')
            return fs::path(started);
        std::error_code ec;
        fs::path self = fs::read_symlink("/proc/self/exe", ec);
        if (ec)
            return Error::with(ERROR_INVALID_HANDLE, "the program's file");
        return self;
    }
    // A handle is a link map of this process: found among them before it is read.
    link_map* map = nullptr;
    if (::dlinfo(program_module(), RTLD_DI_LINKMAP, &map) != 0)
        return Error::with(ERROR_INVALID_HANDLE, "no link maps");
    // Only pointers are compared on the way, so a stale or made-up handle is never followed; it
    // runs off the end of the list and is reported as an error.
    while (map && reinterpret_cast<HMODULE>(map) != module)
        map = map->l_next;
    if (!map || !map->l_name || !*map->l_name)
        return Error::with(ERROR_INVALID_HANDLE, "not a loaded module");
    return fs::path(map->l_name);
}

} // namespace qvr::modules
