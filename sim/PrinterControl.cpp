/*
 * Turns typed command lines into actions on a simulated printer. A line goes through split_command
 * for its words, then through parse_printer_command, which checks them and returns a callable; the
 * stack changes only when that callable runs. The condition tables serve the parser, the status
 * report and, for the bit conditions, the resolve handler, so a name means the same in all three.
 * Conditions live as values in the PML object store, while the sink is told separately about paper
 * and about stopping. The flag p.stopped remembers what the sink was last told, and both a
 * finished command and a resolve bring it up to date.
 */
#include "sim/PrinterControl.h"

#include "sim/Printer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace qvr::sim {

namespace {

using namespace pml;

Error bad(std::string what) { return Error::with(EINVAL, std::move(what)); }

// A condition a printer reports in one bit of an object.
struct BitCondition {
    const char* name;
    const Oid* object;
    // Bit position within the object's integer, counted from 0: bit 14 is tested as value >> 14 &
    // 1.
    unsigned bit;
    const char* on;  // the word for set ("on", "open")
    const char* off;
    // Read by resolve() alone, and without effect in a row where by_person is true.
    Resolve cleared_by;
    bool by_person; // cleared only by a person (no resolve)
};

// Rows are matched by exact name, and the on and off words of a row are the words its command
// accepts, so door takes open or closed where the others take on or off. Two objects share the
// table, so a bit number is unique only together with its object.
const std::vector<BitCondition>& bit_conditions() {
    static const std::vector<BitCondition> table = {
        {"door", &oid::kConditionBits, 0, "open", "closed", Resolve::Continue, true},
        {"paper-jam", &oid::kConditionBits, 1, "on", "off", Resolve::Restart, false},
        {"no-paper-manual", &oid::kConditionBits, 5, "on", "off", Resolve::Continue, false},
        {"in-tray-not-in", &oid::kConditionBits, 9, "on", "off", Resolve::Restart, false},
        {"manual-feed-jam", &oid::kConditionBits, 11, "on", "off", Resolve::Continue, true},
        {"exit-jam", &oid::kConditionBits, 12, "on", "off", Resolve::Continue, false},
        {"wrong-paper-size", &oid::kConditionBits, 13, "on", "off", Resolve::Continue, false},
        {"paper-out", &oid::kConditionBits, 14, "on", "off", Resolve::Continue, false},
        {"misfeed", &oid::kConditionBits, 17, "on", "off", Resolve::Continue, false},
        {"out-tray-not-out", &oid::kConditionBits, 22, "on", "off", Resolve::Continue, false},
        {"paper-skewed", &oid::kConditionBits, 25, "on", "off", Resolve::Continue, false},
        {"carriage-stalled", &oid::kMechanismBits, 1, "on", "off", Resolve::Restart, false},
        {"too-hot", &oid::kMechanismBits, 8, "on", "off", Resolve::Continue, true},
    };
    return table;
}

struct CartridgeCondition {
    const char* name;
    const Oid* object;
};

// These objects hold a two-bit set of cartridges rather than a single flag. The row for
// cartridges-changed is stored inverted, which both the status report and the command recognise by
// comparing the object's address, not its name.
const std::vector<CartridgeCondition>& cartridge_conditions() {
    static const std::vector<CartridgeCondition> table = {
        {"cartridge-missing", &oid::kCartridgesMissing},
        {"cartridge-incorrect", &oid::kCartridgesIncorrect},
        {"cartridge-misinstalled", &oid::kCartridgesMisinstalled},
        {"cartridge-failed", &oid::kCartridgesFailed},
        {"cartridges-changed", &oid::kCartridgesChanged},
    };
    return table;
}

// The index is the stored value read as a set: orange is 1, purple is 2, and both is 1 | 2 = 3.
// Reordering the words would change what is written to the objects.
const char* const kCartridges[] = {"none", "orange", "purple", "both"};
const char* const kOtherModel = "MDL:Lumora Office";
const char* const kOtherProduct = "K5100A";

// Accepts a number only when the whole word is consumed and the value lies in lo to hi, both
// included. Base 0 lets the prefix choose the base, so 0x10 is 16 and 010 is 8. Trailing text such
// as 12ms gives no value.
std::optional<int64_t> number(const std::string& s, int64_t lo, int64_t hi) {
    if (s.empty() || s.size() > 20)
        return std::nullopt;
    char* end = nullptr;
    // strtoll reports overflow only through errno and does not reset it on success, so a stale
    // value from an earlier call would reject a good number.
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (errno != 0 || end != s.c_str() + s.size() || v < lo || v > hi)
        return std::nullopt;
    return v;
}

// Matches exactly and in lower case; a different word gives no value, which callers must keep
// apart from a valid false.
std::optional<bool> on_off(const std::string& s, const char* on = "on", const char* off = "off") {
    if (s == on)
        return true;
    if (s == off)
        return false;
    return std::nullopt;
}

// Rejoins the words with single blanks, so the note shows the command as parsed, not its original
// spacing. The condition commands call this before they change anything, which puts the command
// ahead of its effects.
void log_condition(PrinterStack& p, const std::vector<std::string>& words) {
    std::string line;
    for (const auto& w : words)
        line += (line.empty() ? "" : " ") + w;
    // The stack's components share the bus's log; the management side notes it.
    p.pml.note_condition(line);
}

// Builds the report from the live state of the sink, the store and the line, not from a record of
// past commands. A condition set through the object command or cleared by a resolve is therefore
// reported correctly too.
std::string status(PrinterStack& p) {
    std::string s;
    const PrintStreamStatus st = p.mlc.sink().status();
    s += "pages printed: " + std::to_string(st.pages_printed) + ", job " + std::to_string(st.job) +
         (st.busy ? ", busy" : "") + (st.drying ? ", drying" : "") + (st.paper_out ? ", paper out" : "") +
         ", last job " + (st.last_job.empty() ? "none" : st.last_job) + "\n";
    std::string conditions;
    for (const auto& c : bit_conditions()) {
        // An object absent from the store yields no value, and its conditions then count as not
        // set. The shift binds tighter than the &, so the test isolates one bit. Only a row whose
        // word is not "on" prints it, giving "door open" but plain "paper-jam".
        auto v = p.pml.store().integer(*c.object);
        if (v && (*v >> c.bit & 1))
            conditions += std::string(" ") + c.name + (std::string(c.on) == "on" ? "" : std::string(" ") + c.on);
    }
    for (const auto& c : cartridge_conditions()) {
        auto v = p.pml.store().integer(*c.object).value_or(0);
        // Undoes the inversion the command applied: a stored 1 becomes 1 ^ 3 = 2, purple, and a
        // stored 3 becomes 0, nothing changed. This must come before the range check below, which
        // keeps v inside kCartridges even if the object command stored some larger number.
        if (c.object == &oid::kCartridgesChanged)
            v ^= 3;
        if (v > 0 && v <= 3)
            conditions += std::string(" ") + c.name + " " + kCartridges[v];
    }
    if (p.pml.store().integer(oid::kErrorBits).value_or(0) & 0x80)
        conditions += " internal-error " + std::to_string(p.pml.store().integer(oid::kErrorCode).value_or(0));
    if (p.pml.store().integer(oid::kBusyBits).value_or(0))
        conditions += " busy";
    if (p.pml.store().integer(oid::kDryingBits).value_or(0) & 1)
        conditions += " drying";
    if (p.line && p.line->config().condition == Condition::Offline)
        conditions += " offline";
    if (p.mlc.silent())
        conditions += " not-responding";
    // Compares the text of the IDs, so an ID set with the device-id command is listed here as
    // well, not just one set by other-printer.
    if (p.line && p.line->config().device_id != p.device_id)
        conditions += " other-printer";
    s += "conditions:" + (conditions.empty() ? std::string(" none") : conditions) + "\n";
    s += p.mlc.describe();
    s += "traps sent " + std::to_string(p.pml.traps_sent()) + ", not acknowledged " +
         std::to_string(p.pml.unacknowledged_traps()) + "\n";
    for (const auto& [oid, object] : p.pml.store().objects())
        s += "object " + format_oid(oid) + " " + object_name(oid) + " = " + format_object(object) +
             (object.trap_enabled ? " (trap)" : "") + "\n";
    return s;
}

std::optional<ReplyFaultKind> reply_fault(const std::string& s) {
    static const std::pair<const char*, ReplyFaultKind> kinds[] = {
        {"late", ReplyFaultKind::Late},
        {"never", ReplyFaultKind::Never},
        {"wrong-length", ReplyFaultKind::WrongLength},
        {"wrong-command", ReplyFaultKind::WrongCommand},
        {"garbled-header", ReplyFaultKind::GarbledHeader},
        {"cut-short", ReplyFaultKind::CutShort},
    };
    for (const auto& [name, kind] : kinds)
        if (s == name)
            return kind;
    return std::nullopt;
}

// A fault's last word, which occurrence it bites (1 the first); none: every time.
Result<uint32_t> occurrence(const std::vector<std::string>& w, size_t at, const char* what) {
    // Having no word left is valid and gives 0, the value for every time; a typed 0 is refused
    // because the range starts at 1. The word must also be the last one, so leftover words after a
    // fault are an error here rather than being ignored.
    if (at == w.size())
        return 0u;
    auto n = number(w[at], 1, 0xFFFFFFFF);
    if (!n || at + 1 != w.size())
        return bad(std::string(what) + ": the occurrence must be one number from 1");
    return uint32_t(*n);
}

// One of the printer's own MLC events, sent when the command runs.
PrinterCommand mlc_event(std::function<void(MlcPrinter&)> send) {
    // Keeps the send function inside the returned command, so nothing is sent while parsing. The
    // numbers it uses were captured by value and already range-checked, which is what makes the
    // narrowing casts in the callers lossless.
    return [send = std::move(send)](PrinterStack& p) {
        send(p.mlc);
        return std::string("sent\n");
    };
}

// Each form is recognised by its keyword together with its word count, so a known keyword with the
// wrong number of words usually ends at the general error at the bottom.
Result<PrinterCommand> parse_mlc(const std::vector<std::string>& w) {
    if (w.size() < 2)
        return bad("mlc: expected credit, debit, credit-request, error, reset, fault or loopback");
    const std::string& what = w[1];
    if ((what == "credit" || what == "debit") && w.size() == 4) {
        auto socket = number(w[2], 0, 255), n = number(w[3], 0, 0xFFFF);
        if (!socket || !n)
            return bad("mlc " + what + ": expected <socket 0-255> <count 0-65535>");
        const bool credit = what == "credit";
        return mlc_event([=](MlcPrinter& m) {
            credit ? m.send_credit(uint8_t(*socket), uint16_t(*n)) : m.send_debit(uint8_t(*socket), uint16_t(*n));
        });
    }
    if (what == "credit-request" && w.size() == 3) {
        auto socket = number(w[2], 0, 255);
        if (!socket)
            return bad("mlc credit-request: expected <socket 0-255>");
        return mlc_event([=](MlcPrinter& m) { m.send_credit_request(uint8_t(*socket)); });
    }
    if (what == "error" && w.size() == 3) {
        auto code = number(w[2], 0, 255);
        if (!code)
            return bad("mlc error: expected <code 0-255>");
        return mlc_event([=](MlcPrinter& m) { m.send_error(uint8_t(*code)); });
    }
    if (what == "reset" && w.size() == 2)
        return PrinterCommand([](PrinterStack& p) {
            p.mlc.reset_side();
            return std::string("reset\n");
        });
    if (what == "fault" && w.size() == 3 && w[2] == "clear")
        return PrinterCommand([](PrinterStack& p) {
            p.mlc.clear_faults();
            return std::string("faults cleared\n");
        });
    if (what == "fault" && w.size() >= 4) {
        auto command = number(w[2], 0, 0x08);
        auto kind = reply_fault(w[3]);
        if (!command || *command == 0x05 || *command == 0x06 || !kind)
            return bad("mlc fault: expected <command 0x00-0x08> late|never|wrong-length|wrong-command|"
                       "garbled-header|cut-short");
        // Delay and occurrence start at 0 and are filled in as words are consumed, with at
        // pointing to the next unread word. For "mlc fault 0x02 late 500 3" the 500 at index 4
        // becomes the delay, at moves to 5, and the 3 becomes the occurrence.
        MlcReplyFault f{uint8_t(*command), *kind, 0, 0};
        size_t at = 4;
        if (*kind == ReplyFaultKind::Late) {
            auto ms = at < w.size() ? number(w[at], 0, 3'600'000) : std::nullopt;
            if (!ms)
                return bad("mlc fault late: expected <milliseconds>");
            f.delay_ms = uint32_t(*ms);
            ++at;
        }
        auto n = occurrence(w, at, "mlc fault");
        if (!n)
            return n.error();
        f.occurrence = *n;
        return PrinterCommand([=](PrinterStack& p) {
            p.mlc.add_fault(f);
            return std::string("fault set\n");
        });
    }
    if (what == "loopback") {
        // Starting at index 2 is valid even for a bare "mlc loopback", since at least two words
        // are guaranteed above; the range is then empty and parse_loopback decides.
        auto loopback = parse_loopback(std::vector<std::string>(w.begin() + 2, w.end()));
        if (!loopback)
            return bad("mlc loopback: expected echo, silent, altered, split or slow <milliseconds>");
        return PrinterCommand([l = *loopback](PrinterStack& p) {
            p.mlc.set_loopback(l);
            return "loopback " + format_loopback(l) + "\n";
        });
    }
    return bad("mlc: bad command");
}

Result<PrinterCommand> parse_pml(const std::vector<std::string>& w) {
    if (w.size() == 3 && w[1] == "fault" && w[2] == "clear")
        return PrinterCommand([](PrinterStack& p) {
            p.pml.clear_faults();
            return std::string("faults cleared\n");
        });
    if (w.size() < 3 || w[1] != "fault")
        return bad("pml: expected fault no-reply|late|other-oid|trap-burst|truncated-trap, or fault clear");
    PmlFault f;
    size_t at = 3;
    const std::string& kind = w[2];
    if (kind == "no-reply" || kind == "other-oid" || kind == "late") {
        f.kind = kind == "no-reply" ? PmlFaultKind::NoReply : kind == "late" ? PmlFaultKind::Late : PmlFaultKind::OtherOid;
        if (f.kind == PmlFaultKind::Late) {
            auto ms = at < w.size() ? number(w[at], 0, 3'600'000) : std::nullopt;
            if (!ms)
                return bad("pml fault late: expected <milliseconds>");
            f.delay_ms = uint32_t(*ms);
            ++at;
        }
        // The first optional word is always read as the request, so an occurrence can be given
        // only after one. "pml fault late 200 0x04 2" sets delay 200, request 4 and occurrence 2,
        // whereas "pml fault no-reply 2" is refused because 2 is not an accepted request.
        if (at < w.size()) {
            auto r = number(w[at], 0, 6);
            if (!r || *r == 1 || *r == 2 || *r == 3)
                return bad("pml fault: the request must be 0x00, 0x04, 0x05 or 0x06");
            f.request = int(*r);
            ++at;
        }
    } else if (kind == "trap-burst") {
        auto n = at < w.size() ? number(w[at], 1, 1000) : std::nullopt;
        if (!n)
            return bad("pml fault trap-burst: expected <copies 1-1000>");
        f.kind = PmlFaultKind::TrapBurst;
        f.count = uint32_t(*n);
        ++at;
    } else if (kind == "truncated-trap") {
        f.kind = PmlFaultKind::TruncatedTrap;
    } else {
        return bad("pml fault: unknown kind " + kind);
    }
    auto n = occurrence(w, at, "pml fault");
    if (!n)
        return n.error();
    f.occurrence = *n;
    return PrinterCommand([=](PrinterStack& p) {
        p.pml.add_fault(f);
        return std::string("fault set\n");
    });
}

// Whether a condition holds the printer (paper out is the sink's own: it holds a page for paper).
bool stopping(const PrinterStack& p) {
    const auto& s = p.pml.store();
    // Masks paper-out's bit in the condition object, 1 << 14 = 16384. With paper out alone the
    // masked value is 0 and does not stop the printer; with the door open as well, 16385 leaves 1
    // and does. Busy, drying and changed cartridges are not among the stopping conditions.
    const int64_t paper_out = int64_t(1) << 14;
    return (s.integer(oid::kConditionBits).value_or(0) & ~paper_out) != 0 || s.integer(oid::kMechanismBits).value_or(0) ||
           (s.integer(oid::kErrorBits).value_or(0) & 0x80) || s.integer(oid::kCartridgesMissing).value_or(0) ||
           s.integer(oid::kCartridgesIncorrect).value_or(0) || s.integer(oid::kCartridgesMisinstalled).value_or(0) ||
           s.integer(oid::kCartridgesFailed).value_or(0);
}

// Tells the sink when conditions begin or cease to hold the printer.
void sync_stopped(PrinterStack& p) {
    // Acts on the change only, so two conditions in a row give one stop(), and resume() comes when
    // the last of them is gone. Clearing a jam while the door is still open leaves the sink
    // stopped.
    const bool now = stopping(p);
    if (now == p.stopped)
        return;
    p.stopped = now;
    now ? p.mlc.sink().stop() : p.mlc.sink().resume();
}

// Conditions that a continue or restart clears, as the printer's buttons would.
void resolve(PrinterStack& p, Resolve how) {
    // Each resolve clears only the rows marked with that same kind: a restart leaves a misfeed in
    // place and a continue leaves a paper jam. Rows for a person, such as door, survive both and
    // need their own command.
    for (const auto& c : bit_conditions()) {
        if (c.by_person || c.cleared_by != how)
            continue;
        p.pml.set_bit(*c.object, c.bit, false);
        // Paper-out is kept in two places, the object's bit and the sink, and both must be cleared
        // or the sink would go on holding its page. The std::string makes this a comparison of
        // text; two const char pointers would compare addresses.
        if (c.name == std::string("paper-out"))
            p.mlc.sink().set_paper_out(false);
    }
    if (how == Resolve::Continue)
        p.mlc.sink().end_drying();
    if (how == Resolve::Restart) {
        p.pml.set_bit(oid::kErrorBits, 7, false);
        p.pml.set_integer(oid::kErrorCode, 0);
    }
    // What still holds the printer stops it again.
    p.stopped = false;
    // sync_stopped() would not do here: if the printer was already marked as stopped and still is,
    // it sees no change and returns without calling stop(). Clearing the flag first and testing
    // afresh makes the call happen again.
    if (stopping(p)) {
        p.stopped = true;
        p.mlc.sink().stop();
    }
}

} // namespace

