/*
 * Stores printer objects by OID with their values as wire bytes, and converts those bytes to and
 * from integers, strings and a one-line text form. A new store is filled from a table of defaults,
 * which also supplies the names used in logs. Integer changes pass through encode_integer to
 * set_value, which compares bytes; the shortest encoding being the only one produced is what makes
 * its "changed" result reliable. Bits are changed by reading the integer, masking it and storing
 * it the same way.
 */
#include "sim/PmlObjectStore.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qvr::sim::pml {

namespace oid {
// The default table copies these identifiers when it is first used, so that first use has to come
// after they are initialised.
const Oid kErrorBits{1, 1, 2, 2};
const Oid kConditionBits{1, 4, 1, 2, 1};
const Oid kMechanismBits{1, 4, 1, 2, 4};
const Oid kCartridgesChanged{1, 4, 1, 5, 1, 4};
const Oid kCartridgesMissing{1, 4, 1, 5, 2, 3};
const Oid kCartridgesIncorrect{1, 4, 1, 5, 2, 4};
const Oid kCartridgesMisinstalled{1, 4, 1, 5, 2, 7};
const Oid kCartridgesFailed{1, 4, 1, 5, 2, 11};
const Oid kBusyBits{1, 1, 2, 4};
const Oid kDryingBits{1, 4, 1, 2, 2};
const Oid kEject{1, 1, 6, 1, 2};
const Oid kHintOn{1, 4, 1, 2, 17};
const Oid kHintOff{1, 4, 1, 4, 3, 1, 5};
const Oid kDryingTime{1, 4, 1, 2, 15};
const Oid kAlignment{1, 4, 1, 5, 3, 2, 6};
const Oid kErrorCode{1, 1, 11, 1, 2};
const Oid kClock{1, 1, 2, 17};
const Oid kContinue{1, 1, 2, 6};
const Oid kRestart{1, 1, 2, 11};
const Oid kNotResponding{1, 3, 3, 2, 2};
const Oid kClean{1, 4, 1, 5, 1, 1};
const Oid kProductNumber{1, 1, 3, 1};
} // namespace oid

