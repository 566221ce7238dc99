// Requests through a real channel: the channel manager in this process, the
// host program with the manager window, the port link library, the kernel
// host and the simulated printer on LPT1, which answers from its object
// store.

#include "mlc/Manager.h"
#include "pml/Clients.h"
#include "port_link/PortLink.h"
#include "pml/PmlProcess.h"
#include "pml/QvrChanChannel.h"
#include "pml/RequestPath.h"
#include "pml/tests/ScriptedPrinter.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/testing/TestMachine.h"
#include "platform/user/Window.h"
#include "sim/PmlObjectStore.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

namespace qvr::pml::testing {
namespace {

const Bytes kModelName = {1, 1, 3, 2};

class PmlChannelTest : public qvr::testing::MachineTest {
protected:
    void SetUp() override {
        // The port link library and the channel manager attach here, on the
        // test's machine.
        auto link = port_link::PortLinkLibrary::attach();
        ASSERT_TRUE(link.ok()) << link.error().describe();
        auto chan = mlc::Manager::attach(nullptr);
        ASSERT_TRUE(chan.ok()) << chan.error().describe();
        auto attached = PmlProcess::attach(m_channel);
        ASSERT_TRUE(attached.ok()) << attached.error().describe();
        m_pml = std::move(attached).value();
        // The host program makes the manager window (what starting it on a
        // registration will do).
        auto host = kernel::start_process("qvrhost");
        ASSERT_TRUE(host.ok()) << host.error().describe();
        m_host = *host;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_pml->global().state != PmlManagerReady && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(m_pml->global().state, PmlManagerReady) << "the host made no manager window";
        ASSERT_EQ(PmlOpenPortChannel(*m_pml, 0), 1);
    }
    void TearDown() override {
        if (m_pml)
            PmlClosePortChannel(*m_pml, &m_pml->port(0), CloseMode::Force);
        // The last channel's close tells the host to end.
        if (m_host.handle != kernel::kNullHandle) {
            auto ended = kernel::wait_for_single(m_host.handle, 20'000);
            EXPECT_TRUE(ended.ok() && ended->status == kernel::WaitStatus::Signalled) << "the host did not end";
        }
        m_pml.reset();
        mlc::Manager::detach();
        port_link::PortLinkLibrary::detach();
    }

    struct Outcome {
        int32_t result;
        Bytes value;
        uint8_t type;
    };
    Outcome transact(const Bytes& r) {
        Outcome out{0, Bytes(1024), 0xEE};
        out.result = PmlTransact(*m_pml, &m_pml->port(0), r.data(), int32_t(r.size()), 1024, out.value.data(),
                                 &out.type);
        out.value.resize(out.result > 0 ? size_t(out.result) : 0);
        return out;
    }

    QvrChanChannel m_channel;
    std::unique_ptr<PmlProcess> m_pml;
    kernel::StartedProcess m_host;
};

TEST_F(PmlChannelTest, GetSetEnableAndDisableTrapOfThePrintersObjects) {
    const Outcome model = transact(request(PmlCmdGet, kModelName));
    EXPECT_EQ(model.result, 17);
    EXPECT_EQ(model.type, PmlTypeString);
    const std::string text = "VH Lumora Photo";
    EXPECT_EQ(model.value, concat({{0, 0}, Bytes(text.begin(), text.end())}));

    const Outcome set = transact(set_request(sim::pml::oid::kAlignment, PmlTypeSignedInteger, {0xFB}));
    EXPECT_EQ(set.result, 1);
    EXPECT_EQ(set.value, Bytes{0xFB}) << "the value the printer now holds";
    EXPECT_EQ(transact(request(PmlCmdGet, sim::pml::oid::kAlignment)).value, Bytes{0xFB});

    const Outcome enabled = transact(request(PmlCmdEnableTrap, sim::pml::oid::kNotResponding));
    EXPECT_EQ(enabled.result, 1);
    EXPECT_EQ(enabled.type, PmlTypeEnumeration);
    EXPECT_EQ(enabled.value, Bytes{1});
    const Bytes disable = request(PmlCmdDisableTrap, sim::pml::oid::kNotResponding);
    EXPECT_EQ(PmlTransact(*m_pml, &m_pml->port(0), disable.data(), int32_t(disable.size()), 0, nullptr, nullptr),
              0);
}

TEST_F(PmlChannelTest, ThePrintersRefusals) {
    EXPECT_EQ(transact(request(PmlCmdGet, {1, 9, 9, 9})).result, -6) << "no such object (0x83)";
    EXPECT_EQ(transact(set_request(kModelName, PmlTypeString, {0, 0, 'x'})).result, -13) << "read-only (0x84)";
    EXPECT_EQ(transact(request(PmlCmdGet, kModelName)).result, 17) << "the port serves the next request";
}

TEST_F(PmlChannelTest, AKilledHostIsRestartedByTheNextRegistration) {
    PmlProcess::set_instance(m_pml.get());
    int32_t first = 0;
    ASSERT_EQ(PMLRegister(0, 0, 0, nullptr, &first), 1);
    const HWND window = m_pml->global().manager_window;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    ASSERT_NE(pid, 0u);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    auto ended = kernel::wait_for_single(m_host.handle, 20'000);
    ASSERT_TRUE(ended.ok() && ended->status == kernel::WaitStatus::Signalled);

    int32_t again = 0;
    ASSERT_EQ(PMLRegister(0, 0, 0, nullptr, &again), 1) << "a new host was started";
    EXPECT_EQ(again, 1) << "the first client ended with the channel bound to the dead host's window";
    EXPECT_EQ(m_pml->global().state, PmlManagerReady);
    EXPECT_NE(m_pml->global().manager_window, window);
    EXPECT_TRUE(IsWindow(m_pml->global().manager_window));
    EXPECT_EQ(transact(request(PmlCmdGet, kModelName)).result, 17) << "the fresh channel is answered";
    PMLUnRegister(again);
    EXPECT_EQ(m_pml->port(0).channel, 0);
    // The last channel's close ends the new host too.
    GetWindowThreadProcessId(m_pml->global().manager_window, &pid);
    if (auto host = kernel::open_process(pid); host.ok()) {
        auto gone = kernel::wait_for_single(*host, 20'000);
        EXPECT_TRUE(gone.ok() && gone->status == kernel::WaitStatus::Signalled) << "the new host did not end";
        [[maybe_unused]] auto c = kernel::close_handle(*host);
    }
}

} // namespace
} // namespace qvr::pml::testing