// Lists the table rows first and then the conditions that have their own branches in the parser.
// Those last names are written out by hand, so a new branch there needs its name added here, while
// a new table row appears by itself.
std::vector<std::string> condition_names() {
    std::vector<std::string> names;
    for (const auto& c : bit_conditions())
        names.push_back(c.name);
    for (const auto& c : cartridge_conditions())
        names.push_back(c.name);
    for (const char* n : {"internal-error", "busy", "drying", "offline", "not-responding", "other-printer"})
        names.push_back(n);
    return names;
}

// Splits at runs of blanks and tabs, without quoting or escapes. An empty or blank line gives an
// empty list, not an error; parse_printer_command refuses that later. The limits are 16 words of
// at most 256 characters each.
Result<std::vector<std::string>> split_command(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t')
            ++j;
        if (j > i) {
            if (j - i > 256 || words.size() == 16)
                return bad("command too long");
            // The cast matters where char is signed: a byte such as 0xE9 would be negative and
            // could not be compared as its unsigned value. Only 0x20 to 0x7E pass, so words can be
            // echoed in replies and log notes without control characters.
            for (size_t k = i; k < j; ++k)
                if (uint8_t(line[k]) < 0x20 || uint8_t(line[k]) > 0x7E)
                    return bad("command holds a character that is not printable");
            words.emplace_back(line.substr(i, j - i));
        }
        i = j;
    }
    return words;
}

