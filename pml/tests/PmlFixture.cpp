/*
 * Brings up the attached process, the manager thread and port 0 for each test, and takes them down
 * again. The helpers work on port 0 alone: one sends a request and the others plant and read
 * watched OIDs.
 */
#include "pml/tests/PmlFixture.h"

#include "pml/TrapTable.h"

#include <cstring>

namespace qvr::pml::testing {

void PmlTest::SetUp() {
    machine().set_time_scale(machine_time_scale());
    auto attached = PmlProcess::attach(m_printer);
    ASSERT_TRUE(attached.ok()) << attached.error().describe();
    m_pml = std::move(attached).value();
    if (!shared_clients())
        m_pml->set_clients(m_clients);
    // Must come before the manager starts, since PMLActualInit on that thread returns -11 without
    // an instance.
    PmlProcess::set_instance(m_pml.get());
    ASSERT_EQ(m_manager.start(), 1);
    if (!shared_clients()) {
        ASSERT_EQ(PmlOpenPortChannel(*m_pml, 0), 1);
    }
}

void PmlTest::TearDown() {
    // The manager thread's deinit still uses the process state, so it has to finish before m_pml
    // goes.
    m_manager.stop();
    m_pml.reset();
}

// The buffer is fixed at 1024 bytes, so capacity must not exceed that.
PmlTest::Outcome PmlTest::transact(const Bytes& request, int32_t capacity) {
    Outcome out{0, Bytes(1024, 0xEE), 0xEE};
    out.result = PmlTransact(*m_pml, &port0(), request.data(), static_cast<int32_t>(request.size()), capacity,
                             out.value.data(), &out.type);
    // A zero or negative result leaves the value empty.
    out.value.resize(out.result > 0 ? static_cast<size_t>(out.result) : 0);
    return out;
}

// Replaces whatever table port 0 had.
void PmlTest::watch(const std::vector<Bytes>& oids) {
    auto* entries = reinterpret_cast<PmlTrapEntry*>(m_pml->allocate(sizeof(PmlTrapEntry) * oids.size()));
    ASSERT_NE(entries, nullptr);
    for (size_t i = 0; i < oids.size(); ++i) {
        PmlTrapEntry& e = entries[i];
        e = PmlTrapEntry{};
        std::memcpy(e.oid, oids[i].data(), oids[i].size());
        e.oid_length = static_cast<uint16_t>(oids[i].size());
        e.hash = PmlOidHash(oids[i].data(), static_cast<int32_t>(oids[i].size()));
        e.type = PmlTypeEnumeration;
        e.references = 1;
    }
    port0().trap_table = to_address(entries);
    port0().trap_count = static_cast<uint16_t>(oids.size());
}

Bytes PmlTest::cached(int index) {
    const PmlTrapEntry& e = trap_entries(port0())[index];
    const uint8_t* value = from_address<uint8_t>(e.value);
    return value == nullptr ? Bytes{} : Bytes(value, value + e.value_length);
}

} // namespace qvr::pml::testing
