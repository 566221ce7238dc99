/*
 * Settles the machine's root directory once per process and derives every other path and name from
 * it. The first call to an accessor that needs the root creates the directory tree; later calls
 * read the same State. The id is a hash of the canonical root, and shm_name builds on that id, so
 * processes given the same root agree on names without talking to each other.
 */
#include "platform/machine/Machine.h"

#include <cctype>
#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qvr::machine {
namespace {

// FNV-1a, 64 bits: stable across runs and processes.
uint64_t fnv1a(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string hex64(uint64_t v) {
    // Sixteen digits and the terminator.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

void make_private_dir(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec)
        throw std::runtime_error("cannot create machine directory " + p.string() + ": " + ec.message());
    ::chmod(p.c_str(), 0700);
}

struct State {
    fs::path root;
    std::string id;
};

// The static is initialised by one thread while others wait. If the lambda throws, nothing is
// stored and the next call tries again.
const State& state() {
    static State s = [] {
        State st;
        const char* env = std::getenv("QVR_MACHINE");
        // An empty variable counts as unset, here and for HOME below.
        if (env && *env) {
            st.root = env;
        } else {
            const char* home = std::getenv("HOME");
            st.root = fs::path(home && *home ? home : "/tmp") / ".local" / "state" / "qvr";
        }
        make_private_dir(st.root);
        // canonical needs an existing path, so it follows the creation. It resolves symbolic
        // links, so two spellings of one root give one id.
        st.root = fs::canonical(st.root);
        // chmod reaches only the last component of a path, so each level is listed separately,
        // parents first.
        for (const char* sub : {"drive_c", "drive_c/WINDOWS", "drive_c/WINDOWS/SYSTEM", "run"})
            make_private_dir(st.root / sub);
        st.id = hex64(fnv1a(st.root.string())).substr(0, 12);
        return st;
    }();
    return s;
}

} // namespace

const fs::path& root() { return state().root; }
fs::path drive_c() { return root() / "drive_c"; }
fs::path windows_dir() { return drive_c() / "WINDOWS"; }
fs::path system_dir() { return windows_dir() / "SYSTEM"; }
fs::path runtime_dir() { return root() / "run"; }
const std::string& id() { return state().id; }

std::optional<fs::path> build_output_dir() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&build_output_dir), &info) == 0 || !info.dli_fname)
        return std::nullopt;
    std::error_code ec;
    const fs::path dir = fs::canonical(info.dli_fname, ec).parent_path();
    if (ec || !fs::exists(dir.parent_path() / "CMakeCache.txt", ec))
        return std::nullopt;
    return dir;
}

std::string shm_prefix() { return "qvr-" + id() + "-"; }

std::string shm_name(std::string_view kind, std::string_view name) {
    std::string out = "/";
    out += shm_prefix(); // appended, not "/" + ...: GCC 12 -O3 reports a false -Wrestrict there
    out.append(kind);
    out.push_back('-');
    std::string escaped;
    for (unsigned char c : name) {
        // The percent sign is escaped too, so different names stay different: "a/b" becomes
        // "a%2Fb", while "a%2Fb" becomes "a%252Fb".
        if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
            escaped.push_back(static_cast<char>(c));
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            escaped += buf;
        }
    }
    // The hashed form is 17 characters, 'h' and 16 digits, whatever the length of the name.
    if (out.size() + escaped.size() > 250) {
        std::string hashed = hex64(fnv1a(name));
        hashed.insert(hashed.begin(), 'h');
        escaped.swap(hashed);
    }
    out += escaped;
    return out;
}

} // namespace qvr::machine
