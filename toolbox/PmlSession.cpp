// The toolbox's PML client (PmlSession.h). Every length the manager hands
// back is bounded by the buffer it was given before a byte is copied.

#include "toolbox/PmlSession.h"

#include <algorithm>
#include <cstring>

namespace {

// The process's sessions, for the manager's callback.
struct SessionEntry {
    int32_t id = 0;
    CPmlSession* session = nullptr;
};
SessionEntry g_sessions[CPmlSession::kSessionTableSize];
int g_session_count = 0;

constexpr int32_t kTrapBufferSize = 255;

bool is_integer_type(uint8_t type) {
    return type == PmlTypeEnumeration || type == PmlTypeSignedInteger || type == PmlTypeCollection;
}

} // namespace

CPmlSession::CPmlSession() {
    if (g_session_count == 0)
        std::fill(std::begin(g_sessions), std::end(g_sessions), SessionEntry{});
    for (int i = 0; i < kSessionTableSize; ++i) {
        if (g_sessions[i].session == nullptr) {
            g_sessions[i].session = this;
            m_table_index = i;
            break;
        }
    }
    ++g_session_count;
}

CPmlSession::~CPmlSession() {
    (void)Unregister();
    if (m_table_index >= 0)
        g_sessions[m_table_index] = SessionEntry{};
    --g_session_count;
}

int32_t CPmlSession::note(int32_t result) {
    ++m_requests;
    if (result < 0)
        m_last_failure = result;
    return result;
}

int32_t CPmlSession::Register(int32_t port, CPmlEventSink* owner) {
    if (registered() && port == m_port && owner == m_owner)
        return 1;
    (void)Unregister();
    if (m_table_index < 0)
        return PmlErrNoRoom;
    int32_t id = 0;
    const int32_t result = note(PMLRegister(port, 0, 0, &CPmlSession::OnNotify, &id));
    if (result > 0 && id != 0) {
        m_port = port;
        m_id = id;
        m_owner = owner;
        g_sessions[m_table_index].id = id;
    } else {
        m_port = kNoPort;
        m_id = 0;
    }
    return result;
}

int32_t CPmlSession::Unregister() {
    const int32_t id = m_id;
    m_id = 0;
    if (m_table_index >= 0)
        g_sessions[m_table_index].id = 0;
    m_port = kNoPort;
    if (id != 0)
        PMLUnRegister(id);
    return DisableAllNotifications();
}

const CPmlSession::ObjectRecord* CPmlSession::find(uint16_t key) const {
    auto it = m_objects.find(key);
    return it == m_objects.end() ? nullptr : &it->second;
}

CPmlSession::ObjectRecord* CPmlSession::find(uint16_t key) {
    auto it = m_objects.find(key);
    return it == m_objects.end() ? nullptr : &it->second;
}

int CPmlSession::AddObject(uint16_t key, const uint8_t* oid_item, uint8_t access, uint8_t type) {
    if (!oid_item)
        return 0;
    if (find(key))
        return 1;
    const uint16_t header = static_cast<uint16_t>(oid_item[0] | oid_item[1] << 8);
    const size_t length = header & 0x3FF;
    if (access > 7 || type < 1 || type > 8 || length == 0)
        return 0;
    ObjectRecord record;
    record.oid.assign(oid_item + 2, oid_item + 2 + length);
    record.access = access;
    record.type = type;
    m_objects.emplace(key, std::move(record));
    return 1;
}

int CPmlSession::RemoveObject(uint16_t key) {
    if (!find(key))
        return 0;
    (void)DisableNotification(key);
    return m_objects.erase(key) == 1 ? 1 : 0;
}

int CPmlSession::RemoveAllObjects() {
    int result = 1;
    while (!m_objects.empty()) {
        const int removed = RemoveObject(m_objects.begin()->first);
        if (removed < 0)
            result = removed;
    }
    return result;
}

int32_t CPmlSession::AllocValueBuffer(uint8_t type) {
    switch (type) {
    case 1:
    case 2:
    case 3:
    case 8:
        return 4;
    case 4:
        return 255;
    case 5:
        return 31;
    case 6:
    case 7:
        return 8;
    default:
        return 0;
    }
}

int CPmlSession::EnableNotification(uint16_t key) {
    if (!registered())
        return kNotRegistered;
    ObjectRecord* object = find(key);
    if (!object || !(object->access & AccessNotify))
        return 0;
    if (!object->cache.empty())
        return 1;
    const int32_t size = AllocValueBuffer(object->type);
    if (size == 0)
        return 0;
    object->cache.assign(static_cast<size_t>(size), 0);
    uint8_t type = 0;
    int32_t length = 0;
    const int32_t oid_length = static_cast<int32_t>(object->oid.size());
    const int32_t read = note(
        PMLGetObjectValue(m_id, object->oid.data(), oid_length, object->cache.data(), size, &type, &length));
    const int32_t enabled =
        read > 0 ? note(PMLEnableNotification(m_id, object->oid.data(), oid_length, static_cast<int16_t>(key))) : 0;
    if (read > 0 && enabled > 0 && type == object->type) {
        object->cache_length = std::clamp(length, 0, size);
        return 1;
    }
    object->cache.clear();
    object->cache_length = 0;
    return 0;
}

int32_t CPmlSession::DisableNotification(uint16_t key) {
    ObjectRecord* object = find(key);
    if (!object || !(object->access & AccessNotify))
        return 0;
    if (object->cache.empty())
        return 1;
    object->cache.clear();
    object->cache_length = 0;
    if (!registered())
        return 1;
    return note(PMLDisableNotification(m_id, object->oid.data(), static_cast<int32_t>(object->oid.size())));
}

