// The spooler under careless and hostile clients: each case is one way a
// client could take the spooler from everyone else, and each checks that
// the others are still served.

#include "platform/files/Files.h"
#include "platform/machine/Machine.h"
#include "platform/spooler/Client.h"
#include "platform/spooler/daemon/Service.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <memory>
#include <thread>

namespace qvr::spooler::testing {
namespace {

using vxd::testing::Child;
using vxd::testing::RawClient;
using vxd::testing::ends_in_time;
using vxd::testing::read_file;
using vxd::wire::Writer;
using ::testing::HasSubstr;

class SpoolerHostileClientTest : public SpoolerTest {
protected:
    // A connection to the spooler (started when absent) spoken to by hand.
    static RawClient connect() {
        auto fd = connect_to_spooler();
        EXPECT_TRUE(fd.ok()) << fd.error().describe();
        return RawClient(fd ? std::move(*fd) : UniqueFd());
    }
    // The error word of the reply to one request, or -1 without a reply.
    static int64_t ask(RawClient& raw, Request request, const Writer& body = Writer()) {
        (void)raw.send(vxd::wire::Kind(request), body);
        auto reply = raw.receive();
        if (!reply || reply->kind != vxd::wire::Kind(Request::Reply))
            return -1;
        vxd::wire::Reader r(reply->body);
        const uint32_t error = r.u32();
        return r.ok() ? int64_t(error) : -1;
    }
    // A connection with a document open on printer P1; its job's id.
    static uint32_t start_document(RawClient& raw) {
        EXPECT_EQ(ask(raw, Request::OpenPrinter, Writer().text("P1")), 0);
        (void)raw.send(vxd::wire::Kind(Request::StartDoc), Writer().text("stalled").text("").text("RAW"));
        auto reply = raw.receive();
        EXPECT_TRUE(reply.has_value());
        if (!reply)
            return 0;
        vxd::wire::Reader r(reply->body);
        EXPECT_EQ(r.u32(), 0u);
        return r.u32();
    }
    // Connections that each ask for the printers, kept open.
    struct Answers {
        size_t served = 0, refused = 0; // answered 0, or ERROR_TOO_MANY_OPEN_FILES
        std::vector<RawClient> raws;
    };
    static Answers connect_many(size_t count) {
        Answers answers;
        for (size_t i = 0; i < count; ++i) {
            RawClient raw = connect();
            const int64_t error = ask(raw, Request::EnumPrinters);
            answers.served += error == 0;
            answers.refused += error == ERROR_TOO_MANY_OPEN_FILES;
            answers.raws.push_back(std::move(raw));
        }
        return answers;
    }
    // A child that starts the spooler with these limits of `resource`
    // (RLIM_INFINITY as `hard`: the hard limit kept), reports "started" and
    // waits for go().
    static std::unique_ptr<Child> start_spooler_limited(int resource, rlim_t soft, rlim_t hard) {
        return std::make_unique<Child>([=](Child& c) {
            rlimit limit{};
            if (::getrlimit(resource, &limit) != 0)
                return 1;
            limit.rlim_cur = soft;
            if (hard != RLIM_INFINITY)
                limit.rlim_max = hard;
            if (::setrlimit(resource, &limit) != 0)
                return 1;
            auto fd = connect_to_spooler();
            c.report(fd ? "started" : fd.error().describe());
            c.wait_for_go();
            return 0;
        });
    }
    static std::string spooler_log() { return read_file(machine::root() / "spooler" / "spooler.log"); }
};

// Sends requests and reads none of the replies, until the spooler takes no
// more of them (or has cut the connection).
void pipeline_without_reading(RawClient& raw) {
    ASSERT_EQ(::fcntl(raw.fd(), F_SETFL, O_NONBLOCK), 0);
    const uint32_t head[2] = {0, uint32_t(Request::GetPrinter)};
    auto refused_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - refused_since < std::chrono::milliseconds(300)) {
        const ssize_t n = ::send(raw.fd(), head, sizeof head, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN)
            return;
        if (n < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        else
            refused_since = std::chrono::steady_clock::now();
    }
}

TEST_F(SpoolerHostileClientTest, AClientThatReadsNothingHoldsUpNeitherACancelOfItsJobNorOtherClients) {
    set_spooler_setting("ReplyStallMs", 600000);
    add_printer("P1", "LPT1:");
    RawClient stalled = connect();
    const uint32_t job = start_document(stalled);
    ASSERT_NE(job, 0u);
    ASSERT_NO_FATAL_FAILURE(pipeline_without_reading(stalled));
    EXPECT_TRUE(ends_in_time(
        [&] {
            HANDLE h = nullptr;
            ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("P1"), &h, nullptr));
            EXPECT_TRUE(SetJobA(h, job, 0, nullptr, JOB_CONTROL_CANCEL)) << GetLastError();
            EXPECT_TRUE(ClosePrinter(h));
            print("P1", "after", "next job");
        },
        [&] { stalled = RawClient(UniqueFd()); }));
    EXPECT_TRUE(wait_for_line("EndDocPort LPT1:"));
    stalled = RawClient(UniqueFd());
}

