// Despooling to the test monitor: the order of the port functions, ports
// kept open across jobs, two ports at once, cancel, pause, monitor failures,
// a client that writes while the monitor blocks, and restarts.

#include "platform/files/Files.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qvr::spooler::testing {
namespace {

// Drives a running spooler through the client functions and judges it by what the test monitor
// leaves behind: its log lines, the bytes that reached each port and the spool files that remain.
// A test sets the monitor's behaviour for a port before it prints, since despooling goes on in
// another process once print returns. For the same reason it waits for a log line, or polls,
// before it checks results. Blocked calls are let go with open_gate, and the restart tests kill
// the spooler and let the next client call start a new one.
class Despool : public SpoolerTest {
protected:
    // P1 on LPT1: the first job blocks in WritePort, the next one is paused.
    void block_one_and_pause_the_next(uint32_t& first, uint32_t& paused) {
        add_printer("P1", "LPT1:");
        set_monitor("LPT1:", "BlockWrite", 1);
        first = print("P1", "First", "1");
        // From here the first job holds the port, so the second cannot start before it is paused.
        // A failed ASSERT leaves this helper but not the test, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(wait_for_line("WritePort LPT1: blocked"));
        paused = print("P1", "Paused", "2");
        HANDLE h = nullptr;
        ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("P1"), &h, nullptr));
        ASSERT_TRUE(SetJobA(h, paused, 0, nullptr, JOB_CONTROL_PAUSE));
        ClosePrinter(h);
    }
};

std::vector<std::string> with_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    // rfind from position 0 can match at the start of the line and nowhere else, so this is a
    // prefix test that does not search the rest of the line.
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l);
    return out;
}

// The call names alone, in order ("OpenPortEx", "StartDocPort", ...).
std::vector<std::string> calls(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        std::string name = l.substr(0, l.find(' '));
        // A run of WritePort lines counts as one, because the number of writes depends on the size
        // of the job: OpenPortEx, WritePort, WritePort, EndDocPort loses its second WritePort.
        // Other names are kept even when repeated, so a second StartDocPort would show.
        if (out.empty() || name != "WritePort" || out.back() != "WritePort")
            out.push_back(name);
    }
    return out;
}

TEST_F(Despool, OneJobRunsThePortFunctionsInOrderAndThePortClosesWhenTheSpoolerStops) {
    add_printer("P1", "LPT1:");
    // More than one 65536-byte chunk, so the job needs several writes, which calls() folds into
    // one.
    const std::string data(200000, 'x');
    const uint32_t id = print("P1", "Page one", data);
    ASSERT_TRUE(wait_for_line("EndDocPort LPT1: " + std::to_string(id)));
    EXPECT_EQ(port_output("LPT1:"), data);
    const auto lines = log_lines();
    // Comparing the whole list also proves that the document was started just once.
    EXPECT_EQ(with_prefix(lines, "StartDocPort"),
              std::vector<std::string>{"StartDocPort LPT1: " + std::to_string(id) + " level=2 mode=0 doc=Page one "
                                       "type=RAW id=" + std::to_string(id)});
    EXPECT_EQ(calls(lines), (std::vector<std::string>{"InitializeMonitorEx", "OpenPortEx", "StartDocPort",
                                                      "WritePort", "EndDocPort"}));
    EXPECT_EQ(with_prefix(lines, "InitializeMonitorEx")[0],
              "InitializeMonitorEx System\\CurrentControlSet\\Control\\Print\\Monitors\\Test Monitor");
    EXPECT_EQ(with_prefix(lines, "OpenPortEx")[0], "OpenPortEx LPT1: P1");
    // Idle, the spooler closes the port and exits.
    EXPECT_TRUE(wait_for_line("ClosePort LPT1:"));
    // Polled, because the spool files may still be there for a moment after the monitor has logged
    // its last call.
    EXPECT_TRUE(eventually([&] { return spool_files() == 0; }));
}

