// The link-mode run (qvrdemo link): it opens LPT1 through the port link
// library (whose attach opens the driver through the kernel host, starting it
// when absent), shows the printer's device ID and what the link offers, sends
// a block in each output mode and reads the printer's echo back in each input
// mode, then shows what the printer's journal says it received and how fast
// each mode went.
//
// Its exit codes: 0 the run went through (a mode the driver refuses is shown,
// not an error); 1 no printer or the port could not be opened; 2 a transfer
// failed or what came back or arrived differs from what was sent.

#include "tools/demo/LinkRun.h"

#include "port_driver/P1284Types.h"
#include "qvrport.h"
#include "sim/Journal.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace pd = qvr::port_driver;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int32_t kBlockBytes = 64 * 1024;
constexpr int32_t kReadChunk = 4096;
// A mode whose transfer makes no progress for this long has failed.
constexpr auto kStallLimit = std::chrono::seconds(10);
constexpr auto kJournalWait = std::chrono::seconds(5);
// The host republishes the journal within 20 ms of a change.
constexpr auto kJournalSettle = std::chrono::milliseconds(100);

enum class Direction { Output, Input };

struct ModeInfo {
    uint16_t mode;
    const char* name;
};
constexpr ModeInfo kOutputModes[] = {
    {pd::P1284_MODE_COMPATIBILITY, "compatibility"},
    {pd::P1284_MODE_TAMBER, "Tamber (software ECP)"},
    {pd::P1284_MODE_ECP, "ECP (hardware)"},
    {pd::P1284_MODE_ECP_SW_REVERSE, "ECP, programmed reverse"},
    {pd::P1284_MODE_ECP_XLINK, "ECP via extensibility link"},
};
constexpr ModeInfo kInputModes[] = {
    {pd::P1284_MODE_NIBBLE, "nibble"},
    {pd::P1284_MODE_TAMBER, "Tamber (software ECP)"},
    {pd::P1284_MODE_ECP, "ECP (hardware)"},
    {pd::P1284_MODE_ECP_SW_REVERSE, "ECP, programmed reverse"},
    {pd::P1284_MODE_ECP_XLINK, "ECP via extensibility link"},
};

bool is_ecp(uint16_t mode) { return mode != pd::P1284_MODE_COMPATIBILITY && mode != pd::P1284_MODE_NIBBLE; }

std::string describe_error(int32_t code) {
    static const std::map<int32_t, const char*> names = {
        {pd::kP1284Timeout, "time-out"},          {pd::kP1284IoError, "I/O error"},
        {pd::kP1284NotSelected, "offline"},       {pd::kP1284OutOfPaper, "out of paper"},
        {pd::kP1284BadArgument, "bad mode or argument"}, {pd::kP1284Refused, "refused by the printer"},
        {pd::kP1284HandshakeTimeout, "handshake time-out"}, {pd::kP1284NotImplemented, "not implemented"},
        {pd::kP1284WrongDirection, "wrong direction"},
    };
    char text[64];
    std::snprintf(text, sizeof text, code < 0 ? "error %d" : "error 0x%X", code);
    const auto it = names.find(code);
    return it == names.end() ? text : std::string(text) + " (" + it->second + ")";
}

std::string rate(int64_t bytes, Clock::duration took) {
    const double seconds = std::chrono::duration<double>(took).count();
    char text[64];
    if (seconds <= 0)
        return "-";
    const double per_second = double(bytes) / seconds;
    if (per_second >= 1e6)
        std::snprintf(text, sizeof text, "%7.2f MB/s", per_second / 1e6);
    else
        std::snprintf(text, sizeof text, "%7.1f kB/s", per_second / 1e3);
    return text;
}

int fail(const std::string& message, int code) {
    std::fprintf(stderr, "qvrdemo: %s\n", message.c_str());
    return code;
}

// One block of 32-byte text lines naming the mode and the offset, so that
// whatever arrives is recognisable in the printer's output.
std::vector<uint8_t> make_block(uint16_t mode) {
    std::vector<uint8_t> block(kBlockBytes);
    for (int32_t offset = 0; offset < kBlockBytes; offset += 32) {
        char line[64];
        std::snprintf(line, sizeof line, "qvrdemo mode %2u offset %08d\n", unsigned(mode), int(offset));
        std::copy(line, line + 32, block.begin() + offset);
    }
    return block;
}