namespace {

// Which field supplies the value depends on the type: `number` for integer types, `text` for
// strings. A binary object starts empty whatever its text. Without a name, object_name falls back
// to the dotted OID.
struct Default {
    const char* name;
    Oid oid;
    uint8_t type;
    uint8_t access;
    int64_t number;
    const char* text;
};

// The objects the toolbox declares, in its order, with a ready printer's values.
const std::vector<Default>& defaults() {
    // Built once, at the first call. Lookups walk it in order, so the first entry with a matching
    // OID would give the name.
    static const std::vector<Default> table = {
        {"error-bits", oid::kErrorBits, kCollection, 5, 0, nullptr},
        {"condition-bits", oid::kConditionBits, kCollection, 5, 0, nullptr},
        {"mechanism-bits", oid::kMechanismBits, kCollection, 5, 0, nullptr},
        // Read XOR 3: 3 is "nothing changed".
        {"cartridges-changed", oid::kCartridgesChanged, kCollection, 7, 3, nullptr},
        {"cartridges-missing", oid::kCartridgesMissing, kCollection, 5, 0, nullptr},
        {"cartridges-incorrect", oid::kCartridgesIncorrect, kCollection, 5, 0, nullptr},
        {"cartridges-misinstalled", oid::kCartridgesMisinstalled, kCollection, 5, 0, nullptr},
        {"cartridges-failed", oid::kCartridgesFailed, kCollection, 5, 0, nullptr},
        {"busy-bits", oid::kBusyBits, kCollection, 1, 0, nullptr},
        {"drying-bits", oid::kDryingBits, kCollection, 5, 0, nullptr},
        {"eject", oid::kEject, kSignedInteger, 2, 0, nullptr},
        {nullptr, {1, 4, 1, 2, 5}, kSignedInteger, 5, 0, nullptr},
        {"hint-on", oid::kHintOn, kSignedInteger, 5, 0, nullptr},
        {"hint-off", oid::kHintOff, kSignedInteger, 5, 0, nullptr},
        {"drying-time", oid::kDryingTime, kSignedInteger, 1, 0, nullptr},
        {nullptr, {1, 4, 1, 5, 3, 1, 7}, kSignedInteger, 3, 0, nullptr},
        {"alignment", oid::kAlignment, kSignedInteger, 3, 0, nullptr},
        {"error-code", oid::kErrorCode, kSignedInteger, 1, 0, nullptr},
        {"clock", oid::kClock, kBinary, 3, 0, ""},
        {"continue", oid::kContinue, kEnumeration, 2, 0, nullptr},
        {"restart", oid::kRestart, kEnumeration, 2, 0, nullptr},
        {nullptr, {1, 1, 5, 1}, kEnumeration, 3, 0, nullptr},
        {nullptr, {1, 3, 3, 1, 5}, kEnumeration, 2, 0, nullptr},
        // 1 responding, 2 not responding.
        {"not-responding", oid::kNotResponding, kEnumeration, 5, 1, nullptr},
        {"clean", oid::kClean, kEnumeration, 3, 0, nullptr},
        {nullptr, {1, 4, 1, 2, 9, 1}, kEnumeration, 1, 0, nullptr},
        {nullptr, {1, 4, 1, 2, 9, 3}, kEnumeration, 1, 0, nullptr},
        {"product-number", oid::kProductNumber, kString, 1, 0, "K7702R"},
        {nullptr, {1, 1, 3, 2}, kString, 1, 0, "VH Lumora Photo"},
        {nullptr, {1, 1, 3, 3}, kString, 1, 0, "SIM0000001"},
        {nullptr, {1, 1, 3, 6}, kString, 1, 0, "1.00"},
        {nullptr, {1, 4, 1, 5, 3, 1, 1}, kString, 1, 0, "orange"},
        {nullptr, {1, 4, 1, 5, 3, 2, 1}, kString, 1, 0, "purple"},
    };
    return table;
}

// Two zero bytes precede the characters on the wire, so a six-letter text takes 8 bytes. text and
// format_object skip those two again.
std::vector<uint8_t> string_value(std::string_view text) {
    std::vector<uint8_t> v{0, 0};
    v.insert(v.end(), text.begin(), text.end());
    return v;
}

// Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0: "0x10" is 16 and "010" is 8.
// Empty text is refused here because strtoll would return 0 for it.
std::optional<int64_t> number(std::string_view s) {
    if (s.empty() || s.size() > 20)
        return std::nullopt;
    std::string text(s);
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // look like a failure.
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 0);
    // The end check refuses leftovers, so "12a" is not read as 12.
    if (errno != 0 || end != text.c_str() + text.size())
        return std::nullopt;
    return v;
}

} // namespace

bool is_integer_type(uint8_t type) {
    return type == kEnumeration || type == kSignedInteger || type == kCollection || type == kNull;
}

