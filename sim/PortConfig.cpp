/*
 * Reads and writes the text configuration of one simulated port: its chip, the printer on it, the
 * faults to inject and the settings of the printer's upper layers. Parsing walks the text line by
 * line, remembers the current section and hands each key and value to one function that checks the
 * range and stores the result; the first bad line ends the parse with its line number. Formatting
 * emits the same grammar, in an order the parser accepts. The load and save functions wrap these
 * two with file access, and the path helpers choose where each port's files live under the
 * machine's root.
 */
#include "sim/PortConfig.h"

#include "platform/machine/Machine.h"
#include "sim/PrinterControl.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qvr::sim {

namespace {

// Both limits are in bytes and inclusive: a text of exactly 65536 bytes still parses. The line
// limit is tested before trimming, so surrounding blanks and a trailing carriage return count
// towards it.
constexpr size_t kMaxFile = 64 * 1024;
constexpr size_t kMaxLine = 4096;

struct Name {
    const char* text;
    int value;
};

// These spellings are the file format. Parsing and formatting share the table, so an enumerator
// added without a row here could not be read and would be written as "?", which the parser
// refuses.
constexpr Name kChipKinds[] = {
    {"standard", int(ChipKind::Standard)},
    {"ps2", int(ChipKind::Ps2)},
    {"ecp", int(ChipKind::Ecp)},
    {"ecp-wrong-implementation", int(ChipKind::EcpWrongImplementation)},
    {"ecp-broken-fifo", int(ChipKind::EcpBrokenFifo)},
    {"ecr-mirrors-control", int(ChipKind::EcrMirrorsControl)},
};

constexpr Name kConditions[] = {
    {"ready", int(Condition::Ready)},         {"offline", int(Condition::Offline)},
    {"paper-out", int(Condition::PaperOut)},  {"fault", int(Condition::Fault)},
    {"stuck-busy", int(Condition::StuckBusy)},
};

// Exact, case-sensitive match; the array length is deduced, so a table can grow without touching
// the callers.
template <size_t N> std::optional<int> lookup(const Name (&names)[N], std::string_view text) {
    for (const auto& n : names)
        if (text == n.text)
            return n.value;
    return std::nullopt;
}

template <size_t N> const char* name_of(const Name (&names)[N], int value) {
    for (const auto& n : names)
        if (n.value == value)
            return n.text;
    return "?";
}

// The carriage return is stripped at the end only, which lets files with CRLF line ends parse like
// those with plain newlines.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Splits at blanks, tabs and commas, and runs of them count as one: "0x10, 0x04" gives two words.
// The results are views into the argument, so its text must outlive them.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ','))
            ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != ',')
            ++j;
        if (j > i)
            out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// Accepts the whole string or nothing. Base 0 lets the prefix choose the radix: "0x378" is hex,
// and a leading zero means octal, so "010" is 8. Twenty characters are enough for the largest
// 64-bit decimal.
std::optional<uint64_t> number(std::string_view s, uint64_t max) {
    if (s.empty() || s.size() > 20)
        return std::nullopt;
    std::string text(s);
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // strtoull takes "-1" without an error and wraps it to a huge value, hence the explicit test
    // for the sign. The end pointer rejects trailing text such as "12x", and errno catches
    // overflow.
    if (errno != 0 || end != text.c_str() + text.size() || text[0] == '-' || v > max)
        return std::nullopt;
    return v;
}

std::optional<bool> yes_no(std::string_view s) {
    if (s == "yes" || s == "on" || s == "1")
        return true;
    if (s == "no" || s == "off" || s == "0")
        return false;
    return std::nullopt;
}

Error bad(size_t line, std::string_view what) {
    return Error::with(EINVAL, "printer config line " + std::to_string(line) + ": " + std::string(what));
}

// One bad word rejects the whole list. An empty value gives an empty set rather than a failure, so
// "accept =" clears the set; duplicates collapse.
std::optional<std::set<uint8_t>> byte_set(std::string_view value) {
    std::set<uint8_t> out;
    for (auto w : words(value)) {
        auto n = number(w, 0xFF);
        if (!n)
            return std::nullopt;
        out.insert(uint8_t(*n));
    }
    return out;
}