bool show_device_id() {
    std::vector<uint8_t> id(1024);
    int32_t length = 0;
    if (!VCOMM_GetDeviceId("LPT1", id.data(), int32_t(id.size()), &length) || length < 2) {
        std::fprintf(stderr, "qvrdemo: no printer answers on LPT1: device ID %s\n",
                     describe_error(VCOMM_GetLastError(1)).c_str());
        return false;
    }
    const int field = (id[0] << 8) | id[1];
    // The text comes from the printer: shown only as printable characters.
    std::string text(id.begin() + 2, id.begin() + std::min<size_t>(size_t(length), id.size()));
    for (char& c : text)
        if (!std::isprint(static_cast<unsigned char>(c)))
            c = '.';
    std::printf("Device ID   length field %d, %d bytes read\n            %s\n", field, int(length), text.c_str());
    return true;
}

void show_capabilities(LinkHandle port) {
    uint16_t caps = 0;
    uint32_t defaults[2] = {}, current[2] = {};
    const bool have_caps = VCOMM_EscapeCommFunction(port, ESC1284_DEVICE_CAPS, nullptr, &caps);
    const bool have_defaults = VCOMM_EscapeCommFunction(port, ESC1284_DEFAULT_MODES, nullptr, defaults);
    const bool have_current = VCOMM_EscapeCommFunction(port, ESC1284_CURRENT_MODES, nullptr, current);
    std::string names;
    for (auto [bit, name] : {std::pair{pd::P1284_DEVICE_NIBBLE, "nibble"}, {pd::P1284_DEVICE_ECP, "ECP"},
                             {pd::P1284_DEVICE_ECP_XLINK, "ECP via extensibility link"}})
        if (caps & bit)
            names += (names.empty() ? "" : ", ") + std::string(name);
    if (have_caps)
        std::printf("Device caps 0x%04X (%s)\n", caps, names.empty() ? "none" : names.c_str());
    else
        std::printf("Device caps unknown: %s\n", describe_error(VCOMM_GetLastError(port)).c_str());
    std::printf("Modes      ");
    if (have_defaults)
        std::printf(" default input %u, output %u;", defaults[0], defaults[1]);
    if (have_current)
        std::printf(" selected input %u, output %u", current[0], current[1]);
    std::printf("\n");
}

// Selects `mode` for one direction; ECP output also gets a channel address
// equal to its mode number, so the journal counts each mode's bytes apart.
bool select_mode(LinkHandle port, Direction direction, uint16_t mode) {
    const uint32_t code = direction == Direction::Output ? ESC1284_SET_OMODE : ESC1284_SET_IMODE;
    if (!VCOMM_EscapeCommFunction(port, code, &mode, nullptr))
        return false;
    uint8_t channel = uint8_t(mode);
    return direction == Direction::Input || !is_ecp(mode) ||
           VCOMM_EscapeCommFunction(port, ESC1284_ECP_ADDR, &channel, nullptr);
}

struct Outcome {
    int32_t moved = 0;
    Clock::duration took{};
    int32_t error = 0;
};

// Writes the whole block, resuming short writes and retrying time-outs
// until the printer makes no progress for kStallLimit.
Outcome write_block(LinkHandle port, const std::vector<uint8_t>& block) {
    Outcome out;
    const auto start = Clock::now();
    auto progress = start;
    while (out.moved < int32_t(block.size())) {
        int32_t written = 0;
        const bool ok = VCOMM_WriteComm(port, block.data() + out.moved, int32_t(block.size()) - out.moved, &written);
        out.moved += written;
        if (written > 0)
            progress = Clock::now();
        if (!ok && (VCOMM_GetLastError(port) != pd::kP1284Timeout || Clock::now() - progress > kStallLimit)) {
            out.error = VCOMM_GetLastError(port);
            break;
        }
    }
    out.took = Clock::now() - start;
    return out;
}

