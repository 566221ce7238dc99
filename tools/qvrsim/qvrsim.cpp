// qvrsim: changes the running simulated printer of a machine ($QVR_MACHINE,
// else ~/.local/state/qvr), or shows it.
//
//   qvrsim [--port lpt1|lpt2|lpt3] <command>
//   qvrsim paper-out on      qvrsim door open      qvrsim status
//
// Before the printer runs (it starts with the first job or link on its
// port), a change is kept in the port's printer file (printer/lpt1.ini,
// [conditions]), so the printer starts with it; while it runs, a change
// also replaces what the file kept for the same command, so an undone change
// does not come back at the next start. Status names every object in words.
//
// Exit codes: 0 done (or kept); 2 a bad command (nothing changed); 3 no
// printer runs on the machine (status: what the file keeps is shown), or it
// did not answer, or the change could not be kept.

#include "sim/ControlServer.h"
#include "sim/PortConfig.h"
#include "sim/PrinterControl.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kExitBadCommand = 2;
constexpr int kExitNoPrinter = 3;

using Words = std::vector<std::string>;

std::string joined(const Words& words, size_t from = 0) {
    std::string line;
    for (size_t i = from; i < words.size(); ++i)
        line += (line.empty() ? "" : " ") + words[i];
    return line;
}

// Two kept commands are the same command when their first word is (for
// object, mlc and pml, their first two words).
bool same_command(const std::string& kept, const Words& words) {
    const size_t n = words[0] == "object" || words[0] == "mlc" || words[0] == "pml" ? 2 : 1;
    auto kept_words = qvr::sim::split_command(kept);
    if (!kept_words || kept_words->size() < n || words.size() < n)
        return false;
    return std::equal(words.begin(), words.begin() + std::ptrdiff_t(n), kept_words->begin());
}

// The port's printer file, as it is or as the default printer when there is none.
qvr::Result<qvr::sim::PortConfig> printer_file(int port) {
    const auto path = qvr::sim::port_config_path(port);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return qvr::sim::PortConfig{};
    return qvr::sim::load_port_config(path);
}

// Keeps `words` in the port's printer file in place of the same command;
// with `only_replace`, only when the file holds that command already.
qvr::Result<bool> keep(int port, const Words& words, bool only_replace) {
    QVR_TRY_ASSIGN(auto config, printer_file(port));
    if (!config.printer)
        return qvr::Error::with(ENODEV, "no printer is plugged into LPT" + std::to_string(port + 1) +
                                            " (its printer file says present = no)");
    auto& kept = config.printer->layers.conditions;
    bool replaced = false;
    for (auto& line : kept)
        if (same_command(line, words)) {
            line = joined(words);
            replaced = true;
        }
    if (!replaced && only_replace)
        return false;
    if (!replaced)
        kept.push_back(joined(words));
    QVR_TRY(qvr::sim::save_port_config(qvr::sim::port_config_path(port), config));
    return true;
}

// What the printer file starts the printer with, for a person.
std::string kept_text(int port) {
    const std::string file = "printer/lpt" + std::to_string(port + 1) + ".ini";
    auto config = printer_file(port);
    if (!config)
        return "its printer file " + file + " cannot be read: " + config.error().what + "\n";
    if (!config->printer)
        return "its printer file " + file + " has no printer plugged in (present = no)\n";
    std::string text = "LPT" + std::to_string(port + 1) + "'s printer starts with its first job; " + file +
                       " starts it with ";
    const auto& kept = config->printer->layers.conditions;
    if (kept.empty())
        return text + "no condition\n";
    text += "these conditions:\n";
    for (const auto& line : kept)
        text += "  " + line + "\n";
    return text;
}

