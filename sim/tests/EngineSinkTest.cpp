// The print engine behind the MLC side's socket 2, through its adapter.

#include "MlcHost.h"

#include "platform/testing/TestMachine.h"
#include "platform/user/tests/Watchdog.h"
#include "sim/EngineSink.h"
#include "sim/Journal.h"
#include "sim/engine/tests/JobStreamBuilder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace qvr::sim::testing {
namespace {

class EngineSinkTest : public qvr::testing::MachineTest {
protected:
    void SetUp() override {
        EngineConfig config;
        config.pages_dir = machine_root() / "printer" / "pages";
        engine = std::make_unique<EngineSink>(config, h.clock);
        h.printer->mlc.set_sink(*engine);
        h.bring_up();
        ASSERT_EQ(h.open(2, 0), 8);
    }
    // Sends the stream in packets as the host's credit allows, taking the printer's credit as it comes.
    void send(const Bytes& stream) {
        size_t at = 0;
        uint32_t credit = 8;
        while (at < stream.size()) {
            while (credit > 0 && at < stream.size()) {
                const size_t n = std::min<size_t>(4090, stream.size() - at);
                h.write(h.data(0x80, 2, Bytes(stream.begin() + ptrdiff_t(at), stream.begin() + ptrdiff_t(at + n))));
                at += n;
                --credit;
            }
            engine->engine().settle();
            if (at == stream.size())
                break;
            auto p = h.read();
            ASSERT_TRUE(p.has_value()) << "no credit from the printer\n" << h.log.dump();
            ASSERT_EQ(p->at(6), 0x03);
            credit += uint32_t(p->at(9) << 8 | p->at(10));
        }
    }