// Reads up to `wanted` bytes until they are all in or nothing came for
// kStallLimit.
Outcome read_block(LinkHandle port, std::vector<uint8_t>& into, int32_t wanted) {
    Outcome out;
    const auto start = Clock::now();
    auto progress = start;
    uint8_t chunk[kReadChunk];
    while (out.moved < wanted && Clock::now() - progress <= kStallLimit) {
        int32_t got = 0;
        if (!VCOMM_ReadComm(port, chunk, std::min(kReadChunk, wanted - out.moved), &got)) {
            out.error = VCOMM_GetLastError(port);
            break;
        }
        into.insert(into.end(), chunk, chunk + got);
        out.moved += got;
        if (got > 0)
            progress = Clock::now();
    }
    out.took = Clock::now() - start;
    return out;
}

void show_mode_line(const ModeInfo& m, const char* what, const Outcome& out) {
    std::printf("  mode %2u  %-27s %s %6d bytes in %7.3f s  %s%s%s\n", unsigned(m.mode), m.name, what, int(out.moved),
                std::chrono::duration<double>(out.took).count(), rate(out.moved, out.took).c_str(),
                out.error ? "  stopped: " : "", out.error ? describe_error(out.error).c_str() : "");
}

// Sends one block in each output mode; returns the bytes the printer took,
// in order (its echo), and false when a selected mode failed to transfer.
bool send_in_each_mode(LinkHandle port, std::vector<uint8_t>& sent) {
    bool ok = true;
    std::printf("Output      one block of %d bytes per mode (32-byte lines \"qvrdemo mode M offset N\")\n",
                int(kBlockBytes));
    for (const ModeInfo& m : kOutputModes) {
        if (!select_mode(port, Direction::Output, m.mode)) {
            std::printf("  mode %2u  %-27s refused: %s\n", unsigned(m.mode), m.name,
                        describe_error(VCOMM_GetLastError(port)).c_str());
            continue;
        }
        const auto block = make_block(m.mode);
        const Outcome out = write_block(port, block);
        sent.insert(sent.end(), block.begin(), block.begin() + out.moved);
        show_mode_line(m, "sent", out);
        ok = ok && out.error == 0;
    }
    return ok;
}

// Reads the echo back, one share per input mode, and checks it against what
// was sent.
bool read_in_each_mode(LinkHandle port, const std::vector<uint8_t>& sent) {
    bool ok = true;
    std::vector<uint8_t> back;
    const int32_t share = int32_t(std::min<size_t>(kBlockBytes, sent.size() / std::size(kInputModes)));
    std::printf("Input       the printer's echo, %d bytes per mode\n", int(share));
    for (const ModeInfo& m : kInputModes) {
        if (!select_mode(port, Direction::Input, m.mode)) {
            std::printf("  mode %2u  %-27s refused: %s\n", unsigned(m.mode), m.name,
                        describe_error(VCOMM_GetLastError(port)).c_str());
            continue;
        }
        const Outcome out = read_block(port, back, share);
        show_mode_line(m, "read", out);
        ok = ok && out.error == 0 && out.moved == share;
    }
    const auto differ = std::mismatch(back.begin(), back.end(), sent.begin(), sent.end()).first;
    if (differ == back.end())
        std::printf("  echo      %zu bytes read back, the same as were sent\n", back.size());
    else
        std::printf("  echo      %zu bytes read back, DIFFERENT from what was sent from byte %td on\n", back.size(),
                    differ - back.begin());
    return ok && differ == back.end();
}

// The journal lines' kind ("LPT1: negotiation at event 6 value 0x10
// accepted" gives "negotiation") and value.
struct JournalLine {
    std::string kind;
    std::string label; // the value, or for a termination the mode it left
    bool refused = false;
};

JournalLine parse_journal_line(const std::string& line) {
    JournalLine out;
    size_t begin = line.find(": ");
    begin = begin == std::string::npos ? 0 : begin + 2;
    size_t end = std::min(line.find(" at event", begin), line.find(" value", begin));
    out.kind = line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (const size_t v = line.find(" value "); v != std::string::npos)
        out.label = line.substr(v + 7, line.find(' ', v + 7) - (v + 7));
    const size_t detail = line.find(" (");
    if (out.kind == "termination begun" && detail != std::string::npos)
        out.label = line.substr(detail + 2, line.find(')', detail) - (detail + 2));
    out.refused = line.find(" refused") != std::string::npos;
    return out;
}

uint64_t total_received(const qvr::sim::Journal& journal) {
    uint64_t total = 0;
    for (const auto& [channel, bytes] : journal.received)
        total += bytes;
    return total;
}