TEST_F(Despool, JobsOfOnePortPrintInOrderThroughOnePortOpen) {
    add_printer("P1", "LPT1:");
    std::vector<uint32_t> ids;
    // Each document has its own letter and length, 1000 to 1003 bytes, so a swapped, lost or cut
    // job would change the joined output checked below.
    for (int i = 0; i < 4; ++i)
        ids.push_back(print("P1", "Doc " + std::to_string(i), std::string(1000 + i, char('a' + i))));
    ASSERT_TRUE(wait_for_line("EndDocPort LPT1: " + std::to_string(ids.back())));
    const auto lines = log_lines();
    // Four jobs with one open and no close show that the port stays open between jobs.
    EXPECT_EQ(count_lines("OpenPortEx"), 1u);
    EXPECT_EQ(count_lines("ClosePort"), 0u);
    const auto starts = with_prefix(lines, "StartDocPort");
    ASSERT_EQ(starts.size(), 4u);
    // The space after the id keeps job 1 from matching the line of job 10.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(starts[i].rfind("StartDocPort LPT1: " + std::to_string(ids[i]) + " ", 0), 0u) << starts[i];
    EXPECT_EQ(port_output("LPT1:"), std::string(1000, 'a') + std::string(1001, 'b') + std::string(1002, 'c') +
                                        std::string(1003, 'd'));
}

TEST_F(Despool, AMonitorThatBlocksWedgesOnlyItsPortAndNeverAClient) {
    add_printer("P1", "LPT1:");
    add_printer("P2", "LPT2:");
    set_monitor("LPT1:", "BlockWrite", 1);
    const uint32_t first = print("P1", "Blocked", "first job");
    ASSERT_TRUE(wait_for_line("WritePort LPT1: blocked"));
    // While LPT1's monitor blocks, a client spools a whole job for it, and
    // another port prints.
    const uint32_t second = print("P1", "Queued", std::string(300000, 'q'));
    const uint32_t other = print("P2", "Other port", "other");
    // LPT2 finishes while LPT1 is still inside its blocked write, so the two ports cannot be
    // sharing one despooling thread.
    ASSERT_TRUE(wait_for_line("EndDocPort LPT2: " + std::to_string(other)));
    EXPECT_EQ(port_output("LPT2:"), "other");
    EXPECT_EQ(count_lines("EndDocPort LPT1:"), 0u);
    // Cleared before the gate opens, so that a write following the released one already finds the
    // setting at 0.
    set_monitor("LPT1:", "BlockWrite", 0);
    open_gate("LPT1:");
    ASSERT_TRUE(wait_for_line("EndDocPort LPT1: " + std::to_string(second)));
    EXPECT_EQ(port_output("LPT1:"), "first job" + std::string(300000, 'q'));
    EXPECT_EQ(count_lines("EndDocPort LPT1: " + std::to_string(first)), 1u);
}

TEST_F(Despool, CancelDuringWritePortStopsFeedingAndStillEndsTheDocument) {
    add_printer("P1", "LPT1:");
    set_monitor("LPT1:", "CancelInWrite", 1);
    // 1 << 20 bytes are 16 chunks of 65536, so a single logged write means that 15 chunks were
    // held back.
    const uint32_t id = print("P1", "Cancelled", std::string(1 << 20, 'c'));
    ASSERT_TRUE(wait_for_line("EndDocPort LPT1: " + std::to_string(id)));
    // One chunk went out before the cancel; nothing after it.
    EXPECT_EQ(count_lines("WritePort LPT1: 65536"), 1u);
    EXPECT_EQ(calls(log_lines()), (std::vector<std::string>{"InitializeMonitorEx", "OpenPortEx", "StartDocPort",
                                                            "WritePort", "EndDocPort"}));
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("P1"), &h, nullptr));
    BYTE buffer[512];
    DWORD needed = 0;
    // The job can outlive its EndDocPort line for a moment, hence the polling. GetJobA would also
    // fail if the buffer were too small; the error code checked next rules that out, so no other
    // spooler call may come between the two.
    EXPECT_TRUE(eventually([&] { return !GetJobA(h, id, 1, buffer, sizeof buffer, &needed); }));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    ClosePrinter(h);
    EXPECT_TRUE(eventually([&] { return spool_files() == 0; }));
}

