// The printer connection against the real stack, across processes: the
// probe (qvrstatusprobe, the connection with QVRMGMT, QVRCHAN and the real
// language monitor's receiver side), QVRHOST, and the kernel host with the
// simulated printer, each a process of its own on the test's machine.

#include "platform/machine/Machine.h"
#include "platform/testing/TestMachine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

struct ProbeRun {
    int exit_code = -1;
    std::map<std::string, long long> results;
    std::vector<std::string> calls;
    std::string output;

    long long operator[](const std::string& name) const {
        auto it = results.find(name);
        return it == results.end() ? -99999 : it->second;
    }
    size_t position(const std::string& call) const {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i] == call)
                return i;
        return calls.size();
    }
};

// `scenario` is one of the probe's fixed words; the probe is bounded by a
// time limit of its own (its waits) and by `timeout`.
ProbeRun run_probe(const std::string& scenario) {
    ProbeRun run;
    const auto program = qvr::machine::build_output_dir().value_or(qvr::machine::system_dir()) / "qvrstatusprobe";
    const std::string command = "timeout -k 5 150 " + program.string() + " " + scenario + " 2>&1";
    FILE* probe = ::popen(command.c_str(), "r");
    if (!probe)
        return run;
    char chunk[4096];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, probe))
        run.output.append(chunk, n);
    const int status = ::pclose(probe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("call ", 0) == 0) {
            run.calls.push_back(line.substr(5));
            continue;
        }
        const size_t space = line.rfind(' ');
        if (space != std::string::npos && space + 1 < line.size())
            run.results[line.substr(0, space)] = std::atoll(line.c_str() + space + 1);
    }
    return run;
}

class PrinterStatusTest : public qvr::testing::MachineTest {};

TEST_F(PrinterStatusTest, ConnectsToThisPrinterAndHearsItsTraps) {
    const ProbeRun run = run_probe("connect");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run["connect"], 1) << run.output;
    EXPECT_EQ(run["link"], 1);
    EXPECT_EQ(run["port"], 0);
    EXPECT_EQ(run["receiving"], 1);
    EXPECT_EQ(run["door-before"], 0);
    EXPECT_EQ(run["door-trap"], 1) << run.output;
    EXPECT_EQ(run["door-after"], 1);
    EXPECT_EQ(run["paper-out-trap"], 1) << run.output;
    // The condition bits in their order, each with its masked bit.
    EXPECT_LT(run.position("OnPaperJam 2"), run.position("OnNoPaperInTray 16384")) << run.output;
    EXPECT_EQ(run["ended"], 1);
    EXPECT_EQ(run["link-after"], 0);
    EXPECT_EQ(run["port-after"], -1);
    // The declarations stay across connections.
    EXPECT_EQ(run["reconnect"], 1);
}

TEST_F(PrinterStatusTest, AReadBetweenATrapAndItsCallbackLosesNoEdge) {
    const ProbeRun run = run_probe("read-between");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(run["connect"], 1) << run.output;
    EXPECT_EQ(run["door-read"], 1);
    EXPECT_EQ(run["door-trap"], 1) << run.output;
}

TEST_F(PrinterStatusTest, AnotherPrinterOnThePortIsTold) {
    const ProbeRun run = run_probe("other-printer");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(run["first-connect"], 1) << run.output;
    EXPECT_EQ(run["connect"], 0);
    EXPECT_EQ(run["link"], -39);
    EXPECT_EQ(run["port"], -1);
    EXPECT_EQ(run["registered"], 0);
}

TEST_F(PrinterStatusTest, APrinterThatDoesNotAnswerCostsOneRequestTimeOut) {
    machine().set_time_scale(10);
    const ProbeRun run = run_probe("silent");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(run["first-connect"], 1) << run.output;
    EXPECT_EQ(run["connect"], 0);
    EXPECT_EQ(run["link"], 0);
    EXPECT_EQ(run["last-failure"], -8);
    // One request's time-out of 10 machine seconds, not one for each of the
    // 26 requests a connect makes.
    EXPECT_LT(run["took"], 30'000) << run.output;
}

TEST_F(PrinterStatusTest, ValuesAreReadAndWrittenInThePrintersForm) {
    const ProbeRun run = run_probe("values");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(run["connect"], 1) << run.output;
    EXPECT_EQ(run["set-alignment"], 1);
    EXPECT_EQ(run["get-alignment"], 1);
    EXPECT_EQ(run["alignment"], -4);
    EXPECT_EQ(run["raw-read"], 1);
    EXPECT_EQ(run["raw-alignment"], -48);
    EXPECT_EQ(run["get-alignment-2"], 0);
    EXPECT_GE(run["set-cartridge-state"], 1);
    EXPECT_EQ(run["set-cartridge-state-4"], 0);
    EXPECT_EQ(run["clean-2"], 0);
    EXPECT_EQ(run["action-9"], 0);
}

} // namespace