// The journal once the host has published everything up to now: no change
// for a few of its publishing periods, and, when `sent` is given, every byte
// sent and the termination that ended the link (an earlier termination may
// look the same, hence the settling).
qvr::sim::Journal settled_journal(std::optional<uint64_t> sent) {
    const auto deadline = Clock::now() + kJournalWait;
    auto journal = qvr::sim::read_journal();
    auto unchanged_since = Clock::now();
    for (;;) {
        const bool closed = !journal.events.empty() &&
                            journal.events.back().find("termination done") != std::string::npos;
        const bool complete = !sent || (closed && total_received(journal) >= *sent);
        if ((complete && Clock::now() - unchanged_since >= kJournalSettle) || Clock::now() > deadline)
            return journal;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto now = qvr::sim::read_journal();
        if (now.events != journal.events || now.received != journal.received) {
            journal = std::move(now);
            unchanged_since = Clock::now();
        }
    }
}

// What this run added to the journal. A host that outlived an earlier run
// (its printer keeps one log for the host's life) still holds that run's
// events and bytes; a host started since then wrote a journal of its own.
qvr::sim::Journal added_since(const qvr::sim::Journal& before, qvr::sim::Journal after) {
    const bool same_host = before.events.size() <= after.events.size() &&
                           std::equal(before.events.begin(), before.events.end(), after.events.begin());
    if (!same_host)
        return after;
    after.events.erase(after.events.begin(), after.events.begin() + std::ptrdiff_t(before.events.size()));
    for (auto& [channel, bytes] : after.received)
        bytes -= std::min(bytes, before.received_on(channel));
    std::erase_if(after.received, [](const auto& entry) { return entry.second == 0; });
    return after;
}

bool show_journal(const qvr::sim::Journal& before, uint64_t sent) {
    const auto journal = added_since(before, settled_journal(sent));
    std::printf("Printer's journal (%s)\n  received  ", qvr::sim::journal_path().c_str());
    for (const auto& [channel, bytes] : journal.received) {
        if (channel < 0)
            std::printf("compatibility %llu  ", (unsigned long long)bytes);
        else
            std::printf("channel %d: %llu  ", channel, (unsigned long long)bytes);
    }
    std::printf("(%llu bytes in all, %llu sent)\n", (unsigned long long)total_received(journal),
                (unsigned long long)sent);

    // Per kind: how often, and per value how often (refused apart).
    std::map<std::string, std::map<std::pair<bool, std::string>, int>> kinds;
    std::map<std::string, int> counts;
    for (const auto& line : journal.events) {
        const JournalLine e = parse_journal_line(line);
        counts[e.kind]++;
        kinds[e.kind][{e.refused, e.label}]++;
    }
    const std::set<std::string> with_values = {"negotiation", "link request", "channel address", "termination begun"};
    for (const auto& [kind, count] : counts) {
        std::printf("  %-16s %3d", kind.c_str(), count);
        if (with_values.count(kind)) {
            const char* sep = ":";
            for (const auto& [key, n] : kinds[kind]) {
                std::printf("%s %s%s x%d", sep, key.second.c_str(), key.first ? " refused" : "", n);
                sep = ",";
            }
        }
        std::printf("\n");
    }
    return total_received(journal) == sent;
}

} // namespace

int qvr::demo::run_link_modes() {
    const auto journal_before = settled_journal(std::nullopt);

    if (!show_device_id())
        return 1;
    const LinkHandle port = VCOMM_OpenComm("LPT1", -1);
    if (port <= 0)
        return fail("cannot open LPT1: " + describe_error(port), 1);
    show_capabilities(port);

    std::vector<uint8_t> sent;
    bool ok = send_in_each_mode(port, sent);
    ok = read_in_each_mode(port, sent) && ok;
    if (!VCOMM_CloseComm(port)) {
        fail("closing LPT1: " + describe_error(VCOMM_GetLastError(port)), 2);
        ok = false;
    }
    ok = show_journal(journal_before, sent.size()) && ok;
    if (sent.empty())
        return fail("the printer took nothing in any mode", 2);
    std::printf("Result      %s\n", ok ? "ok" : "FAILED (see above)");
    return ok ? 0 : 2;
}