TEST_F(SpoolerHostileClientTest, AClientThatReadsNothingIsCutOffAloneAtTheStallLimit) {
    set_spooler_setting("ReplyStallMs", 300);
    add_printer("P1", "LPT1:");
    RawClient stalled = connect();
    ASSERT_NE(start_document(stalled), 0u);
    ASSERT_NO_FATAL_FAILURE(pipeline_without_reading(stalled));
    // Read nothing until the cut: what is read lets the spooler go on.
    EXPECT_TRUE(eventually([] { return spooler_log().find("it takes nothing it is sent; cut off") != std::string::npos; }));
    EXPECT_TRUE(stalled.ended_by_host());
    EXPECT_TRUE(ends_in_time([&] { print("P1", "after", "next job"); }));
    EXPECT_TRUE(wait_for_line("EndDocPort LPT1:"));
}

// A request whose header claims more than its kind can need ends the
// connection at its header: the spooler neither waits for nor takes memory
// for the body.
TEST_F(SpoolerHostileClientTest, ARequestClaimingMoreThanItsKindNeedsEndsTheConnection) {
    add_printer("P1", "LPT1:");
    struct Claim {
        const char* name;
        bool in_document;
        Request kind;
        uint32_t size;
    } claims[] = {
        {"write of 17 MiB", true, Request::Write, vxd::wire::kMaxBody},
        {"write beyond a write's bound", true, Request::Write, 4 + kMaxWriteBytes + 1},
        {"open of 1 MiB", false, Request::OpenPrinter, 1u << 20},
        {"a reply sent to the spooler", false, Request::Reply, 4096},
        {"unknown kind", false, Request(77), 4096},
    };
    for (const Claim& c : claims) {
        RawClient raw = connect();
        if (c.in_document) {
            ASSERT_NE(start_document(raw), 0u) << c.name;
        }
        ASSERT_TRUE(raw.send_header(c.size, uint32_t(c.kind))) << c.name;
        EXPECT_TRUE(raw.ended_by_host()) << c.name;
    }
    RawClient good = connect();
    EXPECT_EQ(ask(good, Request::EnumPrinters), 0);
}

// A request begun and left unfinished holds the connection's thread and the
// memory of its body only until the stall limit.
TEST_F(SpoolerHostileClientTest, ARequestLeftUnfinishedEndsTheConnectionAtTheStallLimit) {
    set_spooler_setting("ReplyStallMs", 300);
    add_printer("P1", "LPT1:");
    struct Unfinished {
        const char* name;
        size_t header_bytes; // of the header's 8
        size_t body_bytes;   // of the 1 MiB write it claims
    } cases[] = {{"half a header", 4, 0}, {"a header alone", 8, 0}, {"half a body", 8, 512u << 10}};
    for (const Unfinished& c : cases) {
        RawClient raw = connect();
        ASSERT_NE(start_document(raw), 0u) << c.name;
        std::vector<uint8_t> bytes(8 + c.body_bytes, 0);
        const uint32_t head[2] = {4 + kMaxWriteBytes, uint32_t(Request::Write)};
        std::memcpy(bytes.data(), head, sizeof head);
        bytes.erase(bytes.begin() + ptrdiff_t(c.header_bytes), bytes.begin() + 8);
        ASSERT_TRUE(ends_in_time([&] {
            EXPECT_EQ(::send(raw.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())) << c.name;
        }));
        EXPECT_TRUE(raw.ended_by_host()) << c.name;
    }
    EXPECT_TRUE(ends_in_time([&] { print("P1", "after", "next job"); }));
}