// Each object of the status named in words: "object 1.1.3.1 product-number
// = 4 1 K7702R" becomes "object 1.1.3.1 product number = 4 1 K7702R".
std::string object_words(const std::string& oid, const std::string& name) {
    static const std::map<std::string, const char*> words = {
        {"1.1.2.2", "error bits (bit 7: internal error)"},
        {"1.4.1.2.1", "condition bits (paper and door)"},
        {"1.4.1.2.4", "mechanism bits (cartridge holder stalled, cartridges too hot)"},
        {"1.4.1.5.1.4", "cartridges changed"},
        {"1.4.1.5.2.3", "cartridges missing"},
        {"1.4.1.5.2.4", "cartridges of the wrong kind"},
        {"1.4.1.5.2.7", "cartridges installed incorrectly"},
        {"1.4.1.5.2.11", "cartridges failed"},
        {"1.1.2.4", "busy bits"},
        {"1.4.1.2.2", "drying bits (bit 0: a page is drying)"},
        {"1.1.6.1.2", "eject (0 ejects the page)"},
        {"1.4.1.2.17", "eject hint, on"},
        {"1.4.1.4.3.1.5", "eject hint, off"},
        {"1.4.1.2.15", "drying time in seconds"},
        {"1.4.1.5.3.2.6", "alignment value (12 a step)"},
        {"1.1.11.1.2", "internal error code"},
        {"1.1.2.17", "printer clock"},
        {"1.1.2.6", "continue (1 continues)"},
        {"1.1.2.11", "restart (1 restarts)"},
        {"1.3.3.2.2", "not responding (2 not responding, 1 answering again)"},
        {"1.4.1.5.1.1", "clean (100 clean, 200 super clean)"},
        {"1.1.3.1", "product number"},
        {"1.1.3.2", "model name"},
        {"1.1.3.3", "serial number"},
        {"1.1.3.6", "firmware version"},
        {"1.4.1.5.3.1.1", "orange cartridge's name"},
        {"1.4.1.5.3.2.1", "purple cartridge's name"},
    };
    if (const auto it = words.find(oid); it != words.end())
        return it->second;
    if (name != oid && !name.empty()) {
        std::string spaced = name;
        std::replace(spaced.begin(), spaced.end(), '-', ' ');
        return spaced;
    }
    return "an object the toolbox declares and does not use";
}

std::string worded_status(const std::string& status) {
    std::istringstream lines(status);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string object, oid, name, equals;
        if (line.starts_with("object ") && (words >> object >> oid >> name >> equals) && equals == "=") {
            const size_t value = line.find(" = ");
            line = "object " + oid + " " + object_words(oid, name) + line.substr(value);
        }
        out += line + "\n";
    }
    return out;
}

void usage(FILE* to) {
    std::fprintf(to, "usage: qvrsim [--port lpt1|lpt2|lpt3] <command>\n"
                     "commands: status; <condition> on|off; door open|closed;\n"
                     "  cartridge-missing|cartridge-incorrect|cartridge-misinstalled|cartridge-failed|"
                     "cartridges-changed none|orange|purple|both;\n"
                     "  internal-error <code>|off; drying on|off [seconds]; object <oid> <value>;\n"
                     "  device-id <text>|default;\n"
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
    const int port = words && !line.empty() && line.rfind("lpt", 0) == 0 ? line[3] - '1' : 0;
    const bool status = *words == Words{"status"};
    auto answer = qvr::sim::send_control_line(line);
    if (!answer) {
        if (status) {
            std::fprintf(stderr, "qvrsim: %s\n%s", answer.error().what.c_str(), kept_text(port).c_str());
            return kExitNoPrinter;
        }
        // No printer runs: its printer file keeps the change for its start.
        auto kept = keep(port, *words, false);
        if (!kept) {
            std::fprintf(stderr, "qvrsim: %s, and the change cannot be kept for it: %s\n",
                         answer.error().what.c_str(), kept.error().describe().c_str());
            return kExitNoPrinter;
        }
        std::printf("the printer is not running; LPT%d's printer file keeps \"%s\" for its start\n", port + 1,
                    joined(*words).c_str());
        return 0;
    }
    const std::string& text = *answer;
    if (text.rfind("ok\n", 0) == 0) {
        if (!status)
            [[maybe_unused]] auto replaced = keep(port, *words, true);
        std::fputs((status ? worded_status(text.substr(3)) : text.substr(3)).c_str(), stdout);
        return 0;
    }
    if (text.rfind("error: ", 0) == 0) {
        std::fprintf(stderr, "qvrsim: %s", text.c_str() + 7);
        return kExitBadCommand;
    }
    std::fprintf(stderr, "qvrsim: the printer gave no answer\n");
    return kExitNoPrinter;
}
