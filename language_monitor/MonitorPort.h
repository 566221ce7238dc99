#pragma once
// MonitorPort: the record of one open port of the monitor, from OpenPortEx
// to ClosePort, and the steps of a job on it from StartDocPort to
// EndDocPort. The spooler's port handle is the record's address.
//
// Threads: the spooler calls a port's functions from one thread at a time;
// the job's parser thread (JobParser.h) meets it through the job buffers,
// the flag word and the thread event, and reaches the port through the
// JobParserPort operations below.
//
// A job can always be cancelled: the parser's writes to the printer look at
// the spooler's job while the printer takes nothing, and a cancel seen there,
// by the parser or by EndDocPort stops the job's input, gives the printer a
// bounded time to take the job's close (reset and universal exit), and ends
// the writes after it. EndDocPort waits for the parser in steps and gives up
// on one that outlives a cancel by kCancelEndLimitMs (the job's objects then
// stay with it until it ends).

#include "language_monitor/JobBuffer.h"
#include "language_monitor/JobParser.h"
#include "language_monitor/PortChannel.h"
#include "platform/base/WinTypes.h"
#include "qvrbackend.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvr::monitor {

// The flag word of a port.
enum PortFlag : uint32_t {
    kFlagJob = 0x1,           // a job is in progress
    kFlagParserStarted = 0x8, // a parser was started for the job and has not ended
    kFlagParserAlive = 0x10,  // the parser thread runs
    kFlagChannelOpen = 0x100, // the printer channel is open
    kFlagProductPrinter = 0x200,
};

// Whether a device ID names the product's printer: a "MODEL:" or "MDL:"
// field whose value begins with "Lumora" (both case-sensitive).
bool IsProductPrinter(std::string_view device_id);

// "%ld:%ld": minutes and seconds of a job of `ms` milliseconds.
std::string StartToEndTime(uint32_t ms);

class MonitorPort final : public JobParserPort {
public:
    static constexpr uint32_t kTag = 0x4F50;
    static constexpr uint32_t kJobQuerySize = 2048;   // GetJob level 1 (strings included)
    static constexpr uint32_t kDeviceIdSize = 1024;
    static constexpr uint32_t kStatusPollMs = 500;     // the spooler's job, at most this often
    static constexpr uint32_t kCloseGraceMs = 5000;    // the printer's time for a cancelled job's close
    static constexpr uint32_t kCancelEndLimitMs = 30000;
    static constexpr uint32_t kReceiverWaitSteps = 60;
    static constexpr uint32_t kReceiverWaitStepMs = 500;

    // A record for the port (its channel made, the back-end opened), or none
    // for a port name the channel refuses.
    static MonitorPort* create(std::string_view port_name, const char* printer_name, PrinterRoad& road);
    ~MonitorPort() override;
    MonitorPort(const MonitorPort&) = delete;
    MonitorPort& operator=(const MonitorPort&) = delete;

    BOOL start_doc(const char* printer_name, DWORD job_id, DWORD level, const BYTE* doc_info);
    BOOL write(const BYTE* data, DWORD size, DWORD* written);
    BOOL read(BYTE* buffer, DWORD size, DWORD* read);
    BOOL end_doc();
    BOOL get_printer_data(DWORD code, const char* in, DWORD in_size, char* out, DWORD out_size, DWORD* returned);

    const std::string& port_name() const { return m_port_name; }
    uint32_t flags() const { return m_flags; }
    // The parser's page header: a receiver for the port, and its Init record.
    void launch_toolbox() override;

    uint32_t tag = kTag;
    uint32_t record_size = sizeof(MonitorPort);
    MonitorPort* next = nullptr;

    // JobParserPort
    bool job_active() override { return m_flags & kFlagJob; }
    bool emf_job() override { return m_emf_job == 1; }
    bool write_failed() override { return m_write_failures > 0; }
    int show_message(int id, unsigned style) override;
    void clear_wait_counters() override { m_channel->clear_wait_counters(); }
    void switch_to_direct_port() override { (void)m_channel->switch_to_direct(); }
    SpoolerJob spooler_job() override;
    bool spooler_cancelled() override { return m_cancelled; }
    std::tm local_time() override;
    int page_start(uint32_t page, uint32_t page_size_code, uint32_t copy, uint32_t value) override;
    int page_end(uint32_t page) override;
    int progress(uint32_t row) override;
    int raster_row(int32_t x, uint32_t row, std::span<const uint8_t> source, uint32_t width,
                   uint32_t format) override;
    int job_end(uint8_t status) override;
    int generating(bool on, uint32_t page_size_code) override;
    bool receiver_cancelled() override;
    void acknowledge_cancel() override;
    void parser_starting() override { m_flags |= kFlagParserStarted; }
    void parser_running() override { m_flags |= kFlagParserAlive; }
    void parser_ended() override { m_flags &= ~(kFlagParserStarted | kFlagParserAlive); }

private:
    MonitorPort(std::string_view port_name, const char* printer_name, PortChannel channel);

    bool open_channel_with_retry(DWORD level, const BYTE* doc_info, bool& cancelled);
    bool model_check();
    bool make_buffers();
    void cancel_spooler_job();
    void close_channel();
    // Reads the job through the printer handle into status and data type;
    // false (nothing read) when the query failed.
    bool query_job(DWORD& status, bool* emf = nullptr);
    bool read_job(HANDLE printer, DWORD& status, bool* emf = nullptr);
    // Shows a Retry/Cancel box of StartDocPort: true to try again. Not while
    // the spooler has cancelled the job; a box that nobody answers (a Retry at
    // once) comes again kRetryPaceMs (MonitorMessages.h) after the last.
    bool ask_retry(int message);
    // The spooler has cancelled the job StartDocPort was given (asked through
    // a printer handle of its own: the job's is opened by WritePort).
    bool cancelled_before_start();
    // The spooler's cancel of the job, when it has come (polled at most every kStatusPollMs).
    bool poll_spooler_cancel();
    void note_cancel();
    // The channel's question while the printer takes nothing.
    bool stop_writing();
    bool job_write(std::span<const uint8_t> bytes);
    // Waits for the parser's end; false when it outlived a cancel by the limit.
    bool wait_for_parser();
    void close_job_objects();
    // The job's buffers, channel and printer handle, once its parser has ended.
    void release_job();
    void write_job_time();

    std::string m_port_name;
    std::optional<std::string> m_printer_name;
    std::atomic<uint32_t> m_flags{kFlagProductPrinter};
    DWORD m_job_id = 0;
    uint32_t m_emf_job = 0;
    std::optional<PortChannel> m_channel;
    std::atomic<HANDLE> m_printer{nullptr}; // opened by WritePort, queried by the parser too
    uint8_t m_job_control_kind = 0;
    JobBuffer m_input;
    JobBuffer m_output;
    BackEndInfo* m_backend = nullptr;
    std::atomic<uint32_t> m_write_failures{0};
    uint32_t m_start_tick = 0;
    kernel::Handle m_thread_event = kernel::kNullHandle;

    // The job as StartDocPort got it.
    std::string m_job_printer;
    bool m_channel_job = false; // level-2 information with mode 1: the spooler's job is not touched
    bool m_parser_started = false;
    bool m_parser_left = false; // EndDocPort gave up waiting for it
    // The spooler's cancel (atomic: seen by the parser and the spooler's thread).
    std::atomic<bool> m_cancelled{false};
    std::atomic<uint32_t> m_cancel_tick{0};
    std::atomic<uint32_t> m_last_poll{0};
    // The toolbox could not be brought up in this job: it is not tried again.
    bool m_toolbox_failed = false;
};

} // namespace qvr::monitor
