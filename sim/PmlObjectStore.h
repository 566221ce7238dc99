#pragma once
// The printer's management objects: each named by its OID (one byte per
// component), with its data type, its access (1 read, 2 write, 4 notify) and
// its value as it goes on the wire. Integers (enumerations, signed integers,
// collections) are kept as numbers and go out in their shortest form;
// strings and binaries are kept as bytes. A string's value starts with two
// bytes of character set (0 0 here) before its text.
//
// The default store holds every object the toolbox declares, with the
// values of a ready printer of the product.

#include "platform/base/Result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvr::sim::pml {

using Oid = std::vector<uint8_t>;

enum Type : uint8_t {
    kOid = 0,
    kEnumeration = 1,
    kSignedInteger = 2,
    kString = 4,
    kBinary = 5,
    kErrorCode = 6,
    kNull = 7,
    kCollection = 8,
};

enum Access : uint8_t { kRead = 1, kWrite = 2, kNotify = 4 };

bool is_integer_type(uint8_t type);
// The shortest wire form of an integer of this type (zero is empty).
std::vector<uint8_t> encode_integer(uint8_t type, int64_t value);
// A wire integer back to a number; nothing when longer than 4 bytes.
std::optional<int64_t> decode_integer(uint8_t type, std::span<const uint8_t> wire);

// "1.1.3.1" to its bytes; nothing for an OID that is not 1 to 12 components of 0 to 255.
std::optional<Oid> parse_oid(std::string_view text);
std::string format_oid(const Oid& oid);
// "product-number" and the like for the objects the toolbox names; the OID otherwise.
std::string object_name(const Oid& oid);

struct Object {
    uint8_t type = kEnumeration;
    uint8_t access = kRead;
    std::vector<uint8_t> value; // wire form
    bool trap_enabled = false;
};

class ObjectStore {
public:
    // The default objects (see the header comment).
    static ObjectStore with_defaults();

    const Object* find(const Oid& oid) const;
    Object* find(const Oid& oid);
    // Adds or replaces an object.
    void put(const Oid& oid, Object object);
    const std::map<Oid, Object>& objects() const { return m_objects; }

    // Value helpers for the printer's own changes; each answers whether the value changed.
    std::optional<int64_t> integer(const Oid& oid) const;
    bool set_integer(const Oid& oid, int64_t value);
    bool set_bit(const Oid& oid, unsigned bit, bool on);
    bool set_string(const Oid& oid, std::string_view text);
    bool set_value(const Oid& oid, std::vector<uint8_t> wire);
    std::string text(const Oid& oid) const;

private:
    std::map<Oid, Object> m_objects;
};

// Objects by the toolbox's names.
namespace oid {
extern const Oid kErrorBits, kConditionBits, kMechanismBits, kCartridgesChanged, kCartridgesMissing,
    kCartridgesIncorrect, kCartridgesMisinstalled, kCartridgesFailed, kBusyBits, kDryingBits, kEject, kHintOn,
    kHintOff, kDryingTime, kAlignment, kErrorCode, kClock, kContinue, kRestart, kNotResponding, kClean,
    kProductNumber;
}

// One object of a printer file's [objects] section: "<type> <access> <value>",
// the value a number, text (strings) or hex bytes (binaries).
Result<Object> parse_object(std::string_view text);
std::string format_object(const Object& object);

} // namespace qvr::sim::pml