// One "key = value" of a section; false when the key or value is not valid.
bool apply(PortConfig& c, std::string_view section, std::string_view key, std::string_view value) {
    // Split once for the keys that take several words; the others use the untouched value. Range
    // checks come before the assignment in every branch, so a refused line leaves the
    // configuration as it was. The "return x = y, true" form stores the value and then reports
    // success.
    auto w = words(value);
    if (section == "chip") {
        auto& chip = c.chip;
        if (key == "kind") {
            auto k = lookup(kChipKinds, value);
            if (!k)
                return false;
            chip.kind = ChipKind(*k);
            // Choosing this kind also sets the implementation number to 0. A later
            // "implementation" line still overrides it, so the order of the two keys matters.
            if (chip.kind == ChipKind::EcpWrongImplementation)
                chip.implementation = 0;
            return true;
        }
        auto n = number(value, 0xFFFF);
        if (!n)
            return false;
        // The extended control register sits at base+0x402, and 0xFBFD + 0x402 = 0xFFFF, so this
        // is the highest base whose registers all fit in 16-bit port numbers.
        if (key == "base" && *n > 0 && *n <= 0xFBFD)
            return chip.base = uint16_t(*n), true;
        if (key == "fifo_depth" && *n >= 1 && *n <= 4096)
            return chip.fifo_depth = uint16_t(*n), true;
        if (key == "implementation" && *n <= 7)
            return chip.implementation = uint8_t(*n), true;
        if (key == "dma" && *n <= 7)
            return chip.dma = uint8_t(*n), true;
        if (key == "irq" && *n <= 7)
            return chip.irq = uint8_t(*n), true;
        return false;
    }
    if (section == "printer") {
        if (key == "present") {
            auto b = yes_no(value);
            if (!b)
                return false;
            // "no" discards everything set on the printer so far. "yes" keeps an existing printer
            // with its settings and creates a default one only when there is none.
            if (!*b)
                c.printer.reset();
            else if (!c.printer)
                c.printer = PrinterConfig{};
            return true;
        }
        // From here on every key needs a printer, so a line that follows "present = no" is an
        // error, not silently ignored. The other printer-related sections make the same test.
        if (!c.printer)
            return false;
        auto& p = *c.printer;
        if (key == "device_id")
            return p.device_id = std::string(value), true;
        if (key == "condition") {
            auto k = lookup(kConditions, value);
            return k ? (p.condition = Condition(*k), true) : false;
        }
        if (key == "echo") {
            auto b = yes_no(value);
            return b ? (p.echo = *b, true) : false;
        }
        if (key == "accept" || key == "link_accept") {
            auto s = byte_set(value);
            if (!s)
                return false;
            (key == "accept" ? p.accepted : p.link_accepted) = *s;
            return true;
        }
        if (key == "device_id_length") {
            auto n = number(value, 0xFFFF);
            return n ? (p.device_id_length = uint16_t(*n), true) : false;
        }
        if (key == "device_id_pause_after" || key == "device_id_pause_ms") {
            auto n = number(value, 0xFFFFFFFF);
            if (!n)
                return false;
            (key == "device_id_pause_after" ? p.device_id_pause_after : p.device_id_pause_ms) = uint32_t(*n);
            return true;
        }
        return false;
    }
    if (section == "mlc") {
        if (!c.printer)
            return false;
        auto& m = c.printer->layers.mlc;
        if (key == "socket" && (w.size() == 3 || w.size() == 4)) {
            auto s = number(w[0], 0xFF), h2p = number(w[1], 0xFFFF), p2h = number(w[2], 0xFFFF);
            // With three words the level is a dummy 0, just so the one check below covers both
            // forms; the stored status level stays unset. With four words it is set, even if it is
            // 0.
            auto level = w.size() == 4 ? number(w[3], 0xFF) : std::optional<uint64_t>(0);
            if (!s || !h2p || !p2h || !level || *h2p < 7 || *p2h < 7)
                return false;
            MlcSocketSizes sizes{uint16_t(*h2p), uint16_t(*p2h), std::nullopt};
            if (w.size() == 4)
                sizes.status_level = uint8_t(*level);
            // A repeated socket number replaces the earlier sizes.
            m.sockets[uint8_t(*s)] = sizes;
            return true;
        }
        // Handled ahead of the numeric keys because its value is a word, perhaps with a delay,
        // which the number parse below would refuse.
        if (key == "loopback") {
            auto loopback = parse_loopback(std::vector<std::string>(w.begin(), w.end()));
            if (!loopback)
                return false;
            m.loopback = *loopback;
            return true;
        }
        auto n = number(value, 0xFFFF);
        if (!n)
            return false;
        if (key == "revision" && *n <= 0xFF)
            return m.revision = uint8_t(*n), true;
        if (key == "print_buffer_packets" && *n >= 1 && *n <= 256)
            return m.print_buffer_packets = uint16_t(*n), true;
        if (key == "echo_buffer_packets" && *n >= 1 && *n <= 256)
            return m.echo_buffer_packets = uint16_t(*n), true;
        return false;
    }
    if (section == "pml") {
        if (!c.printer)
            return false;
        auto n = number(value, 3'600'000);
        if (key == "clean_ms" && n)
            return c.printer->layers.pml.clean_ms = uint32_t(*n), true;
        return false;
    }
    if (section == "engine") {
        if (!c.printer)
            return false;
        auto& e = c.printer->layers.engine;
        auto n = number(value, 0xFFFFFFFF);
        if (!n)
            return false;
        if (key == "speed" && *n <= 1'000'000)
            return e.rows_per_second = uint32_t(*n), true;
        if (key == "drying_ms" && *n <= 3'600'000)
            return e.drying_ms = uint32_t(*n), true;
        if (key == "sheets")
            return e.sheets = uint32_t(*n), true;
        return false;
    }
    if (section == "objects") {
        if (!c.printer)
            return false;
        auto oid = pml::parse_oid(key);
        auto object = pml::parse_object(value);
        if (!oid || !object)
            return false;
        // Appended in file order, and a repeated OID is kept as a further entry, not merged here.
        c.printer->layers.pml.objects.emplace_back(*oid, std::move(*object));
        return true;
    }
    if (section == "conditions") {
        if (!c.printer)
            return false;
        // The line is a printer command split at the equals sign, so "a = b c" becomes "a b c"
        // again. It is parsed here only to refuse bad commands early; what gets stored is the
        // text. "status" is refused even though it is a command word.
        std::string line = std::string(key) + " " + std::string(value);
        auto words = split_command(line);
        if (!words || words->empty() || (*words)[0] == "status" || !parse_printer_command(*words))
            return false;
        c.printer->layers.conditions.push_back(line);
        return true;
    }
    if (section == "faults") {
        if (!c.printer)
            return false;
        auto& f = c.printer->faults;
        if (key == "delay" && (w.size() == 2 || w.size() == 3)) {
            auto e = number(w[0], 255), us = number(w[1], 3'600'000'000ull);
            // The third word is optional and defaults to 0. Delay and withhold lines accumulate in
            // the event list, while a second forward_stop or refuse line replaces the first.
            auto n = w.size() == 3 ? number(w[2], 0xFFFFFFFF) : std::optional<uint64_t>(0);
            if (!e || !us || !n)
                return false;
            f.events.push_back({int(*e), FaultAction::Delay, *us, uint32_t(*n)});
            return true;
        }
        if (key == "withhold" && (w.size() == 1 || w.size() == 2)) {
            auto e = number(w[0], 255);
            auto n = w.size() == 2 ? number(w[1], 0xFFFFFFFF) : std::optional<uint64_t>(0);
            if (!e || !n)
                return false;
            f.events.push_back({int(*e), FaultAction::Withhold, 0, uint32_t(*n)});
            return true;
        }
        if (key == "forward_stop" && w.size() == 2) {
            auto n = number(w[0], ~0ull >> 1), e = number(w[1], 255);
            if (!n || !e || (*e != 36 && *e != 32))
                return false;
            f.forward_stop = ForwardStop{*n, int(*e)};
            return true;
        }
        if (key == "refuse") {
            auto s = byte_set(value);
            return s ? (f.refused = *s, true) : false;
        }
        if (key == "periph_request_without_data") {
            auto b = yes_no(value);
            return b ? (f.periph_request_without_data = *b, true) : false;
        }
        return false;
    }
    return false;
}

// At least two digits, more when needed: 4 gives "0x04" and 0x378 gives "0x378". The prefix is
// what makes the number parser read it back as hex.
std::string hex(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%02X", v);
    return b;
}

std::string byte_list(const std::set<uint8_t>& s) {
    std::string out;
    for (auto b : s) {
        if (!out.empty())
            out += ' ';
        out += hex(b);
    }
    return out;
}

} // namespace

