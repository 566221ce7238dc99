// qvrdemo: the system's main job on its built-in default, or with "link" the
// run of every link mode through the raw port.
//
//   qvrdemo          make a test page, show the printer's status, print the
//                    page and show the page the printer drew
//   qvrdemo link     send and read back a block in each link mode of LPT1
//
// Exit codes: those of the job run (see MainJob.h and LinkRun.h); 2 for an
// unknown argument. A program linked to the port link library does not start
// at all when the driver cannot be opened.

#include "platform/machine/Machine.h"
#include "sim/PortConfig.h"
#include "tools/demo/LinkRun.h"
#include "tools/demo/MainJob.h"

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace {

void show_printer_file() {
    const auto file = qvr::sim::port_config_path(0);
    if (std::filesystem::exists(file))
        std::printf("Printer     simulated, as %s says\n", file.c_str());
    else
        std::printf("Printer     simulated default printer (no %s)\n", file.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view job = argc > 1 ? argv[1] : "";
    if (argc > 2 || (job != "" && job != "link")) {
        std::fprintf(stderr, "usage: qvrdemo [link]\n");
        return 2;
    }
    std::printf("qvrdemo: %s on LPT1 of the machine at %s\n",
                job == "link" ? "every link mode" : "the main job", qvr::machine::root().c_str());
    show_printer_file();
    // Output goes out line by line, in order with the programs it starts.
    std::fflush(stdout);
    return job == "link" ? qvr::demo::run_link_modes() : qvr::demo::run_main_job();
}
