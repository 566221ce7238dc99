// qvrpresent [-p] [--cancel-at N] [SCRIPT]: the presentation host. Runs the
// presentation script (by default presentation.txt beside the program, as on
// the CD where the program is each language folder's autorun.exe) and shows
// what it puts out. -p, the option setup passes, is taken and shown. Exit 0,
// 1 when a line failed, 2 for a command line or script it cannot use.

#include "host/presentation/PresentationHost.h"

#include "platform/files/StoreFile.h"

#include <cstring>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::optional<int32_t> cancel_at;
    std::optional<fs::path> script_path;
    bool print_option = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-p" || a == "/p")
            print_option = true;
        else if (a == "--cancel-at" && i + 1 < argc)
            cancel_at = std::atoi(argv[++i]);
        else if (!script_path && !a.empty() && a[0] != '-')
            script_path = a;
        else {
            std::fprintf(stderr, "usage: qvrpresent [-p] [--cancel-at N] [SCRIPT]\n");
            return 2;
        }
    }
    if (!script_path) {
        std::error_code ec;
        script_path = fs::read_symlink("/proc/self/exe", ec).parent_path() / "presentation.txt";
    }
    auto script = qvr::files::read_whole_file(*script_path);
    if (!script) {
        std::fprintf(stderr, "qvrpresent: cannot read %s\n", script_path->c_str());
        return 2;
    }
    std::printf("VH Lumora CD presentation%s\n", print_option ? " (-p)" : "");
    qvr::presentation::Host host(stdout);
    host.set_cancel_at(cancel_at);
    const int failed = qvr::presentation::run_script(host, *script, stdout);
    host.unload_all();
    return failed == 0 ? 0 : 1;
}