TEST_F(Despool, CancelInsideEndDocPortMarksTheJobPrinted) {
    add_printer("P1", "LPT1:");
    // Here the monitor itself cancels the job from inside EndDocPort. That counts as the end of a
    // printed job, not as a deletion, so the status must show PRINTED without DELETING or ERROR.
    set_monitor("LPT1:", "CancelInEndDoc", 1);
    const uint32_t id = print("P1", "Done", "data");
    ASSERT_TRUE(wait_for_line("status "));
    const auto status = with_prefix(log_lines(), "status ")[0];
    // substr(7) skips the seven characters of "status ", and the rest is read as a decimal number:
    // "status 128" gives 128, which is JOB_STATUS_PRINTED.
    const DWORD bits = DWORD(std::stoul(status.substr(7)));
    EXPECT_EQ(bits & JOB_STATUS_PRINTED, JOB_STATUS_PRINTED);
    EXPECT_EQ(bits & (JOB_STATUS_DELETING | JOB_STATUS_ERROR), 0u);
    EXPECT_EQ(port_output("LPT1:"), "data");
    EXPECT_EQ(count_lines("SetJob failed"), 0u);
    // One start line shows that the job was not printed again after the cancel.
    EXPECT_EQ(count_lines("StartDocPort LPT1: " + std::to_string(id)), 1u);
}

TEST_F(Despool, APersonsCancelDuringEndDocPortReachesTheMonitor) {
    add_printer("P1", "LPT1:");
    // Holds the job inside EndDocPort, so that the cancel below is sure to arrive during that
    // call.
    set_monitor("LPT1:", "BlockEndDoc", 1);
    const uint32_t id = print("P1", "Long", "data");
    ASSERT_TRUE(wait_for_line("EndDocPort LPT1: blocked"));
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("P1"), &h, nullptr));
    // The same moment as in the test before, but the cancel comes from a client. It must show as
    // DELETING and must not be taken for the end of a printed job.
    EXPECT_TRUE(SetJobA(h, id, 0, nullptr, JOB_CONTROL_CANCEL)) << GetLastError();
    ClosePrinter(h);
    // Opened after the cancel has been accepted, so the status the monitor then logs can include
    // it.
    open_gate("LPT1:");
    ASSERT_TRUE(wait_for_line("status "));
    const auto status = with_prefix(log_lines(), "status ")[0];
    const DWORD bits = DWORD(std::stoul(status.substr(7)));
    EXPECT_EQ(bits & JOB_STATUS_DELETING, JOB_STATUS_DELETING);
    EXPECT_EQ(bits & JOB_STATUS_PRINTED, 0u);
}

TEST_F(Despool, APausedJobWaitsWhileLaterJobsPrintAndPrintsWhenResumed) {
    uint32_t first = 0, paused = 0;
    ASSERT_NO_FATAL_FAILURE(block_one_and_pause_the_next(first, paused));
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("P1"), &h, nullptr));
    // Queued behind the paused job while the first still blocks. The port therefore has to pass
    // over job two to reach this one, which gives the output "132" once job two is resumed.
    const uint32_t third = print("P1", "Third", "3");
    set_monitor("LPT1:", "BlockWrite", 0);
    open_gate("LPT1:");
    ASSERT_TRUE(wait_for_line("EndDocPort LPT1: " + std::to_string(third)));
    // The third job has ended by now, so the paused one was skipped and not merely late.
    EXPECT_EQ(count_lines("StartDocPort LPT1: " + std::to_string(paused)), 0u);
    BYTE buffer[512];
    DWORD needed = 0;
    ASSERT_TRUE(GetJobA(h, paused, 1, buffer, sizeof buffer, &needed)) << GetLastError();
    EXPECT_EQ(reinterpret_cast<JOB_INFO_1A*>(buffer)->Status & JOB_STATUS_PAUSED, JOB_STATUS_PAUSED);
    ASSERT_TRUE(SetJobA(h, paused, 0, nullptr, JOB_CONTROL_RESUME));
    ASSERT_TRUE(wait_for_line("EndDocPort LPT1: " + std::to_string(paused)));
    EXPECT_EQ(port_output("LPT1:"), "132");
    EXPECT_EQ(count_lines("EndDocPort LPT1: " + std::to_string(first)), 1u);
    ClosePrinter(h);
}

TEST_F(Despool, FailedStartDocPortAndWritePortAreRetriedWithTheJobInError) {
    add_printer("P1", "LPT1:");
    // Two failed starts and one good one make the three StartDocPort lines expected below. The
    // failed write adds no fourth, so it is retried within the same document, and the output holds
    // the data once.
    set_monitor("LPT1:", "FailStartDoc", 2);
    set_monitor("LPT1:", "FailWrite", 1);
    const uint32_t id = print("P1", "Retried", "retried data");
    ASSERT_TRUE(wait_for_line("EndDocPort LPT1: " + std::to_string(id)));
    EXPECT_EQ(count_lines("StartDocPort LPT1: " + std::to_string(id)), 3u);
    EXPECT_EQ(count_lines("WritePort LPT1: failed"), 1u);
    EXPECT_EQ(port_output("LPT1:"), "retried data");
}