TEST_F(SpoolerHostileClientTest, ConnectionsBeyondTheCapOfAProcessAreRefusedAndOthersStillServed) {
    Answers answers = connect_many(daemon::kMaxConnectionsPerProcess + 4);
    EXPECT_EQ(answers.served, daemon::kMaxConnectionsPerProcess);
    EXPECT_EQ(answers.refused, 4u);
    Child other([](Child& c) {
        RawClient raw = connect();
        c.report(std::to_string(ask(raw, Request::EnumPrinters)));
        return 0;
    });
    EXPECT_EQ(other.next_report(), "0");
    answers.raws.clear();
    EXPECT_TRUE(eventually([] {
        RawClient raw = connect();
        return ask(raw, Request::EnumPrinters) == 0;
    }));
}

// The spooler's limits are its own: one started by a process with few
// descriptors serves more connections than that process could have had.
TEST_F(SpoolerHostileClientTest, ASpoolerStartedByAProcessWithFewDescriptorsServesMoreConnections) {
    auto starter = start_spooler_limited(RLIMIT_NOFILE, 40, RLIM_INFINITY);
    ASSERT_EQ(starter->next_report(), "started");
    const Answers answers = connect_many(60);
    EXPECT_EQ(answers.served, 60u);
    starter->go();
    EXPECT_EQ(starter->wait(), 0);
}

// A spooler whose process may have few descriptors, or little address
// space for threads, whatever it does with its limits: connections beyond
// what it can serve are answered with a refusal, never left waiting, and it
// serves on.
TEST_F(SpoolerHostileClientTest, ConnectionsBeyondWhatTheSpoolerCanServeAreRefusedNotLeftWaiting) {
    // The address space a spooler takes when it serves one connection.
    uint64_t spooler_bytes = 0;
    {
        RawClient raw = connect();
        ASSERT_EQ(ask(raw, Request::EnumPrinters), 0);
        std::ifstream status("/proc/" + std::to_string(spooler_pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0)
                spooler_bytes = std::stoull(line.substr(7)) << 10;
        ASSERT_GT(spooler_bytes, 0u);
    }
    const pid_t first = spooler_pid();
    ASSERT_TRUE(eventually([&] { return ::kill(first, 0) != 0; }));
    std::filesystem::remove(machine::runtime_dir() / "spooler.pid");
    struct Limit {
        const char* name;
        int resource;
        rlim_t value;
    } limits[] = {
        {"few descriptors", RLIMIT_NOFILE, 40},
        {"room for few threads", RLIMIT_AS, spooler_bytes + (96u << 20)},
    };
    for (const Limit& limit : limits) {
        SCOPED_TRACE(limit.name);
        auto starter = start_spooler_limited(limit.resource, limit.value, limit.value);
        ASSERT_EQ(starter->next_report(), "started");
        pid_t spooler = 0;
        ASSERT_TRUE(eventually([&] { return (spooler = spooler_pid()) > 0 && ::kill(spooler, 0) == 0; }));
        {
            const Answers answers = connect_many(60);
            EXPECT_GT(answers.served, 0u);
            EXPECT_GT(answers.refused, 0u);
            EXPECT_EQ(answers.served + answers.refused, 60u) << "a connection was left without an answer";
        }
        EXPECT_TRUE(eventually([] {
            RawClient raw = connect();
            return ask(raw, Request::EnumPrinters) == 0;
        }));
        EXPECT_EQ(spooler_pid(), spooler) << "the spooler did not live through it";
        starter->go();
        EXPECT_EQ(starter->wait(), 0);
        ASSERT_TRUE(eventually([&] { return ::kill(spooler, 0) != 0; }));
        std::filesystem::remove(machine::runtime_dir() / "spooler.pid");
    }
}

} // namespace
} // namespace qvr::spooler::testing