// Produces the shortest big-endian form of the low 32 bits; higher bits are lost. Zero becomes no
// bytes at all. A signed value keeps enough bytes for its top bit to show the sign, while the
// other types drop all leading zeros.
std::vector<uint8_t> encode_integer(uint8_t type, int64_t value) {
    const uint32_t v = uint32_t(value);
    uint8_t be[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    size_t at = 0;
    // For -200 the bytes FF FF FF 38 shrink to FF 38: dropping the second FF as well would leave
    // 38, which reads as 56. For -2 a single FE is enough.
    if (type == kSignedInteger && int32_t(v) < 0) {
        // Drop leading 0xFF bytes while the next keeps the sign.
        while (at < 3 && be[at] == 0xFF && (be[at + 1] & 0x80))
            ++at;
    } else {
        while (at < 3 && be[at] == 0)
            ++at;
        // Gives back one zero byte when the first remaining byte would read as negative: a signed
        // 200 is sent as 00 C8, while a collection of 200 is just C8.
        if (type == kSignedInteger && at > 0 && (be[at] & 0x80))
            --at;
    }
    // Only zero gets here, as a negative number cut to one byte keeps its top bit set.
    if (at == 3 && be[3] == 0)
        return {};
    return std::vector<uint8_t>(be + at, be + 4);
}

// Accepts forms longer than necessary, such as 00 05 for 5, and takes an empty value as 0. More
// than four bytes is refused, not truncated.
std::optional<int64_t> decode_integer(uint8_t type, std::span<const uint8_t> wire) {
    if (wire.size() > 4)
        return std::nullopt;
    uint32_t v = 0;
    for (uint8_t b : wire)
        v = v << 8 | b;
    if (type == kSignedInteger && !wire.empty() && (wire[0] & 0x80)) {
        // Fills the bytes above the value with ones: FF 38 becomes FFFFFF38, or -200. Four bytes
        // need no filling, and shifting a 32-bit value by 32 would be undefined.
        if (wire.size() < 4)
            v |= ~uint32_t(0) << (8 * wire.size());
        return int64_t(int32_t(v));
    }
    return int64_t(v);
}

// Takes 1 to 12 decimal numbers from 0 to 255, separated by single dots. Leading zeros are allowed
// within three digits, so "001" is 1.
std::optional<Oid> parse_oid(std::string_view text) {
    Oid out;
    while (!text.empty()) {
        size_t dot = text.find('.');
        auto part = text.substr(0, dot);
        // The digit limit keeps the sum below at 999 or less, so it cannot overflow before the
        // range check.
        if (part.empty() || part.size() > 3)
            return std::nullopt;
        unsigned v = 0;
        for (char c : part) {
            if (c < '0' || c > '9')
                return std::nullopt;
            v = v * 10 + unsigned(c - '0');
        }
        if (v > 255 || out.size() == 12)
            return std::nullopt;
        out.push_back(uint8_t(v));
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
        // Refuses a trailing dot: "1.4." would otherwise end the loop and pass as 1.4.
        if (text.empty())
            return std::nullopt;
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

std::string format_oid(const Oid& oid) {
    std::string s;
    for (uint8_t b : oid) {
        if (!s.empty())
            s += '.';
        s += std::to_string(b);
    }
    return s;
}

// Names come from the default table alone, so an object added by configuration appears as its
// dotted OID.
std::string object_name(const Oid& oid) {
    for (const auto& d : defaults())
        if (d.name && d.oid == oid)
            return d.name;
    return format_oid(oid);
}

ObjectStore ObjectStore::with_defaults() {
    ObjectStore store;
    for (const auto& d : defaults()) {
        Object o{d.type, d.access, {}, false};
        if (d.type == kString)
            o.value = string_value(d.text);
        else if (is_integer_type(d.type))
            o.value = encode_integer(d.type, d.number);
        store.put(d.oid, std::move(o));
    }
    return store;
}

const Object* ObjectStore::find(const Oid& oid) const {
    auto it = m_objects.find(oid);
    return it == m_objects.end() ? nullptr : &it->second;
}

Object* ObjectStore::find(const Oid& oid) {
    auto it = m_objects.find(oid);
    return it == m_objects.end() ? nullptr : &it->second;
}

// Replacing an object keeps the trap setting already in the store and ignores the one passed in,
// so a new value or type does not silently switch off a trap the host enabled. A new OID takes the
// flag it came with.
void ObjectStore::put(const Oid& oid, Object object) {
    auto it = m_objects.find(oid);
    if (it != m_objects.end())
        object.trap_enabled = it->second.trap_enabled;
    m_objects[oid] = std::move(object);
}

// Gives nothing for a missing object, a non-integer type or a value of more than four bytes, so
// callers can tell these from a stored zero.
std::optional<int64_t> ObjectStore::integer(const Oid& oid) const {
    const Object* o = find(oid);
    if (!o || !is_integer_type(o->type))
        return std::nullopt;
    return decode_integer(o->type, o->value);
}

// True means the bytes changed, which is what PmlAgent sends traps on. An unknown object and an
// equal value both give false. The type is not checked, so the caller must pass bytes that suit
// it.
bool ObjectStore::set_value(const Oid& oid, std::vector<uint8_t> wire) {
    Object* o = find(oid);
    if (!o || o->value == wire)
        return false;
    o->value = std::move(wire);
    return true;
}

bool ObjectStore::set_integer(const Oid& oid, int64_t value) {
    const Object* o = find(oid);
    return o && is_integer_type(o->type) && set_value(oid, encode_integer(o->type, value));
}

bool ObjectStore::set_bit(const Oid& oid, unsigned bit, bool on) {
    auto v = integer(oid);
    if (!v || bit > 31)
        return false;
    // A 64-bit mask lets bit 31 be set without running into the sign of an int. Setting bit 14 on
    // the value 1 gives 0x4001, and clearing it gives 1 again.
    const int64_t mask = int64_t(1) << bit;
    return set_integer(oid, on ? (*v | mask) : (*v & ~mask));
}

bool ObjectStore::set_string(const Oid& oid, std::string_view text) { return set_value(oid, string_value(text)); }

// A missing object or one with fewer than two bytes gives an empty string.
std::string ObjectStore::text(const Oid& oid) const {
    const Object* o = find(oid);
    if (!o || o->value.size() < 2)
        return {};
    return std::string(o->value.begin() + 2, o->value.end());
}

Result<Object> parse_object(std::string_view text) {
    auto bad = [](std::string what) { return Error::with(EINVAL, "object: " + what); };
    // Each call takes a word off the front of `text`, so type and access must be read in separate
    // statements, in this order; what is left is the value.
    auto next_word = [&text]() {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        size_t end = text.find_first_of(" \t");
        auto w = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
        return w;
    };
    auto type = number(next_word());
    auto access = number(next_word());
    if (!type || !access || *access < 0 || *access > 7)
        return bad("expected <type> <access> <value>");
    // Blanks before the value are skipped, but those within or after a string are kept as part of
    // it.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    Object o{uint8_t(*type), uint8_t(*access), {}, false};
    // The branches test the full number, not the narrowed o.type, so 260 is refused instead of
    // passing as 4.
    if (*type == kString) {
        // With its two leading bytes the longest string is 1002 bytes, which still fits the 1023
        // an item can carry.
        if (text.size() > 1000)
            return bad("text longer than 1000 bytes");
        o.value = string_value(text);
    } else if (*type == kBinary) {
        // Two digits make a byte, so an odd count is refused. No digits at all gives an empty
        // value.
        if (text.size() % 2 || text.size() > 2000)
            return bad("binary value must be hex bytes, at most 1000");
        for (size_t i = 0; i < text.size(); i += 2) {
            char pair[3] = {text[i], text[i + 1], 0};
            char* end = nullptr;
            unsigned long b = std::strtoul(pair, &end, 16);
            // For "4G" strtoul stops after the 4, and the pair is refused instead of being stored
            // as 04.
            if (end != pair + 2)
                return bad("binary value must be hex bytes");
            o.value.push_back(uint8_t(b));
        }
    } else if (*type == kEnumeration || *type == kSignedInteger || *type == kCollection) {
        auto v = number(text);
        // Signed objects also accept the upper half of the unsigned range: 4294967295 is stored as
        // FF and reads back as -1. The other types take 0 to 4294967295.
        if (!v || *v < INT32_MIN || *v > UINT32_MAX || (*type != kSignedInteger && *v < 0))
            return bad("integer value out of range");
        o.value = encode_integer(uint8_t(*type), *v);
    } else {
        return bad("type must be 1, 2, 4, 5 or 8");
    }
    return o;
}

// Writes the form parse_object reads. The trap setting is left out, and so are a string's two
// leading bytes, which parse_object puts back as zeros.
std::string format_object(const Object& o) {
    std::string s = std::to_string(o.type) + " " + std::to_string(o.access) + " ";
    if (o.type == kString) {
        if (o.value.size() >= 2)
            s.append(o.value.begin() + 2, o.value.end());
    } else if (o.type == kBinary) {
        char b[4];
        for (uint8_t v : o.value) {
            std::snprintf(b, sizeof b, "%02X", v);
            s += b;
        }
    } else if (auto v = decode_integer(o.type, o.value)) {
        // An integer of more than four bytes does not decode, and its value is left blank.
        s += std::to_string(*v);
    }
    return s;
}

} // namespace qvr::sim::pml
