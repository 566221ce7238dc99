/*
 * Turns the raw values of a handful of PML objects into words. read_printer_status opens one
 * Reader, asks for the objects one after another and translates set bits through kBits and
 * kCartridgeObjects into condition texts; show_printer_status prints the result. A failed read
 * does not stop the run but is noted in the unreadable list, which separates a ready printer from
 * one that merely said little. A time-out makes the Reader refuse all later reads, so the order of
 * the requests decides what is still known then.
 */
#include "tools/demo/PrinterStatus.h"

#include "qvrmgmt.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <optional>

namespace qvr::demo {

namespace {

struct Object {
    const char* name;
    std::vector<uint8_t> oid;
};

const Object kProductNumber{"product number", {1, 1, 3, 1}};
const Object kConditionBits{"condition bits", {1, 4, 1, 2, 1}};
const Object kErrorBits{"error bits", {1, 1, 2, 2}};
const Object kMechanismBits{"mechanism bits", {1, 4, 1, 2, 4}};
const Object kBusyBits{"busy bits", {1, 1, 2, 4}};
const Object kDryingBits{"drying bits", {1, 4, 1, 2, 2}};
const Object kNotResponding{"responding", {1, 3, 3, 2, 2}};
const Object kErrorCode{"error code", {1, 1, 11, 1, 2}};

// What a set bit of an object means.
struct Bit {
    // The address is the key into the values read_printer_status collects. An entry whose object
    // is not among the three read there finds no value and is never reported.
    const Object* object;
    unsigned bit;
    const char* meaning;
};
// The order here is the order in the output: a condition value of 0x4001 has bits 0 and 14 set and
// gives "door open", then "no paper in the tray".
const Bit kBits[] = {
    {&kConditionBits, 0, "door open"},
    {&kConditionBits, 1, "paper jam"},
    {&kConditionBits, 5, "no paper in the manual feed"},
    {&kConditionBits, 9, "input tray not in"},
    {&kConditionBits, 11, "manual feed jam"},
    {&kConditionBits, 12, "exit jam"},
    {&kConditionBits, 13, "wrong paper size"},
    {&kConditionBits, 14, "no paper in the tray"},
    {&kConditionBits, 17, "paper misfeed"},
    {&kConditionBits, 22, "output tray not out"},
    {&kConditionBits, 25, "paper skewed"},
    {&kMechanismBits, 1, "cartridge holder stalled"},
    {&kMechanismBits, 8, "cartridges too hot"},
    {&kDryingBits, 0, "a page is drying"},
};

// Cartridge objects: which cartridges (bit 0 orange, bit 1 purple) they name.
const Object kCartridgeObjects[] = {
    {"missing", {1, 4, 1, 5, 2, 3}},
    {"of the wrong kind", {1, 4, 1, 5, 2, 4}},
    {"installed incorrectly", {1, 4, 1, 5, 2, 7}},
    {"failed", {1, 4, 1, 5, 2, 11}},
};
// Indexed by the two low bits of a cartridge value; the empty entry for 0 is not reached, as such
// a value adds no condition.
const char* const kCartridgeNames[] = {"", "orange cartridge", "purple cartridge", "both cartridges"};

// One client's reads; the client is unregistered when it goes. After a
// request that got no answer the printer is not asked again: each request
// would wait as long.
class Reader {
public:
    explicit Reader(int32_t port) : m_result(PMLRegister(port, 0, 0, nullptr, &m_id)) {}
    ~Reader() {
        if (m_result == 1)
            PMLUnRegister(m_id);
    }
    // A copy would unregister the same client a second time.
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    int32_t registered() const { return m_result; }
    bool gave_up() const { return m_gave_up; }

    // The object's value as the printer gives it (integers little-endian, 4
    // bytes); false when it cannot be read, with the reason noted in
    // `unreadable` (unless the printer was not asked).
    bool get(const Object& object, std::vector<uint8_t>& value, uint8_t& type, std::vector<std::string>& unreadable) {
        if (m_gave_up)
            return false;
        value.assign(256, 0);
        int32_t length = 0;
        const int32_t got = PMLGetObjectValue(m_id, object.oid.data(), int32_t(object.oid.size()), value.data(),
                                              int32_t(value.size()), &type, &length);
        // A result of 0 leaves the value empty yet counts as read; integer() and the product
        // number check then reject it by its size.
        value.resize(got > 0 ? size_t(length) : 0);
        if (got < 0)
            unreadable.push_back(std::string(object.name) + ": " + describe_pml_error(got));
        // Only a time-out ends the asking; after any other error the next object is still tried.
        m_gave_up = got == PmlErrTimedOut;
        return got >= 0;
    }

