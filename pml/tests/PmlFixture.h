#pragma once
// A PML manager on a fresh machine: this process attached to the shared
// state over a scripted printer, the manager window on a host thread of its
// own with a message loop (as the host program runs it), and port 0's
// channel open. Machine time runs 100 times faster, so that the 10 s and
// 30 s waits take 100 and 300 ms.

#include "pml/ManagerWindow.h"
#include "pml/PmlProcess.h"
#include "pml/RequestPath.h"
#include "pml/tests/ManagerThread.h"
#include "pml/tests/ScriptedPrinter.h"
#include "platform/testing/TestMachine.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

namespace qvr::pml::testing {

// Records what the request path asks of the client table.
class RecordingClients final : public PmlClientTable {
public:
    void mark_trap_pending(PmlPort&, uint16_t trap_index) override {
        std::lock_guard lock(m_mutex);
        m_marked.push_back(trap_index);
    }
    bool port_has_clients(const PmlPort&) override { return has_clients; }
    void end_port_clients(PmlPort&) override {
        std::lock_guard lock(m_mutex);
        ++m_ended;
    }
    std::vector<uint16_t> marked() {
        std::lock_guard lock(m_mutex);
        return m_marked;
    }
    int ended() {
        std::lock_guard lock(m_mutex);
        return m_ended;
    }
    bool has_clients = false;

private:
    std::mutex m_mutex;
    std::vector<uint16_t> m_marked;
    int m_ended = 0;
};

class PmlTest : public qvr::testing::MachineTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Machine seconds per real second. Fast, so the 10 s and 30 s waits take
    // a fraction of a second; tests whose answers cross processes under a
    // loaded suite choose a slower scale.
    virtual double machine_time_scale() const { return 100; }
    // Client tests run on the shared client table and let the first
    // registration open port 0; the others record what the request path
    // asks of the table, with port 0 open from the start.
    virtual bool shared_clients() const { return false; }

    PmlPort& port0() { return m_pml->port(0); }
    PmlProcess& pml() { return *m_pml; }

    struct Outcome {
        int32_t result;
        Bytes value;
        uint8_t type;
    };
    // PmlTransact of the request with a 1024-byte value buffer.
    Outcome transact(const Bytes& request, int32_t capacity = 1024);
    // Installs live trap entries for the OIDs on port 0 (cached value empty).
    void watch(const std::vector<Bytes>& oids);
    Bytes cached(int index);

    ScriptedPrinter m_printer;
    RecordingClients m_clients;
    std::unique_ptr<PmlProcess> m_pml;
    ManagerThread m_manager;
};

} // namespace qvr::pml::testing
