// qvrsim: changes the running simulated printer of a machine ($QVR_MACHINE,
// else ~/.local/state/qvr), or shows it.
//
//   qvrsim [--port lpt1|lpt2|lpt3] <command>
//   qvrsim paper-out on      qvrsim door open      qvrsim status
//
// Exit codes: 0 done; 2 a bad command (nothing changed); 3 no printer runs on
// the machine, or it did not answer.

#include "sim/ControlServer.h"
#include "sim/PrinterControl.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr int kExitBadCommand = 2;
constexpr int kExitNoPrinter = 3;

void usage(FILE* to) {
    std::fprintf(to, "usage: qvrsim [--port lpt1|lpt2|lpt3] <command>\n"
                     "commands: status; <condition> on|off; door open|closed;\n"
                     "  cartridge-missing|cartridge-incorrect|cartridge-misinstalled|cartridge-failed|"
                     "cartridges-changed none|orange|purple|both;\n"
                     "  internal-error <code>|off; drying on|off [seconds]; object <oid> <value>;\n"
                     "  mlc credit|debit <socket> <n>; mlc credit-request <socket>; mlc error <code>; mlc reset;\n"
                     "  mlc fault <command> <kind> ...; mlc loopback echo|silent|altered|split|slow <ms>;\n"
                     "  pml fault <kind> ...\n"
                     "conditions:");
    for (const auto& name : qvr::sim::condition_names())
        std::fprintf(to, " %s", name.c_str());
    std::fprintf(to, "\n");
}

} // namespace

int main(int argc, char** argv) {
    std::string line;
    int i = 1;
    if (i < argc && (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h")) {
        usage(stdout);
        return 0;
    }
    if (i + 1 < argc && std::string_view(argv[i]) == "--port") {
        line = argv[i + 1];
        i += 2;
    }
    if (i >= argc) {
        usage(stderr);
        return kExitBadCommand;
    }
    for (; i < argc; ++i) {
        if (std::string_view(argv[i]).find_first_of(" \t\n") != std::string_view::npos) {
            std::fprintf(stderr, "qvrsim: a word of the command holds a blank or a line break\n");
            return kExitBadCommand;
        }
        line += (line.empty() ? "" : " ") + std::string(argv[i]);
    }
    // Checked here too, so a bad command is told without a running printer.
    auto words = qvr::sim::split_command(line);
    if (words && !words->empty() && words->front().rfind("lpt", 0) == 0)
        words->erase(words->begin());
    if (!words) {
        std::fprintf(stderr, "qvrsim: %s\n", words.error().what.c_str());
        return kExitBadCommand;
    }
    if (auto command = qvr::sim::parse_printer_command(*words); !command) {
        std::fprintf(stderr, "qvrsim: %s\n", command.error().what.c_str());
        return kExitBadCommand;
    }
    auto answer = qvr::sim::send_control_line(line);
    if (!answer) {
        std::fprintf(stderr, "qvrsim: %s\n", answer.error().what.c_str());
        return kExitNoPrinter;
    }
    const std::string& text = *answer;
    if (text.rfind("ok\n", 0) == 0) {
        std::fputs(text.c_str() + 3, stdout);
        return 0;
    }
    if (text.rfind("error: ", 0) == 0) {
        std::fprintf(stderr, "qvrsim: %s", text.c_str() + 7);
        return kExitBadCommand;
    }
    std::fprintf(stderr, "qvrsim: the printer gave no answer\n");
    return kExitNoPrinter;
}
