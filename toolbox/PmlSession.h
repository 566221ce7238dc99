#pragma once
// CPmlSession: the toolbox's client of the PML manager (QVRMGMT): one
// registration for a port, and a table of the printer objects it uses, keyed
// by a 16-bit key, with their values in host form (PmlValue).
//
// Traps: enabling notification on an object reads its value into the
// object's cache; each trap read by ReadTrap gives the cached value as the
// old one and the trapped value as the new one, and caches the new. Only the
// initial read and traps change the cache, never a read or a write in
// between, so an edge between two traps is never lost.
//
// The manager's callback carries no context: a process-wide table of 10
// entries routes it to the registered session whose client id it names.
// A session that is not registered is never in it.
//
// Used on the user-interface thread only; each PML request may block it for
// the manager's request time-out.

#include "qvrmgmt.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Receives the session's PML events.
class CPmlEventSink {
public:
    virtual ~CPmlEventSink() = default;
    // 1: traps are pending; 0: the PML channel closed (the link is lost).
    virtual void OnTrap(int event) = 0;
};

// A value in host form: the integer of types 1, 2 and 8, the text of type
// 4, the bytes of type 5.
struct PmlValue {
    int32_t integer = 0;
    std::string text;
    std::vector<uint8_t> bytes;
};

// The masked bit (1 << bit) of a value, not 0 or 1.
constexpr int32_t TestValueBit(int32_t value, int bit) { return static_cast<int32_t>((1u << bit) & static_cast<uint32_t>(value)); }

class CPmlSession {
public:
    // Results of the session's own.
    static constexpr int32_t kNotRegistered = -10;
    static constexpr int32_t kOtherType = -22;
    static constexpr int32_t kBadTrap = -23;
    static constexpr int32_t kNoPort = -21;
    static constexpr int kSessionTableSize = 10;

    CPmlSession();
    virtual ~CPmlSession();
    CPmlSession(const CPmlSession&) = delete;
    CPmlSession& operator=(const CPmlSession&) = delete;

    // PMLRegister's result (1 success); 1 at once when registered for the
    // same port and owner. A session beyond the table's 10 cannot get its
    // callbacks and is refused (PmlErrNoRoom).
    int32_t Register(int32_t port, CPmlEventSink* owner);
    int32_t Unregister();
    // `oid_item` is a PmlItem: a 2-byte header (type 0, the OID's length in
    // its low 10 bits, little-endian) and the OID's bytes. 1 added or
    // present, 0 refused.
    int AddObject(uint16_t key, const uint8_t* oid_item, uint8_t access, uint8_t type);
    int RemoveObject(uint16_t key);
    int RemoveAllObjects();
    int EnableNotification(uint16_t key);
    int32_t DisableNotification(uint16_t key);
    int32_t DisableAllNotifications();
    // 1 read; 0 not declared, not readable or not decodable; kNotRegistered;
    // kOtherType; or a PmlError.
    int32_t GetValue(uint16_t key, PmlValue& out);
    // 1 the printer holds the value written, 2 it answered another; 0 not
    // declared, not writable or not encodable; kNotRegistered; or a PmlError.
    int32_t SetValue(uint16_t key, const PmlValue& value);
    // 1 one trap read; 0 none; kNotRegistered; kBadTrap; or a PmlError.
    int32_t ReadTrap(int16_t* key, PmlValue& old_value, PmlValue& new_value);

    // The callback given to PMLRegister.
    static void OnNotify(uint32_t wParam, uint32_t lParam);

    // The codec: wire value (as PMLGetObjectValue gives it) to host form and
    // back. Decode: 1, or 0 when it does not decode; Encode: false when the
    // type is not handled.
    static int DecodeValue(uint8_t type, const uint8_t* wire, int32_t length, PmlValue& out);
    static bool EncodeValue(uint8_t type, const PmlValue& value, std::vector<uint8_t>& out);
    // The buffer a value of the type needs; 0 for a type without one.
    static int32_t AllocValueBuffer(uint8_t type);

    int32_t port() const { return m_port; }
    bool registered() const { return m_id != 0; }
    int32_t client_id() const { return m_id; }
    // The PML result of the last request that failed since it was cleared;
    // lets a caller stop at a request that timed out.
    int32_t last_failure() const { return m_last_failure; }
    void clear_last_failure() { m_last_failure = 0; }
    // The calls made of the PML manager so far (registrations included).
    uint64_t requests() const { return m_requests; }

private:
    struct ObjectRecord {
        std::vector<uint8_t> oid;
        uint8_t access = 0;
        uint8_t type = 0;
        // Allocated (size above 0) while notifications are enabled.
        std::vector<uint8_t> cache;
        int32_t cache_length = 0;
    };
    enum Access : uint8_t { AccessRead = 1, AccessWrite = 2, AccessNotify = 4 };

    void HandleEvent(uint16_t event);
    const ObjectRecord* find(uint16_t key) const;
    ObjectRecord* find(uint16_t key);
    // Counts a call of the manager and keeps its failure.
    int32_t note(int32_t result);

    int m_table_index = -1;
    std::map<uint16_t, ObjectRecord> m_objects;
    int32_t m_port = kNoPort;
    int32_t m_id = 0;
    CPmlEventSink* m_owner = nullptr;
    int32_t m_last_failure = 0;
    uint64_t m_requests = 0;
};