static Result<PrinterCommand> parse_condition_command(const std::vector<std::string>& w);

// Wraps the parsed command so that the stop state is checked after it, whichever command it was.
// This is how an object command that writes condition bits directly also stops or resumes the
// sink, without each branch having to remember it.
Result<PrinterCommand> parse_printer_command(const std::vector<std::string>& w) {
    auto command = parse_condition_command(w);
    if (!command)
        return command;
    return PrinterCommand([c = std::move(*command)](PrinterStack& p) {
        std::string out = c(p);
        sync_stopped(p);
        return out;
    });
}

static Result<PrinterCommand> parse_condition_command(const std::vector<std::string>& w) {
    if (w.empty())
        return bad("no command");
    const std::string& name = w[0];
    if (name == "status" && w.size() == 1)
        return PrinterCommand(status);
    if (name == "mlc")
        return parse_mlc(w);
    if (name == "pml")
        return parse_pml(w);
    if (name == "object") {
        if (w.size() != 3)
            return bad("object: expected <oid> <value>");
        auto oid = parse_oid(w[1]);
        if (!oid)
            return bad("object: bad OID " + w[1]);
        const std::string value = w[2];
        const Oid o = *oid;
        // Checked against the object's type when applied: an unknown OID or a bad value changes nothing.
        return PrinterCommand([o, value](PrinterStack& p) -> std::string {
            const Object* object = p.pml.store().find(o);
            if (!object)
                return "error: no object " + format_oid(o) + "\n";
            // Puts the object's present type and access before the typed value, so parse_object
            // reads the text as that type. Only the parsed value is then stored. The lookup is
            // done when the command runs, because the store is not available while parsing.
            auto parsed = parse_object(std::to_string(object->type) + " " + std::to_string(object->access) + " " + value);
            if (!parsed)
                return "error: " + parsed.error().what + "\n";
            p.pml.set_value(o, parsed->value);
            return "object " + format_oid(o) + " = " + format_object(*p.pml.store().find(o)) + "\n";
        });
    }
    if (name == "device-id") {
        if (w.size() < 2)
            return bad("device-id: expected the device ID's text, or default");
        // The words again as one text: a device ID's values may hold blanks.
        std::string id;
        // Runs of blanks between words come back as one blank, since split_command kept no
        // spacing. The length is tested on the joined text because 16 words of 256 characters
        // could far exceed the limit.
        for (size_t i = 1; i < w.size(); ++i)
            id += (i > 1 ? " " : "") + w[i];
        if (id.size() > 1024)
            return bad("device-id: at most 1024 characters");
        const bool back = id == "default";
        return PrinterCommand([id, back, w](PrinterStack& p) {
            log_condition(p, w);
            if (p.line)
                p.line->config().device_id = back ? p.device_id : id;
            return "device-id " + (back ? p.device_id : id) + "\n";
        });
    }
    if (w.size() < 2)
        return bad(name + ": expected a state");
    for (const auto& c : bit_conditions()) {
        if (name != c.name)
            continue;
        auto on = on_off(w[1], c.on, c.off);
        if (!on || w.size() != 2)
            return bad(name + ": expected " + c.on + " or " + c.off);
        // The row is captured by copy, and its pointers lead to static data, so the command may
        // outlive this loop. For paper-out the sink is told as well as the object, matching what
        // resolve() clears.
        return PrinterCommand([c, v = *on, w](PrinterStack& p) {
            log_condition(p, w);
            if (c.name == std::string("paper-out"))
                p.mlc.sink().set_paper_out(v);
            p.pml.set_bit(*c.object, c.bit, v);
            return std::string(c.name) + " " + (v ? c.on : c.off) + "\n";
        });
    }
    for (const auto& c : cartridge_conditions()) {
        if (name != c.name)
            continue;
        int which = -1;
        for (int i = 0; i < 4; ++i)
            if (w[1] == kCartridges[i])
                which = i;
        if (which < 0 || w.size() != 2)
            return bad(name + ": expected none, orange, purple or both");
        return PrinterCommand([c, which, w](PrinterStack& p) {
            log_condition(p, w);
            // The changed object is written inverted: none is stored as 3, purple as 2 ^ 3 = 1 and
            // both as 0. The status report applies the same ^ 3 to get the word back.
            p.pml.set_integer(*c.object, c.object == &oid::kCartridgesChanged ? which ^ 3 : which);
            return std::string(c.name) + " " + kCartridges[which] + "\n";
        });
    }
    if (name == "internal-error" && w.size() == 2) {
        // Off is carried as code 0, which cannot be typed as a number because the range starts at
        // 1. One value thus drives both objects: the code itself, and bit 7 of the error bits, set
        // exactly when the code is not 0. A restart resolve clears the same pair.
        std::optional<int64_t> code = w[1] == "off" ? std::optional<int64_t>(0) : number(w[1], 1, INT32_MAX);
        if (!code)
            return bad("internal-error: expected a code from 1, or off");
        return PrinterCommand([code, w](PrinterStack& p) {
            log_condition(p, w);
            p.pml.set_integer(oid::kErrorCode, *code);
            p.pml.set_bit(oid::kErrorBits, 7, *code != 0);
            return *code ? "internal-error " + std::to_string(*code) + "\n" : std::string("internal-error off\n");
        });
    }
    auto on = on_off(w[1]);
    // A duration is accepted only with on. "drying off 30" does not match here and falls through
    // to the error for expected on or off. Without a duration the drying time object keeps its
    // present value.
    if (name == "drying" && on && (w.size() == 2 || (w.size() == 3 && *on))) {
        std::optional<int64_t> seconds;
        if (w.size() == 3 && !(seconds = number(w[2], 1, 3600)))
            return bad("drying: the seconds must be 1 to 3600");
        return PrinterCommand([v = *on, seconds, w](PrinterStack& p) {
            log_condition(p, w);
            if (seconds)
                p.pml.set_integer(oid::kDryingTime, *seconds);
            p.pml.force_drying(v);
            return std::string("drying ") + (v ? "on" : "off") + "\n";
        });
    }
    // From here on each remaining command takes exactly one word, on or off. A name that is not
    // known is reported as such at this point if its state is bad, and at the end of the function
    // if its state is good.
    if (!on || w.size() != 2)
        return bad(name == "busy" || name == "offline" || name == "not-responding" || name == "other-printer" ||
                           name == "drying"
                       ? name + ": expected on or off"
                       : "unknown command " + name + " (conditions: paper-out, door, busy, ...; or status)");
    const bool v = *on;
    if (name == "busy")
        return PrinterCommand([v, w](PrinterStack& p) {
            log_condition(p, w);
            p.pml.force_busy(v);
            return std::string("busy ") + (v ? "on" : "off") + "\n";
        });
    if (name == "offline")
        return PrinterCommand([v, w](PrinterStack& p) {
            log_condition(p, w);
            // Off sets the condition to Ready whatever it was before; no earlier condition is
            // remembered.
            if (p.line)
                p.line->config().condition = v ? Condition::Offline : Condition::Ready;
            return std::string("offline ") + (v ? "on" : "off") + "\n";
        });
    if (name == "not-responding")
        return PrinterCommand([v, w](PrinterStack& p) {
            log_condition(p, w);
            // The order differs by direction so that the object is written while the silence is
            // lifted in both cases: turning off ends the silence before the write, turning on
            // begins it after.
            if (!v)
                p.mlc.set_silent(false);
            p.pml.set_integer(oid::kNotResponding, v ? 2 : 1);
            if (v)
                p.mlc.set_silent(true);
            return std::string("not-responding ") + (v ? "on" : "off") + "\n";
        });
    if (name == "other-printer")
        return PrinterCommand([v, w](PrinterStack& p) {
            log_condition(p, w);
            if (p.line) {
                // Starts from the stack's own ID, not the one on the line, so repeating on does
                // not stack changes, and off also discards an ID set with device-id.
                std::string id = p.device_id;
                if (v) {
                    // The model field ends at its ';', or with the ID when nothing follows it.
                    const size_t at = id.find("MDL:");
                    if (at == std::string::npos) {
                        id = std::string(kOtherModel) + ";" + id;
                    } else {
                        // Without a ';' after the field, find gives npos, and substr(npos) would
                        // throw; the min turns it into the length, which yields an empty rest. For
                        // "MFG:A;MDL:B;CLS:C;" at is 6 and end is 11, so ";CLS:C;" follows the new
                        // model field.
                        const size_t end = std::min(id.find(';', at), id.size());
                        id = id.substr(0, at) + kOtherModel + id.substr(end);
                    }
                }
                p.line->config().device_id = id;
            }
            p.pml.store().set_string(oid::kProductNumber, v ? kOtherProduct : p.product_number);
            return std::string("other-printer ") + (v ? "on" : "off") + "\n";
        });
    return bad("unknown command " + name + " (conditions: paper-out, door, busy, ...; or status)");
}

// The handler keeps a reference to the stack, so the stack must stay at the same address for as
// long as its PML side can call it. A resolve arriving this way does not pass through
// parse_printer_command, which is why resolve() settles the stop state itself.
void install_resolve_handler(PrinterStack& p) {
    p.pml.set_resolve_handler([&p](Resolve how) { resolve(p, how); });
}

} // namespace qvr::sim
