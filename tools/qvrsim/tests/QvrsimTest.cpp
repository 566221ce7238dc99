// qvrsim as a person runs it: a real process against a machine's running
// printer, in-process on a bus here and in the kernel host there.

#include "platform/testing/TestMachine.h"
#include "platform/vxd/Device.h"
#include "sim/Bus.h"
#include "sim/ControlServer.h"
#include "sim/PmlObjectStore.h"
#include "sim/PortConfig.h"
#include "sim/Printer.h"
#include "sim/engine/tests/JobStreamBuilder.h"
#include "tools/qvrsim/tests/RunProgram.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace qvr::sim {
namespace {

using testing::JobStreamBuilder;

// Runs qvrsim with `args`, under a watchdog.
testing::ProgramRun qvrsim(const std::string& args) { return testing::run_program(QVRSIM_PROGRAM " " + args); }

class QvrsimTest : public qvr::testing::MachineTest {};

// Takes a snapshot of the printer's status after one good command, runs the bad ones, then
// compares, so a refused command that still altered something shows up as a difference.
TEST_F(QvrsimTest, ChangesTheRunningPrinterAndRefusesBadCommandsWithoutChangingIt) {
    Bus bus;
    // Runs in the test's own process, so the qvrsim child reaches this bus through the control
    // socket. Declared after the bus, it is destroyed before it.
    auto server = ControlServer::start(bus);
    ASSERT_TRUE(server.ok()) << server.error().describe();
    struct stat st {};
    ASSERT_EQ(::stat(control_socket_path().c_str(), &st), 0);
    // Only the owner may read or write the socket, so other users of the computer cannot change
    // the printer.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto on = qvrsim("paper-out on");
    EXPECT_EQ(on.code, 0) << on.output;
    // Exit code 0 alone would not prove the printer was reached, as qvrsim also returns 0 when it
    // keeps a change in the printer file. The output tells the two apart: here it is the printer's
    // answer without its leading "ok" line.
    EXPECT_EQ(on.output, "paper-out on\n");
    {
        auto guard = bus.lock();
        // Equality, not a mask test: bit 14 (16384) must be set and every other condition bit
        // clear.
        EXPECT_EQ(bus.stack(0)->pml.store().integer(pml::oid::kConditionBits), 1 << 14);
        EXPECT_TRUE(bus.stack(0)->kept.status().paper_out);
    }
    const std::string before = (*server)->handle("status");
    struct Case {
        const char* args;
        int code;
        const char* says;
    };
    // Each text is the start of the expected output. "--port lpt2 status" passes qvrsim's own
    // check, which drops the port word first, so that refusal comes from the running printer. The
    // quoted 'door open' reaches qvrsim as one argument and must be refused before the words are
    // joined, or it would pass as a valid command.
    const Case bad[] = {
        {"paper-out sideways", 2, "qvrsim: paper-out: expected on or off\n"},
        {"door", 2, "qvrsim: door: expected a state\n"},
        {"fly away", 2, "qvrsim: unknown command fly"},
        {"--port lpt2 status", 2, "qvrsim: no printer on LPT2\n"},
        {"--port lpt7 status", 2, "qvrsim: the port must be lpt1, lpt2 or lpt3\n"},
        {"object 1.1.2.4 busy", 2, "qvrsim: object: integer value out of range\n"},
        {"'door open'", 2, "qvrsim: a word of the command holds a blank"},
        {"mlc loopback slow", 2, "qvrsim: mlc loopback: expected echo, silent, altered, split or slow"},
        {"device-id", 2, "qvrsim: device-id: expected the device ID's text, or default"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.args);
        auto r = qvrsim(c.args);
        EXPECT_EQ(r.code, c.code) << r.output;
        EXPECT_EQ(r.output.rfind(c.says, 0), 0u) << r.output;
        // Exactly one line break: the message stands alone, without the usage text.
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
    EXPECT_EQ((*server)->handle("status"), before);

    auto status = qvrsim("status");
    EXPECT_EQ(status.code, 0);
    EXPECT_NE(status.output.find("conditions: paper-out\n"), std::string::npos) << status.output;
    // The printer itself writes "product-number"; the blank shows that qvrsim put the status into
    // words.
    EXPECT_NE(status.output.find("object 1.1.3.1 product number = 4 1 K7702R"), std::string::npos) << status.output;
    EXPECT_NE(status.output.find("pages printed: 0, job 0, paper out, last job none\n"), std::string::npos)
        << status.output;
}

TEST_F(QvrsimTest, StatusShowsThePagesPrintedAndHowTheLastJobEnded) {
    Bus bus(default_ports(), PrintTo::Pages);
    auto server = ControlServer::start(bus);
    ASSERT_TRUE(server.ok()) << server.error().describe();
    JobStreamBuilder job;
    job.begin_job().page_size(2);
    for (int page = 0; page < 2; ++page)
        job.page_header().config(1, 8).row({0xF0}).page_end();
    job.end_job();
    {
        auto guard = bus.lock();
        PrintEngine& engine = bus.stack(0)->engine->engine();
        // The engine returns how many bytes it took; a smaller number would mean that part of the
        // job was never printed.
        ASSERT_EQ(engine.accept(job.bytes), job.bytes.size());
        engine.settle();
        // A second job cut off by the channel's close.
        JobStreamBuilder cut;
        cut.begin_job().page_size(2).page_header();
        ASSERT_EQ(engine.accept(cut.bytes), cut.bytes.size());
        engine.reset(ResetCause::ChannelClosed);
    }
    auto status = qvrsim("status");
    EXPECT_EQ(status.code, 0) << status.output;
    // Two whole pages of job 1 and the page job 2 had begun when it was cut make 3. "job 0" stands
    // although two jobs were seen, because none is open any more.
    EXPECT_NE(status.output.find("pages printed: 3, job 0, last job 2 cut\n"), std::string::npos) << status.output;
}

// Connections that send nothing do not keep others waiting: each is cut off
// at its time limit, with a word of why.
TEST_F(QvrsimTest, SilentClientsHoldUpNoOtherAndAreCutOffInTime) {
    Bus bus;
    auto server = ControlServer::start(bus);
    ASSERT_TRUE(server.ok()) << server.error().describe();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = control_socket_path().string();
    // Strictly less, because the copy below also takes the terminating zero.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    std::vector<UniqueFd> silent;
    for (int i = 0; i < 16; ++i) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        if (i % 2) {
            ASSERT_EQ(::send(fd.get(), "stat", 4, MSG_NOSIGNAL), 4); // half a line, never ended
        }
        // Moving the descriptor into the vector keeps the connection open past this turn of the
        // loop; otherwise it would close at once and hold nobody up.
        silent.push_back(std::move(fd));
    }
    // Asked while all 16 connections are still open, so an answer here shows that the server does
    // not serve them strictly one after the other.
    auto status = qvrsim("status");
    EXPECT_EQ(status.code, 0) << status.output;
    EXPECT_NE(status.output.find("conditions: "), std::string::npos) << status.output;
    for (auto& fd : silent) {
        std::string answer;
        char buffer[256];
        pollfd p{fd.get(), POLLIN, 0};
        // The answer may come in pieces, so it is gathered until the server closes the connection.
        // If nothing comes for 10 seconds the loop ends too, and the comparison below fails
        // instead of hanging.
        while (::poll(&p, 1, 10'000) == 1) {
            const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, size_t(n));
        }
        EXPECT_EQ(answer, "error: printer control: no answer in time\n");
    }
}

// Another printer's model goes into whatever device ID the printer file gives,
// with or without a model field, and the ID comes back whole when it goes off.
TEST_F(QvrsimTest, AnotherPrinterReplacesTheModelOfAnyDeviceId) {
    struct Case {
        const char* id;
        const char* other;
    };
    // A model field is replaced where it stands, whether it ends with a semicolon or with the
    // text; without one, a new field goes in front of the others.
    const Case cases[] = {
        {"MFG:VH;MDL:Lumora Photo;CMD:MLC;", "MFG:VH;MDL:Lumora Office;CMD:MLC;"},
        {"MFG:VH;CMD:MLC;", "MDL:Lumora Office;MFG:VH;CMD:MLC;"},
        {"MFG:VH;MDL:Lumora Photo", "MFG:VH;MDL:Lumora Office"},
        {"MDL:", "MDL:Lumora Office"},
        {"", "MDL:Lumora Office;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto config = parse_port_config(std::string("[printer]\ndevice_id = ") + c.id + "\n");
        ASSERT_TRUE(config.ok()) << config.error().describe();
        PortConfigs ports;
        ports[0] = *config;
        Bus bus(ports);
        auto server = ControlServer::start(bus);
        ASSERT_TRUE(server.ok()) << server.error().describe();
        // Asks the server directly, without a qvrsim process, so the answer still has the "ok"
        // line that qvrsim strips.
        EXPECT_EQ((*server)->handle("other-printer on"), "ok\nother-printer on\n");
        {
            auto guard = bus.lock();
            EXPECT_EQ(bus.printer(0)->config().device_id, c.other);
        }
        EXPECT_EQ((*server)->handle("other-printer off"), "ok\nother-printer off\n");
        // Declared last, so the lock is released before the server and the bus are destroyed at
        // the end of each turn.
        auto guard = bus.lock();
        EXPECT_EQ(bus.printer(0)->config().device_id, c.id);
    }
}

TEST_F(QvrsimTest, WithoutARunningPrinterItSaysSoAndExitsThree) {
    auto r = qvrsim("status");
    EXPECT_EQ(r.code, 3) << r.output;
    // Only the start is compared, because qvrsim adds what the printer file would start the
    // printer with.
    EXPECT_EQ(r.output.rfind("qvrsim: no running printer on this machine", 0), 0u) << r.output;
    // With no command at all, qvrsim prints its usage and ends before it looks for a printer,
    // hence 2 and not 3.
    EXPECT_EQ(qvrsim("").code, 2);
}

TEST_F(QvrsimTest, ReachesThePrinterInsideTheKernelHost) {
    // Opening the port starts the machine's kernel host with its simulated printer.
    auto port = vxd::Device::open("LPT1");
    ASSERT_TRUE(port.ok()) << port.error().describe();
    auto r = qvrsim("door open");
    EXPECT_EQ(r.code, 0) << r.output;
    auto status = qvrsim("status");
    EXPECT_EQ(status.code, 0) << status.output;
    // The line break right after "door open" shows that no other condition follows it.
    EXPECT_NE(status.output.find("conditions: door open\n"), std::string::npos) << status.output;
}

// Before its printer runs, a change is kept in the printer file and the
// printer starts with it; a change while it runs replaces what was kept, so
// it does not come back at the next start.
TEST_F(QvrsimTest, BeforeThePrinterRunsAChangeIsKeptForItsStart) {
    // "busy off" counts as the same command as "busy on", since only the first word is compared.
    // It therefore overwrites that line, and four changes leave three lines.
    for (const char* change : {"paper-out on", "door open", "busy on", "busy off"}) {
        auto r = qvrsim(change);
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_NE(r.output.find("keeps \"" + std::string(change) + "\" for its start"), std::string::npos) << r.output;
    }
    auto before = qvrsim("status");
    EXPECT_EQ(before.code, 3) << before.output;
    EXPECT_NE(before.output.find("starts it with these conditions:\n  paper-out on\n  door open\n  busy off\n"),
              std::string::npos)
        << before.output;
    EXPECT_EQ(qvrsim("paper-out sideways").code, 2); // a bad command is not kept
    auto config = load_port_config(port_config_path(0));
    ASSERT_TRUE(config.ok()) << config.error().describe();
    // Order matters: new commands go to the end, and a replaced one keeps its place.
    EXPECT_EQ(config->printer->layers.conditions, (std::vector<std::string>{"paper-out on", "door open", "busy off"}));

    auto port = vxd::Device::open("LPT1");
    ASSERT_TRUE(port.ok()) << port.error().describe();
    auto running = qvrsim("status");
    EXPECT_EQ(running.code, 0) << running.output;
    // The running printer lists conditions in its own order, not the file's, and "busy off" adds
    // none.
    EXPECT_NE(running.output.find("conditions: door open paper-out\n"), std::string::npos) << running.output;
    EXPECT_EQ(qvrsim("paper-out off").code, 0);
    // Read again from disk, since the exit code above tells only that the printer took the change.
    config = load_port_config(port_config_path(0));
    ASSERT_TRUE(config.ok());
    // The kept line is rewritten in place as "paper-out off", not removed, and the other two stay
    // as they were.
    EXPECT_EQ(config->printer->layers.conditions, (std::vector<std::string>{"paper-out off", "door open", "busy off"}));
}

TEST_F(QvrsimTest, StatusNamesEveryObjectInWords) {
    auto port = vxd::Device::open("LPT1");
    ASSERT_TRUE(port.ok()) << port.error().describe();
    auto status = qvrsim("status");
    ASSERT_EQ(status.code, 0) << status.output;
    EXPECT_NE(status.output.find("object 1.1.3.1 product number = "), std::string::npos) << status.output;
    int objects = 0;
    std::istringstream lines(status.output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("object "))
            continue;
        ++objects;
        // "object <oid> <words> = <value>": words of letters, not the number again.
        const size_t name = line.find(' ', 7) + 1, equals = line.find(" = ");
        ASSERT_NE(equals, std::string::npos) << line;
        ASSERT_LT(name, equals) << line;
        EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(line[name]))) << line;
        // A dash left over would mean the printer's raw name was shown without its dashes turned
        // into blanks.
        EXPECT_EQ(line.substr(name, equals - name).find('-'), std::string::npos) << line;
    }
    // Without a lower limit the test would pass on a status that lists no objects; more than 33
    // are welcome.
    EXPECT_GE(objects, 33);
}

} // namespace
} // namespace qvr::sim