    // An engine beside the port whose page 1 file is a pipe nobody reads
    // yet: it is held on page 1 until read_page1().
    std::unique_ptr<EngineSink> held_on_page1() {
        std::filesystem::create_directories(beside_pages());
        EngineConfig config;
        config.pages_dir = beside_pages();
        auto beside = std::make_unique<EngineSink>(config, h.clock, EngineRuns::Beside);
        EXPECT_EQ(::mkfifo((page1().string() + ".tmp").c_str(), 0600), 0);
        return beside;
    }
    std::filesystem::path beside_pages() const { return machine_root() / "printer" / "beside"; }
    std::filesystem::path page1() const { return beside_pages() / "job0001-page001.png"; }
    // Takes page 1 out of the pipe, which lets the engine go on.
    std::string read_page1() {
        std::string png;
        const int reader = ::open((page1().string() + ".tmp").c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(reader, 0);
        char buffer[4096];
        for (ssize_t n; reader >= 0 && (n = ::read(reader, buffer, sizeof buffer)) > 0;)
            png.append(buffer, size_t(n));
        if (reader >= 0)
            ::close(reader);
        return png;
    }

    MlcHost h;
    std::unique_ptr<EngineSink> engine;
};

TEST_F(EngineSinkTest, AJobOnSocketTwoIsPrintedAndItsClockBlockSetsTheClock) {
    JobStreamBuilder job;
    job.begin_job().clock({26, 12, 19, 7, 4, 30, 0}).page_size(2).page_header().config(1, 8);
    for (int row = 0; row < 40; ++row)
        job.row(Bytes(24, uint8_t(row * 5)));
    job.page_end().end_job();
    send(job.bytes);
    EXPECT_EQ(h.exchange(mlc::transaction({0x02, 0x80, 2})), mlc::transaction({0x82, 0}));
    engine->engine().settle();
    h.advance_ms(1);
    ASSERT_EQ(engine->jobs().jobs().size(), 1u) << h.log.dump();
    const JobRecord& record = engine->jobs().jobs().front();
    EXPECT_EQ(record.end, JobEnd::Complete) << record.describe();
    EXPECT_EQ(record.pages, 1u) << record.describe();
    EXPECT_EQ(record.bytes, job.bytes.size());
    EXPECT_EQ(h.printer->pml.store().find(pml::oid::kClock)->value, (Bytes{26, 12, 19, 7, 4, 30, 0}));
    EXPECT_EQ(engine->status().pages_printed, 1u);
}

TEST_F(EngineSinkTest, AStoppedEngineWithholdsCreditAndAResetCutsTheJob) {
    JobStreamBuilder job;
    job.begin_job().page_size(2).page_header().config(1, 8);
    h.write(h.data(0x80, 2, job.bytes));
    EXPECT_FALSE(h.read().has_value());
    // Stopped, it takes no more: once the host has used its credit, a request for more brings none.
    engine->stop();
    JobStreamBuilder rows;
    for (int row = 0; row < 200; ++row)
        rows.row(Bytes(24, 0x11));
    for (int i = 0; i < 7; ++i)
        h.write(h.data(0x80, 2, Bytes(rows.bytes.begin(), rows.bytes.begin() + 4090)));
    // The last packet of room goes to the host, which held no credit; then there is none.
    EXPECT_EQ(h.expect_packet(), mlc::transaction({0x03, 0x80, 2, 0, 1}));
    h.write(h.data(0x80, 2, Bytes(rows.bytes.begin(), rows.bytes.begin() + 4090)));
    EXPECT_EQ(h.exchange(mlc::transaction({0x04, 0x80, 2, 0xFF, 0xFF})), mlc::transaction({0x84, 0, 0, 0}));
    h.printer->mlc.send_error(0x06);
    EXPECT_EQ(h.expect_packet(), mlc::transaction({0x7F, 0x06}));
    engine->resume();
    engine->engine().settle();
    ASSERT_EQ(engine->jobs().jobs().size(), 1u) << h.log.dump();
    EXPECT_EQ(engine->jobs().jobs().front().end, JobEnd::Reset);
}

// Beside the port, the engine draws while the port takes packets. Page 1's
// file is a pipe nobody reads yet, so the engine is held in the middle of
// putting page 1 on paper for as long as the test likes; an engine on the
// port's path would hold the host's write of page 1's end with it.
TEST_F(EngineSinkTest, APageStillBeingDrawnDoesNotStopThePortTakingTheNextPackets) {
    user::testing::Watchdog watchdog(std::chrono::seconds(60));
    const auto held = held_on_page1();
    EngineSink& beside = *held;
    h.printer->mlc.set_sink(beside);

    JobStreamBuilder first;
    first.begin_job().page_size(2).page_header().config(1, 8).row(Bytes(24, 0x40)).page_end();
    JobStreamBuilder second;
    second.page_header().config(1, 8);
    // Rows for seven packets.
    for (int row = 0; second.bytes.size() < 6 * 4090 + 100; ++row)
        second.row(Bytes(600, uint8_t(row)));
    second.page_end().end_job();
    std::vector<Bytes> packets{first.bytes};
    for (size_t at = 0; at < second.bytes.size(); at += 4090)
        packets.emplace_back(second.bytes.begin() + ptrdiff_t(at),
                             second.bytes.begin() + ptrdiff_t(std::min(at + 4090, second.bytes.size())));
    ASSERT_EQ(packets.size(), 8u) << "the host's whole credit";

    uint64_t sent = 0;
    for (const Bytes& payload : packets) {
        h.write(h.data(0x80, 2, payload));
        sent += payload.size();
    }
    EXPECT_EQ(h.printer->mlc.channel(2)->bytes_in, sent) << h.log.dump();
    // The port answers the host meanwhile too, and grants the packet of room left.
    EXPECT_EQ(h.expect_packet(), mlc::transaction({0x03, 0x80, 2, 0, 1}));
    EXPECT_EQ(h.exchange(mlc::transaction({0x04, 0x80, 2, 0xFF, 0xFF})), mlc::transaction({0x84, 0, 0, 0}));
    EXPECT_FALSE(std::filesystem::exists(page1())) << "page 1 is still being put on paper";
    EXPECT_TRUE(beside.jobs().jobs().empty());
    // The host is done and ends the link: the printer still prints what it took in.
    EXPECT_EQ(h.exchange(mlc::transaction({0x02, 0x80, 2})), mlc::transaction({0x82, 0}));
    EXPECT_EQ(h.exchange(mlc::transaction({0x08})), mlc::transaction({0x88, 0}));
    EXPECT_FALSE(h.printer->mlc.running());

    // Page 1 comes out; the engine takes the rest of the buffer.
    EXPECT_EQ(read_page1().substr(1, 3), "PNG");
    for (int look = 0; look < 100 && beside.jobs().jobs().empty(); ++look) {
        beside.wait_done();
        h.advance_ms(1);
    }
    ASSERT_EQ(beside.jobs().jobs().size(), 1u) << h.log.dump();
    const JobRecord& record = beside.jobs().jobs().front();
    EXPECT_EQ(record.end, JobEnd::Complete) << record.describe();
    EXPECT_EQ(record.bytes, sent);
    EXPECT_EQ(record.page_files, (std::vector<std::filesystem::path>{page1(), beside_pages() / "job0001-page002.png"}));
    EXPECT_EQ(beside.status().pages_printed, 2u);
    h.printer->mlc.set_sink(*engine);
}

// Beside the port, once the link has ended only the engine's own call
// settles the printer. The engine is held on page 1 while the rest of the
// job comes in and the link ends; let go, it takes back page 1's piece in
// that call and must be given the rest there too, or the job never ends.
TEST_F(EngineSinkTest, AfterTheLinkEndsTheEnginesOwnCallsPrintTheRestOfTheJob) {
    user::testing::Watchdog watchdog(std::chrono::seconds(60));
    const auto held = held_on_page1();
    EngineSink& beside = *held;
    // What the bus does with the call: the printer settles under its lock.
    std::mutex bus;
    std::condition_variable settled;
    beside.on_bytes_done([&](EngineSink::BusLock) {
        {
            std::lock_guard guard(bus);
            h.printer->mlc.settle();
        }
        settled.notify_all();
        return true;
    });
    h.printer->mlc.set_sink(beside);

    JobStreamBuilder first;
    first.begin_job().page_size(2).page_header().config(1, 8).row(Bytes(24, 0x40)).page_end();
    JobStreamBuilder second;
    second.page_header().config(1, 8).row(Bytes(24, 0x41)).page_end().end_job();
    h.write(h.data(0x80, 2, first.bytes));
    h.write(h.data(0x80, 2, second.bytes));
    EXPECT_EQ(h.exchange(mlc::transaction({0x02, 0x80, 2})), mlc::transaction({0x82, 0}));
    EXPECT_EQ(h.exchange(mlc::transaction({0x08})), mlc::transaction({0x88, 0}));

    EXPECT_EQ(read_page1().substr(1, 3), "PNG");
    std::unique_lock guard(bus);
    EXPECT_TRUE(settled.wait_for(guard, std::chrono::seconds(30), [&] { return !beside.jobs().jobs().empty(); }))
        << "the rest of the job stayed in the printer's buffer\n" << h.log.dump();
    if (!beside.jobs().jobs().empty()) {
        EXPECT_EQ(beside.jobs().jobs().front().end, JobEnd::Complete);
        EXPECT_EQ(beside.jobs().jobs().front().bytes, first.bytes.size() + second.bytes.size());
    }
    guard.unlock();
    beside.wait_done();
    h.printer->mlc.set_sink(*engine);
}

// Two pages of ten rows.
JobStreamBuilder two_page_job() {
    JobStreamBuilder job;
    job.begin_job().page_size(2);
    for (int page = 0; page < 2; ++page) {
        job.page_header().config(1, 8);
        for (int row = 0; row < 10; ++row)
            job.row(Bytes(24, 0x40));
        job.page_end();
    }
    job.end_job();
    return job;
}

// A printer given a pages folder prints through its own engine, paced as its file says.
class PrinterStackEngineTest : public qvr::testing::MachineTest {};

TEST_F(PrinterStackEngineTest, ThePrinterFilesSpeedDryingAndSheetsPaceTheStacksEngine) {
    auto config = parse_port_config("[engine]\nspeed = 100\ndrying_ms = 500\nsheets = 1\n");
    ASSERT_TRUE(config.ok()) << config.error().describe();
    MlcHost h(*config->printer, machine_root() / "printer" / "pages");
    ASSERT_NE(h.printer->engine, nullptr);
    EXPECT_EQ(&h.printer->mlc.sink(), h.printer->engine.get());
    h.bring_up();
    ASSERT_EQ(h.open(2, 0), 8);
    const JobStreamBuilder job = two_page_job();
    h.write(h.data(0x80, 2, job.bytes));
    // The printer looks at every register access; here once a model millisecond.
    auto run_ms = [&](int ms) {
        for (int i = 0; i < ms; ++i)
            h.advance_ms(1);
    };
    run_ms(1);
    const pml::ObjectStore& objects = h.printer->pml.store();
    EXPECT_EQ(objects.integer(pml::oid::kBusyBits).value_or(0) & 1, 1) << "ten rows at 100 a second take 100 ms";
    run_ms(150);
    EXPECT_EQ(objects.integer(pml::oid::kBusyBits).value_or(0) & 1, 0);
    EXPECT_EQ(objects.integer(pml::oid::kDryingBits).value_or(0) & 1, 1);
    EXPECT_EQ(objects.integer(pml::oid::kDryingTime), 1) << "500 ms of drying, in whole seconds";
    EXPECT_EQ(h.printer->engine->status().pages_printed, 1u);
    run_ms(500);
    EXPECT_EQ(objects.integer(pml::oid::kDryingBits).value_or(0) & 1, 0);
    EXPECT_EQ(objects.integer(pml::oid::kDryingTime), 0);
    EXPECT_TRUE(h.printer->engine->status().paper_out) << "one sheet in the tray";
    EXPECT_TRUE(std::filesystem::exists(machine_root() / "printer" / "pages" / "job0001-page001.png"));
    EXPECT_TRUE(h.log.of_kind(EventKind::Job).empty()) << "the job is still open";

    // Paper loaded: the second page prints and the job's record goes into the journal.
    h.printer->mlc.sink().set_paper_out(false);
    run_ms(1000);
    const auto jobs = h.log.of_kind(EventKind::Job);
    ASSERT_EQ(jobs.size(), 1u) << h.log.dump();
    EXPECT_EQ(jobs[0].value, 1);
    const std::string journal = format_journal(h.log);
    EXPECT_NE(journal.find("LPT1: printed value 0x1 (job 1 complete: " + std::to_string(job.bytes.size()) +
                           " bytes, 2 pages (job0001-page001.png job0001-page002.png); PJL: [@PJL ENTER LANGUAGE=RAVL]"),
              std::string::npos)
        << journal;
}

// Continue written while a page dries (the toolbox's Start Next Page) ends
// the drying at once; written while nothing dries it changes no drying. The
// hint objects show a page that can be ejected while one prints or dries.
TEST_F(PrinterStackEngineTest, ContinueEndsAPagesDryingAndTheHintsFollowThePage) {
    auto config = parse_port_config("[engine]\nspeed = 100\ndrying_ms = 5000\n");
    ASSERT_TRUE(config.ok()) << config.error().describe();
    MlcHost h(*config->printer, machine_root() / "printer" / "pages");
    h.bring_up();
    ASSERT_EQ(h.open(2, 0), 8);
    h.write(h.data(0x80, 2, two_page_job().bytes));
    auto run_ms = [&](int ms) {
        for (int i = 0; i < ms; ++i)
            h.advance_ms(1);
    };
    std::vector<uint8_t> set_continue{pml::kSet};
    pml::put_item(set_continue, pml::kOid, pml::oid::kContinue);
    pml::put_item(set_continue, pml::kEnumeration, std::vector<uint8_t>{1});
    const pml::ObjectStore& objects = h.printer->pml.store();
    auto drying = [&] { return objects.integer(pml::oid::kDryingBits).value_or(0) & 1; };
    auto eject_available = [&] {
        return objects.integer(pml::oid::kHintOff).value_or(-1) < objects.integer(pml::oid::kHintOn).value_or(-1);
    };
    EXPECT_FALSE(eject_available());

    run_ms(50);
    ASSERT_EQ(drying(), 0) << "the first page still prints";
    EXPECT_TRUE(eject_available());
    h.printer->pml.apply_request(set_continue);
    run_ms(100);
    ASSERT_EQ(drying(), 1) << "a continue before the drying does not cut it short";
    h.printer->pml.apply_request(set_continue);
    run_ms(1);
    EXPECT_EQ(drying(), 0);
    EXPECT_EQ(objects.integer(pml::oid::kDryingTime), 0);
    // The second page prints at once rather than 5 s later.
    run_ms(150);
    EXPECT_EQ(h.printer->engine->status().pages_printed, 2u);
    EXPECT_TRUE(eject_available()) << "the second page dries";
    run_ms(5100);
    EXPECT_FALSE(eject_available()) << "nothing left in the printer";
}

// A slow printer has taken in a whole job of two pages when the host ends the
// link: it still prints them. How the link ends, and what is left to do then.
TEST_F(PrinterStackEngineTest, ASlowPrinterPrintsTheJobItTookInWhenTheLinkEndsAndAResetDropsIt) {
    struct Case {
        const char* name;
        void (*end)(MlcHost&);
        uint32_t pages; // put on paper
        JobEnd end_of_job;
    };
    const Case cases[] = {
        {"channel closed", [](MlcHost& h) { h.write(mlc::transaction({0x02, 0x80, 2})); }, 2, JobEnd::Complete},
        {"Exit", [](MlcHost& h) { h.write(mlc::transaction({0x08})); }, 2, JobEnd::Complete},
        {"the link started again", [](MlcHost& h) { h.bring_up(); }, 2, JobEnd::Complete},
        // Stopped by a condition, the printer still holds the rest when it is
        // reset: the page on paper comes out as far as it got, the next never.
        {"reset after the close",
         [](MlcHost& h) {
             h.printer->mlc.sink().stop();
             h.write(mlc::transaction({0x02, 0x80, 2}));
             h.printer->mlc.reset_side();
         },
         1, JobEnd::Reset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pages = machine_root() / "printer" / c.name;
        auto config = parse_port_config("[engine]\nspeed = 100\n");
        ASSERT_TRUE(config.ok()) << config.error().describe();
        MlcHost h(*config->printer, pages);
        h.bring_up();
        ASSERT_EQ(h.open(2, 0), 8);
        h.write(h.data(0x80, 2, two_page_job().bytes));
        h.advance_ms(1); // the first row prints: the rest waits for the engine
        ASSERT_EQ(h.printer->engine->status().pages_printed, 0u);
        c.end(h);
        const auto& jobs = h.printer->engine->jobs().jobs();
        ASSERT_EQ(jobs.size(), 1u) << h.log.dump();
        EXPECT_EQ(jobs[0].end, c.end_of_job) << jobs[0].describe();
        EXPECT_EQ(jobs[0].pages, c.pages) << jobs[0].describe();
        for (uint32_t page = 1; page <= 2; ++page)
            EXPECT_EQ(std::filesystem::exists(pages / ("job0001-page00" + std::to_string(page) + ".png")),
                      page <= c.pages);
        if (c.end_of_job == JobEnd::Reset)
            continue;
        // The rows still take their time: the engine is busy, and the next job waits for it.
        EXPECT_TRUE(h.printer->engine->status().busy);
        EXPECT_EQ(h.printer->engine->room(), 0u);
        h.advance_ms(200);
        EXPECT_FALSE(h.printer->engine->status().busy);
    }
}

} // namespace
} // namespace qvr::sim::testing