TEST_F(Despool, ACancelWhileStartDocPortIsRetriedDeletesTheJob) {
    add_printer("P1", "LPT1:");
    // Far more failures than the test can use up, so the job keeps being retried until it is
    // cancelled.
    set_monitor("LPT1:", "FailStartDoc", 1000000);
    const uint32_t id = print("P1", "Never", "never");
    ASSERT_TRUE(wait_for_line("StartDocPort LPT1: " + std::to_string(id)));
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("P1"), &h, nullptr));
    BYTE buffer[512];
    DWORD needed = 0;
    ASSERT_TRUE(eventually([&] {
        // The status is read after GetJobA has succeeded; on failure the buffer may hold nothing
        // valid.
        return GetJobA(h, id, 1, buffer, sizeof buffer, &needed) &&
               (reinterpret_cast<JOB_INFO_1A*>(buffer)->Status & JOB_STATUS_ERROR);
    }));
    ASSERT_TRUE(SetJobA(h, id, 0, nullptr, JOB_CONTROL_CANCEL));
    EXPECT_TRUE(eventually([&] { return !GetJobA(h, id, 1, buffer, sizeof buffer, &needed); }));
    ClosePrinter(h);
    // No start succeeded, so no data may have been sent to the port.
    EXPECT_EQ(count_lines("WritePort"), 0u);
    set_monitor("LPT1:", "FailStartDoc", 0);
}

TEST_F(Despool, KilledSpoolerPrintsItsCompleteJobsFromTheStartAfterTheRestartAndDropsTheOpenOne) {
    add_printer("P1", "LPT1:");
    set_monitor("LPT1:", "BlockWrite", 1);
    const std::string data(150000, 'r');
    const uint32_t id = print("P1", "Survivor", data);
    ASSERT_TRUE(wait_for_line("WritePort LPT1: blocked"));
    // A document left open at the crash is not a job that EndDocPrinter took.
    HANDLE open_doc = nullptr;
    ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("P1"), &open_doc, nullptr));
    DOC_INFO_1A doc{const_cast<LPSTR>("Unfinished"), nullptr, const_cast<LPSTR>("RAW")};
    // StartDocPrinter gives out a job id before the document is complete; the id is kept to check
    // that this job is never started on the port.
    const DWORD unfinished = StartDocPrinterA(open_doc, 1, reinterpret_cast<LPBYTE>(&doc));
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(open_doc, const_cast<char*>("partial"), 7, &written));
    kill_spooler();
    // The old handle is dead; the next call starts a new spooler.
    EXPECT_FALSE(WritePrinter(open_doc, const_cast<char*>("more"), 4, &written));
    ClosePrinter(open_doc);
    // Must come before the next call, since that call starts the spooler that prints the surviving
    // job again.
    set_monitor("LPT1:", "BlockWrite", 0);
    DWORD needed = 0, returned = 0;
    // Called for its side effect of starting a spooler; the zero-sized buffer makes its result of
    // no interest.
    EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 1, nullptr, 0, &needed, &returned);
    ASSERT_TRUE(eventually([&] { return count_lines("EndDocPort LPT1: " + std::to_string(id)) == 1; }));
    EXPECT_EQ(port_output("LPT1:"), data); // the blocked write never reached the file
    // One start before the kill and one after it. The job begins again from its first byte, so the
    // output is the whole data and not a remainder.
    EXPECT_EQ(count_lines("StartDocPort LPT1: " + std::to_string(id)), 2u);
    EXPECT_EQ(count_lines("StartDocPort LPT1: " + std::to_string(unfinished)), 0u);
    EXPECT_TRUE(eventually([&] { return spool_files() == 0; }));
    // Printed once after the restart, never again.
    const pid_t second = spooler_pid();
    // Signal 0 sends nothing and tests whether the process exists, so this waits until the idle
    // spooler has gone. The call after it starts another one, which must find no job left to
    // print.
    EXPECT_TRUE(eventually([&] { return ::kill(second, 0) != 0; }));
    EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 1, nullptr, 0, &needed, &returned);
    EXPECT_EQ(count_lines("StartDocPort LPT1: " + std::to_string(id)), 2u);
}