    // An integer object's value, or nothing (see get()).
    std::optional<uint32_t> integer(const Object& object, std::vector<std::string>& unreadable) {
        std::vector<uint8_t> value;
        uint8_t type = 0;
        if (!get(object, value, type, unreadable))
            return std::nullopt;
        if (value.size() != 4 || type == PmlTypeString || type == PmlTypeBinary) {
            unreadable.push_back(std::string(object.name) + ": not an integer");
            return std::nullopt;
        }
        // Bytes 00 40 00 00 give 0x4000, which is bit 14. The casts come before the shifts because
        // a byte would otherwise widen to a signed int, and shifting one of 0x80 or more by 24
        // would reach its sign bit.
        return uint32_t(value[0]) | uint32_t(value[1]) << 8 | uint32_t(value[2]) << 16 | uint32_t(value[3]) << 24;
    }

private:
    // Has to be declared before m_result: members are initialised in this order, and PMLRegister,
    // called to initialise m_result, gets the address of this one. The other way round, the 0
    // would overwrite the id.
    int32_t m_id = 0;
    int32_t m_result;
    bool m_gave_up = false;
};

// The printer's text, shown only as printable characters.
std::string printable(const uint8_t* begin, const uint8_t* end) {
    std::string text(begin, end);
    // isprint is undefined for most negative values, which a plain char above 0x7F can be, hence
    // the cast.
    for (char& c : text)
        if (!std::isprint(static_cast<unsigned char>(c)))
            c = '.';
    return text;
}

} // namespace

std::string describe_pml_error(int32_t code) {
    static const std::map<int32_t, const char*> names = {
        {PmlErrNoNotification, "no notification route"},
        {PmlErrBadArgument, "bad argument or client"},
        {PmlErrChannelRefused, "the channel manager refused the channel"},
        {PmlErrNoRoom, "no room in the shared area"},
        {PmlErrPrinterError, "the printer answered an error"},
        {PmlErrBufferTooSmall, "value too long"},
        {PmlErrTimedOut, "time-out"},
        {PmlErrBadReply, "malformed reply"},
        {PmlErrChannelClosed, "the channel closed"},
        {PmlErrNotAvailable, "not available (no channel, or the host is not ready)"},
        {PmlErrUnavailableObject, "the printer does not have it"},
        {PmlErrRefusedObject, "the printer refused it"},
    };
    const auto it = names.find(code);
    return std::to_string(code) + (it == names.end() ? "" : std::string(" (") + it->second + ")");
}

int32_t read_printer_status(int32_t port, PrinterStatus& status) {
    status = {};
    Reader reader(port);
    if (reader.registered() != 1)
        return reader.registered();

    std::vector<uint8_t> value;
    uint8_t type = 0;
    if (reader.get(kProductNumber, value, type, status.unreadable)) {
        if (type == PmlTypeString && value.size() >= 2)
            status.product_number = printable(value.data() + 2, value.data() + value.size());
        else
            status.unreadable.push_back(std::string(kProductNumber.name) + ": not a text");
    }

    // Each of these three objects is asked for once, though kBits refers to the first of them many
    // times.
    std::map<const Object*, std::optional<uint32_t>> values;
    for (const Object* object : {&kConditionBits, &kMechanismBits, &kDryingBits})
        values[object] = reader.integer(*object, status.unreadable);
    for (const Bit& b : kBits)
        if (const auto& v = values[b.object]; v && (*v >> b.bit & 1))
            status.conditions.push_back(b.meaning);
    // A value of 2 for the first object becomes "purple cartridge missing"; 3 names both
    // cartridges in one condition.
    for (const Object& object : kCartridgeObjects)
        if (const auto v = reader.integer(object, status.unreadable); v && (*v & 3))
            status.conditions.push_back(std::string(kCartridgeNames[*v & 3]) + " " + object.name);
    // The error code is asked for only when bit 7 is set. If it cannot be read, the condition
    // stays, without a number.
    if (const auto errors = reader.integer(kErrorBits, status.unreadable); errors && (*errors & 0x80)) {
        const auto code = reader.integer(kErrorCode, status.unreadable);
        status.conditions.push_back("internal error" + (code ? " " + std::to_string(*code) : std::string()));
    }
    if (const auto responding = reader.integer(kNotResponding, status.unreadable); responding && *responding == 2)
        status.conditions.push_back("not responding");
    if (const auto busy = reader.integer(kBusyBits, status.unreadable))
        status.busy = *busy != 0;
    if (reader.gave_up())
        status.unreadable.push_back("the rest: not asked, as the printer did not answer");
    return 1;
}

bool show_printer_status(int32_t port, const char* when) {
    std::printf("Printer status (PML on LPT%d, %s)\n", int(port + 1), when);
    PrinterStatus status;
    if (const int32_t registered = read_printer_status(port, status); registered != 1) {
        std::printf("  not read: the PML manager refused the registration: %s\n",
                    describe_pml_error(registered).c_str());
        return false;
    }
    if (!status.product_number.empty())
        std::printf("  product number   %s\n", status.product_number.c_str());
    std::string conditions;
    for (const auto& c : status.conditions)
        conditions += (conditions.empty() ? "" : ", ") + c;
    // An empty list means ready only when nothing went unread; otherwise an object that was not
    // read may hide a condition.
    if (conditions.empty())
        conditions = status.unreadable.empty() ? "none: ready" : "none among the objects read";
    std::printf("  conditions       %s\n", conditions.c_str());
    std::printf("  busy             %s\n", !status.busy ? "unknown" : *status.busy ? "yes" : "no");
    for (const auto& u : status.unreadable)
        std::printf("  not read         %s\n", u.c_str());
    return true;
}

} // namespace qvr::demo