// Two length bytes, high byte first, then the text. The length counts itself: "ABC" gives 00 05 41
// 42 43. The text is cut at 0xFFFD bytes so that adding 2 still fits 16 bits. A configured length
// replaces only the announced number; the text sent stays the same.
std::vector<uint8_t> PrinterConfig::device_id_bytes() const {
    auto text = device_id.substr(0, 0xFFFD);
    uint16_t length = device_id_length.value_or(uint16_t(text.size() + 2));
    std::vector<uint8_t> out;
    out.reserve(text.size() + 2);
    out.push_back(uint8_t(length >> 8));
    out.push_back(uint8_t(length));
    for (char ch : text)
        out.push_back(uint8_t(ch));
    return out;
}

// Only "slow" takes an argument, and it must have one: "slow 250" gives a delay of 250 ms, while
// "slow" alone and "echo 5" are both refused.
std::optional<LoopbackConfig> parse_loopback(const std::vector<std::string>& w) {
    static const std::pair<const char*, LoopbackKind> kinds[] = {
        {"echo", LoopbackKind::Echo},     {"silent", LoopbackKind::Silent}, {"altered", LoopbackKind::Altered},
        {"split", LoopbackKind::Split},   {"slow", LoopbackKind::Slow},
    };
    if (w.empty())
        return std::nullopt;
    for (const auto& [name, kind] : kinds) {
        if (w[0] != name)
            continue;
        if (kind != LoopbackKind::Slow)
            return w.size() == 1 ? std::optional(LoopbackConfig{kind, 0}) : std::nullopt;
        auto ms = w.size() == 2 ? number(w[1], 3'600'000) : std::nullopt;
        return ms ? std::optional(LoopbackConfig{kind, uint32_t(*ms)}) : std::nullopt;
    }
    return std::nullopt;
}