int32_t CPmlSession::DisableAllNotifications() {
    int32_t result = 1;
    for (auto& [key, object] : m_objects) {
        const int32_t disabled = DisableNotification(key);
        if (disabled < 0)
            result = disabled;
    }
    return result;
}

int32_t CPmlSession::GetValue(uint16_t key, PmlValue& out) {
    const ObjectRecord* object = find(key);
    if (!object || !(object->access & AccessRead))
        return 0;
    if (!registered())
        return kNotRegistered;
    const int32_t size = AllocValueBuffer(object->type);
    if (size == 0)
        return 0;
    std::vector<uint8_t> buffer(static_cast<size_t>(size), 0);
    uint8_t type = 0;
    int32_t length = 0;
    const int32_t result = note(PMLGetObjectValue(m_id, object->oid.data(), static_cast<int32_t>(object->oid.size()),
                                                  buffer.data(), size, &type, &length));
    if (result <= 0)
        return result;
    if (type != object->type)
        return kOtherType;
    // The cache is left to the traps: a read between a trap and its
    // callback must not hide the trap's edge.
    return DecodeValue(type, buffer.data(), std::clamp(length, 0, size), out);
}

int32_t CPmlSession::SetValue(uint16_t key, const PmlValue& value) {
    const ObjectRecord* object = find(key);
    if (!object || !(object->access & AccessWrite))
        return 0;
    if (!registered())
        return kNotRegistered;
    const int32_t size = AllocValueBuffer(object->type);
    std::vector<uint8_t> encoded;
    if (size == 0 || !EncodeValue(object->type, value, encoded))
        return 0;
    std::vector<uint8_t> reply(static_cast<size_t>(size), 0);
    int32_t reply_length = 0;
    const int32_t result =
        note(PMLSetObjectValue(m_id, object->oid.data(), static_cast<int32_t>(object->oid.size()), encoded.data(),
                               object->type, static_cast<int32_t>(encoded.size()), reply.data(), size, &reply_length));
    if (result < 1)
        return result;
    // Compared within both lengths: a reply longer than the value written is
    // another value.
    const size_t compared = static_cast<size_t>(std::clamp(reply_length, 0, size));
    if (compared > encoded.size())
        return 2;
    return std::memcmp(encoded.data(), reply.data(), compared) == 0 ? 1 : 2;
}

int32_t CPmlSession::ReadTrap(int16_t* key, PmlValue& old_value, PmlValue& new_value) {
    if (!registered())
        return kNotRegistered;
    if (!key)
        return kBadTrap;
    uint8_t buffer[kTrapBufferSize] = {};
    int32_t length = 0;
    uint8_t type = 0;
    const int32_t result = note(PMLReadTrap(m_id, key, buffer, kTrapBufferSize, &length, &type));
    if (result < 1)
        return result;
    ObjectRecord* object = find(static_cast<uint16_t>(*key));
    if (!object || !(object->access & AccessNotify) || object->type != type || object->cache.empty())
        return kBadTrap;
    length = std::clamp(length, 0, kTrapBufferSize);
    (void)DecodeValue(object->type, object->cache.data(), object->cache_length, old_value);
    if (static_cast<size_t>(length) <= object->cache.size()) {
        std::memcpy(object->cache.data(), buffer, static_cast<size_t>(length));
        object->cache_length = length;
    }
    return DecodeValue(type, buffer, length, new_value);
}

void CPmlSession::OnNotify(uint32_t, uint32_t lParam) {
    const int32_t id = static_cast<int32_t>(lParam >> 16);
    if (id == 0)
        return;
    for (SessionEntry& entry : g_sessions) {
        if (entry.id == id && entry.session && entry.session->registered()) {
            entry.session->HandleEvent(static_cast<uint16_t>(lParam & 0xFFFF));
            return;
        }
    }
}

void CPmlSession::HandleEvent(uint16_t event) {
    if (!m_owner)
        return;
    if (event == PmlEventTrap) {
        m_owner->OnTrap(1);
    } else if (event == PmlEventClosed) {
        // The manager has freed the client already.
        m_id = 0;
        (void)Unregister();
        m_owner->OnTrap(0);
    }
}

int CPmlSession::DecodeValue(uint8_t type, const uint8_t* wire, int32_t length, PmlValue& out) {
    if (is_integer_type(type)) {
        if (length != 4 || !wire)
            return 0;
        out.integer = static_cast<int32_t>(wire[0] | wire[1] << 8 | wire[2] << 16 | static_cast<uint32_t>(wire[3]) << 24);
        return 1;
    }
    if (type == PmlTypeString) {
        if (length < 2 || !wire)
            return 0;
        // The first two bytes are the character set.
        const auto* text = reinterpret_cast<const char*>(wire + 2);
        out.text.assign(text, strnlen(text, static_cast<size_t>(length - 2)));
        return 1;
    }
    if (type == PmlTypeBinary) {
        if (length < 0)
            return 0;
        out.bytes.assign(wire, wire + (wire ? length : 0));
        return 1;
    }
    return 0;
}

bool CPmlSession::EncodeValue(uint8_t type, const PmlValue& value, std::vector<uint8_t>& out) {
    if (is_integer_type(type)) {
        const auto v = static_cast<uint32_t>(value.integer);
        out = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
               static_cast<uint8_t>(v >> 24)};
        return true;
    }
    if (type == PmlTypeString) {
        out.assign(value.text.begin(), value.text.end());
        return true;
    }
    if (type == PmlTypeBinary) {
        out = value.bytes;
        return true;
    }
    return false;
}