TEST_F(Despool, APausedJobStaysPausedAcrossARestart) {
    uint32_t first = 0, paused = 0;
    ASSERT_NO_FATAL_FAILURE(block_one_and_pause_the_next(first, paused));
    kill_spooler();
    set_monitor("LPT1:", "BlockWrite", 0);
    HANDLE h = nullptr;
    // The first client call after the kill, so it also starts the new spooler, which prints the
    // interrupted first job again.
    ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("P1"), &h, nullptr));
    ASSERT_TRUE(wait_for_line("EndDocPort LPT1: " + std::to_string(first)));
    BYTE buffer[512];
    DWORD needed = 0;
    ASSERT_TRUE(GetJobA(h, paused, 1, buffer, sizeof buffer, &needed)) << GetLastError();
    // Compared whole, not by bit: a job read back from disk must carry the pause and no other
    // state.
    EXPECT_EQ(reinterpret_cast<JOB_INFO_1A*>(buffer)->Status, JOB_STATUS_PAUSED);
    // Positions count from 1, and with the first job printed the paused one heads the queue.
    EXPECT_EQ(reinterpret_cast<JOB_INFO_1A*>(buffer)->Position, 1u);
    EXPECT_STREQ(reinterpret_cast<JOB_INFO_1A*>(buffer)->pDocument, "Paused");
    EXPECT_EQ(count_lines("StartDocPort LPT1: " + std::to_string(paused)), 0u);
    ASSERT_TRUE(SetJobA(h, paused, 0, nullptr, JOB_CONTROL_RESUME));
    ASSERT_TRUE(wait_for_line("EndDocPort LPT1: " + std::to_string(paused)));
    EXPECT_EQ(port_output("LPT1:"), "12");
    // A new job's id comes after the ones on disk.
    EXPECT_GT(print("P1", "Next", "3"), paused);
    ClosePrinter(h);
}

TEST_F(Despool, AMonitorThatCrashesTheSpoolerIsSurvivedByTheRestart) {
    add_printer("P1", "LPT1:");
    // This setting is not cleared after the crash, so the test relies on the monitor crashing a
    // single time.
    set_monitor("LPT1:", "CrashOnce", 1);
    const pid_t first = spooler_pid();
    const uint32_t id = print("P1", "Crash", "after the crash");
    ASSERT_TRUE(wait_for_line("WritePort LPT1: crashes"));
    // Waits for the old process to be gone, so that the next call is answered by a new spooler and
    // not by the one going down.
    ASSERT_TRUE(eventually([&] { return ::kill(first, 0) != 0; }));
    DWORD needed = 0, returned = 0;
    // With P1 installed, a zero-sized buffer normally fails with ERROR_INSUFFICIENT_BUFFER. Either
    // outcome shows that a spooler answered.
    EXPECT_TRUE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 1, nullptr, 0, &needed, &returned) ||
                GetLastError() == ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(wait_for_line("EndDocPort LPT1: " + std::to_string(id)));
    EXPECT_EQ(port_output("LPT1:"), "after the crash");
    EXPECT_NE(spooler_pid(), first);
}

TEST_F(Despool, ThePortClosesWhenItsLastPrinterGoes) {
    add_printer("P1", "LPT1:");
    add_printer("P2", "LPT1:");
    const uint32_t id = print("P1", "Doc", "d");
    ASSERT_TRUE(wait_for_line("EndDocPort LPT1: " + std::to_string(id)));
    HANDLE keep = nullptr, h = nullptr; // keeps the spooler up meanwhile
    ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("P2"), &keep, nullptr));
    ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("P1"), &h, nullptr));
    // P2 still uses LPT1, so the port must stay open: the job printed next goes through the same
    // single OpenPortEx.
    ASSERT_TRUE(DeletePrinter(h));
    ClosePrinter(h);
    const uint32_t second = print("P2", "Doc", "e");
    ASSERT_TRUE(wait_for_line("EndDocPort LPT1: " + std::to_string(second)));
    EXPECT_EQ(count_lines("ClosePort"), 0u);
    EXPECT_EQ(count_lines("OpenPortEx"), 1u);
    ASSERT_TRUE(DeletePrinter(keep));
    // The handle in keep is still open here, so the close comes from losing the last printer and
    // not from an idle exit. That is why keep is closed after this wait.
    EXPECT_TRUE(wait_for_line("ClosePort LPT1:"));
    ClosePrinter(keep);
}

} // namespace
} // namespace qvr::spooler::testing