std::string format_loopback(const LoopbackConfig& loopback) {
    switch (loopback.kind) {
    case LoopbackKind::Echo: return "echo";
    case LoopbackKind::Silent: return "silent";
    case LoopbackKind::Altered: return "altered";
    case LoopbackKind::Split: return "split";
    case LoopbackKind::Slow: return "slow " + std::to_string(loopback.delay_ms);
    }
    // Reached only for a value outside the enumerators; the switch has no default case.
    return "echo";
}

Result<PortConfig> parse_port_config(std::string_view text) {
    if (text.size() > kMaxFile)
        return Error::with(EFBIG, "printer config larger than 64 KiB");
    PortConfig config;
    std::string section;
    size_t number_of_line = 0;
    while (!text.empty()) {
        // Counted before blank and comment lines are skipped, so error messages match the
        // numbering in an editor, starting at 1.
        ++number_of_line;
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // The last line may lack a newline; then the rest of the text is consumed, which ends the
        // loop.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.size() > kMaxLine)
            return bad(number_of_line, "line too long");
        line = trim(line);
        // A comment must start its line. A '#' or ';' further on belongs to the value.
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return bad(number_of_line, "bad section header");
            section = std::string(trim(line.substr(1, line.size() - 2)));
            if (section != "chip" && section != "printer" && section != "faults" && section != "mlc" &&
                section != "pml" && section != "engine" && section != "objects" && section != "conditions")
                return bad(number_of_line, "unknown section");
            continue;
        }
        // Split at the first equals sign, so a value such as a device ID may contain more of them.
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || section.empty())
            return bad(number_of_line, "expected key = value in a section");
        if (!apply(config, section, trim(line.substr(0, eq)), trim(line.substr(eq + 1))))
            return bad(number_of_line, "bad key or value");
    }
    return config;
}

std::string format_port_config(const PortConfig& c) {
    std::ostringstream o;
    // The kind goes before the implementation because reading the kind can reset the
    // implementation. The byte-sized fields are cast to int, since a stream would print them as
    // characters.
    o << "[chip]\nkind = " << name_of(kChipKinds, int(c.chip.kind)) << "\nbase = " << hex(c.chip.base)
      << "\nfifo_depth = " << c.chip.fifo_depth << "\nimplementation = " << int(c.chip.implementation)
      << "\ndma = " << int(c.chip.dma) << "\nirq = " << int(c.chip.irq) << "\n\n[printer]\n";
    // Nothing may follow for an absent printer: the parser refuses the printer's sections without
    // one.
    if (!c.printer) {
        o << "present = no\n";
        return o.str();
    }
    const auto& p = *c.printer;
    o << "present = yes\ndevice_id = " << p.device_id << "\n";
    // Tests whether a length was set, not its value, so an explicit 0 is written too.
    if (p.device_id_length)
        o << "device_id_length = " << *p.device_id_length << "\n";
    o << "device_id_pause_after = " << p.device_id_pause_after << "\ndevice_id_pause_ms = " << p.device_id_pause_ms
      << "\naccept = " << byte_list(p.accepted) << "\nlink_accept = " << byte_list(p.link_accepted)
      << "\ncondition = " << name_of(kConditions, int(p.condition)) << "\necho = " << (p.echo ? "on" : "off")
      << "\n\n[faults]\n";
    for (const auto& f : p.faults.events) {
        if (f.action == FaultAction::Delay)
            o << "delay = " << f.event << " " << f.delay_us << " " << f.occurrence << "\n";
        else
            o << "withhold = " << f.event << " " << f.occurrence << "\n";
    }
    if (p.faults.forward_stop)
        o << "forward_stop = " << p.faults.forward_stop->after_bytes << " " << p.faults.forward_stop->event << "\n";
    if (!p.faults.refused.empty())
        o << "refuse = " << byte_list(p.faults.refused) << "\n";
    o << "periph_request_without_data = " << (p.faults.periph_request_without_data ? "yes" : "no") << "\n";
    const auto& layers = p.layers;
    o << "\n[mlc]\nrevision = " << int(layers.mlc.revision) << "\nprint_buffer_packets = "
      << layers.mlc.print_buffer_packets << "\necho_buffer_packets = " << layers.mlc.echo_buffer_packets
      << "\nloopback = " << format_loopback(layers.mlc.loopback) << "\n";
    // The level is left off when unset, which keeps "no level" apart from level 0 when the line is
    // read again.
    for (const auto& [socket, sizes] : layers.mlc.sockets)
        o << "socket = " << int(socket) << " " << hex(sizes.host_to_printer) << " " << hex(sizes.printer_to_host)
          << (sizes.status_level ? " " + std::to_string(*sizes.status_level) : std::string()) << "\n";
    o << "\n[pml]\nclean_ms = " << layers.pml.clean_ms << "\n\n[engine]\nspeed = " << layers.engine.rows_per_second
      << "\ndrying_ms = " << layers.engine.drying_ms << "\nsheets = " << layers.engine.sheets << "\n\n[objects]\n";
    for (const auto& [oid, object] : layers.pml.objects)
        o << pml::format_oid(oid) << " = " << pml::format_object(object) << "\n";
    o << "\n[conditions]\n";
    for (const auto& line : layers.conditions) {
        // Undoes the joining done on reading: the first word becomes the key and the rest the
        // value. A one-word command gets an empty value.
        const size_t space = line.find(' ');
        o << line.substr(0, space) << " = " << (space == std::string::npos ? "" : line.substr(space + 1)) << "\n";
    }
    return o.str();
}

Result<PortConfig> load_port_config(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return Error::with(ENOENT, "cannot open " + file.string());
    // One byte more than the limit is asked for, so an oversized file shows up as 65537 bytes and
    // the parser rejects it, without reading the rest. A shorter file ends the read early, and
    // gcount tells how much arrived.
    std::string text(kMaxFile + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    return parse_port_config(text);
}

Result<void> save_port_config(const std::filesystem::path& file, const PortConfig& config) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // create_directories answers true only when it made a directory, so one that already existed
    // keeps its permissions. A failure here surfaces when the file cannot be opened.
    if (fs::create_directories(file.parent_path(), ec))
        fs::permissions(file.parent_path(), fs::perms::owner_all, ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        return Error::with(EIO, "cannot write " + file.string());
    // The machine's files are its user's alone.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
    // Written after the permissions are narrowed, so the contents do not go in under the wider
    // mode the file may have been created with.
    out << format_port_config(config);
    // Pushes buffered data out now, so that a failed write shows in the stream's state below; the
    // destructor could not report it.
    out.flush();
    return out ? Result<void>{} : Error::with(EIO, "cannot write " + file.string());
}

std::filesystem::path printer_dir() { return machine::root() / "printer"; }

// Indexes start at 0 and names at 1: index 0 is lpt1.ini.
std::filesystem::path port_config_path(int index) {
    return printer_dir() / ("lpt" + std::to_string(index + 1) + ".ini");
}

// The first port uses the pages directory itself and the others a subdirectory of it: index 1
// gives pages/lpt2.
std::filesystem::path pages_path(int index) {
    const auto pages = printer_dir() / "pages";
    return index == 0 ? pages : pages / ("lpt" + std::to_string(index + 1));
}

} // namespace qvr::sim
