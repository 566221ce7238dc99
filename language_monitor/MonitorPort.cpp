/*
 * Runs print jobs for one printer port: start_doc opens the channel, checks that the right printer
 * answers, makes the buffers and starts the parser thread. write() then only queues the spooler's
 * bytes in the input buffer; the parser takes them from there, and its output reaches the channel
 * through job_write. end_doc marks the end of the data, waits for the parser and releases what the
 * job held. A cancel seen in the spooler is recorded once by note_cancel and shared by both sides.
 * A parser that outlives end_doc keeps its buffers, channel and printer handle until the next
 * start_doc or the destructor collects them.
 */
#include "language_monitor/MonitorPort.h"

#include "language_monitor/MonitorEntry.h"
#include "language_monitor/MonitorMessages.h"
#include "language_monitor/Toolbox.h"
#include "language_monitor/backend/BackEndRecords.h"
#include "platform/files/Files.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Kernel.h"
#include "platform/settings/Profile.h"
#include "platform/spooler/Spooler.h"
#include "platform/user/Types.h"

#include <cstring>
#include <ctime>
#include <mutex>

namespace qvr::monitor {
namespace {

constexpr std::string_view kProductFamily = "Lumora";
constexpr uint8_t kKindNotControlled = 1;
constexpr uint8_t kKindControlled = 2;

// The port name without the spooler's trailing colon ("LPT1:" is LPT1).
std::string_view bare_port(std::string_view name) {
    // Only one colon goes, and the result still points into the caller's text, so it must not
    // outlive that string.
    if (!name.empty() && name.back() == ':')
        name.remove_suffix(1);
    return name;
}

// The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to 0x00000100
// gives 0x200, that is 512 ms.
bool elapsed(uint32_t since, uint32_t ms) { return kernel::get_tick_count() - since >= ms; }

} // namespace

// Walks the KEY:value; fields of a device ID. In "MFG:X;MDL:Lumora 5;" the first key is "MFG:",
// the search resumes behind the semicolon, and "MDL:" with a value starting with the family name
// gives true. An empty ID, or one that runs out of colons or semicolons first, gives false.
bool IsProductPrinter(std::string_view id) {
    size_t at = 0;
    for (;;) {
        const size_t colon = id.find(':', at);
        if (colon == std::string_view::npos)
            return false;
        const std::string_view key = id.substr(at, colon + 1 - at);
        // The value is left running to the end of the ID: only its start is compared, and the
        // family name holds no semicolon, so a match cannot reach into the next field.
        const std::string_view value = id.substr(colon + 1);
        if ((key == "MODEL:" || key == "MDL:") && value.substr(0, kProductFamily.size()) == kProductFamily)
            return true;
        const size_t semicolon = id.find(';', colon);
        if (semicolon == std::string_view::npos)
            return false;
        at = semicolon + 1;
    }
}

// Gives minutes and seconds without padding: 125000 ms becomes "2:5", and anything below one
// second "0:0". Minutes are not folded into hours.
std::string StartToEndTime(uint32_t ms) {
    const long seconds = ms / 1000 > 0 ? static_cast<long>((ms / 1000) % 60) : 0;
    return std::to_string(static_cast<long>(ms / 60000)) + ":" + std::to_string(seconds);
}

// Returns null when the channel cannot be made, before any record exists. Otherwise the new record
// is kept nowhere here and belongs to the caller.
MonitorPort* MonitorPort::create(std::string_view port_name, const char* printer_name, PrinterRoad& road) {
    auto channel = PortChannel::create(bare_port(port_name), road);
    if (!channel)
        return nullptr;
    auto* port = new MonitorPort(port_name, printer_name, std::move(*channel));
    port->m_backend = InitSendBackEnd(port->m_channel->port_index());
    return port;
}

MonitorPort::MonitorPort(std::string_view port_name, const char* printer_name, PortChannel channel)
    : m_port_name(port_name), m_channel(std::move(channel)) {
    if (printer_name)
        m_printer_name = printer_name;
    // The channel keeps a function that points back at this record, so the record must stay at its
    // address for as long as the channel can write.
    m_channel->set_cancelled_function([this] { return stop_writing(); });
}

MonitorPort::~MonitorPort() {
    // A parser still running (a job without EndDocPort, or one EndDocPort
    // gave up on) is stopped and waited for: it uses the record.
    if (m_parser_started) {
        // Ending the input and then noting the cancel gives the parser both reasons to stop. The
        // wait behind them has no limit, so everything released below is out of the parser's use
        // by then.
        m_flags &= ~kFlagJob;
        m_input.set_end();
        note_cancel();
        (void)kernel::wait_for_single(m_thread_event, kernel::kInfinite);
        close_job_objects();
    }
    (void)EndSendBackEnd(m_backend);
    if (m_channel->mode() != PortChannel::Mode::Closed)
        (void)m_channel->close();
    if (HANDLE printer = m_printer.exchange(nullptr))
        ClosePrinter(printer);
    m_output.free_blocks();
    m_input.free_blocks();
}

// ---- the job ----

BOOL MonitorPort::start_doc(const char* printer_name, DWORD job_id, DWORD level, const BYTE* doc_info) {
    if (m_flags & kFlagJob) {
        SetLastError(ERROR_BUSY);
        return FALSE;
    }
    if (m_parser_started) {
        // The last job's parser outlived its EndDocPort: its objects go once it has ended.
        auto ended = kernel::wait_for_single(m_thread_event, 0);
        if (ended && ended->status == kernel::WaitStatus::TimedOut) {
            SetLastError(ERROR_BUSY);
            return FALSE;
        }
        // Must run before the fields below are overwritten: release_job still works with the
        // previous job's id, control kind and printer handle.
        close_job_objects();
        release_job();
    }
    m_job_control_kind = 0;
    m_flags |= kFlagJob;
    // What belongs to this job alone starts afresh.
    m_job_id = job_id;
    m_job_printer = printer_name ? printer_name : "";
    const char* document = nullptr;
    if (level == 1 && doc_info)
        document = reinterpret_cast<const DOC_INFO_1A*>(doc_info)->pDocName;
    // A DI_CHANNEL job only opens a conversation with the printer and has no spooler job behind
    // it, so the query and cancel helpers leave it alone.
    m_channel_job = level == 2 && doc_info && reinterpret_cast<const DOC_INFO_2A*>(doc_info)->dwMode == DI_CHANNEL;
    if (level == 2 && doc_info)
        document = reinterpret_cast<const DOC_INFO_2A*>(doc_info)->pDocName;
    m_cancelled = false;
    m_emf_job = 0;
    m_toolbox_failed = false;
    if (m_flags & kFlagChannelOpen)
        close_channel();

    for (;;) {
        // A failed open is tried a second time at once before it counts as a missing printer.
        if (!m_channel->open() && !m_channel->open()) {
            // A job without a document name, or a channel job, fails with an error code and no
            // message box. Level 0 carries no document information at all and still gets the box.
            if (level != 0 && (!document || m_channel_job)) {
                m_flags &= ~kFlagJob;
                SetLastError(ERROR_IO_DEVICE);
                return FALSE;
            }
            if (ask_retry(kMessageNoPrinter))
                continue;
            m_flags &= ~kFlagJob;
            cancel_spooler_job();
            return FALSE;
        }
        // The port now serves another printer name. The old handle belongs to the old name, so it
        // is dropped here and write() opens one for the new name. The lock lets end_doc wait for a
        // replacement in progress.
        if (m_printer_name && printer_name && *m_printer_name != printer_name) {
            std::lock_guard lock(MonitorLock());
            m_printer_name = printer_name;
            if (HANDLE printer = m_printer.exchange(nullptr))
                ClosePrinter(printer);
        }
        // Cleared on each round so that the check after the loop sees this job's answer and not an
        // earlier one's.
        m_flags &= ~kFlagProductPrinter;
        if (model_check()) {
            m_flags |= kFlagChannelOpen | kFlagProductPrinter;
            break;
        }
        close_channel();
        if (!ask_retry(kMessageOtherPrinter))
            break;
    }
    if (!(m_flags & kFlagProductPrinter)) {
        m_flags &= ~kFlagJob;
        cancel_spooler_job();
        return FALSE;
    }

    // Only a controlled job has its spooler status polled for a cancel, a pause or an error. Level
    // 2 with another mode than DI_CHANNEL is controlled; level 1 is not.
    m_job_control_kind = level == 1 || m_channel_job ? kKindNotControlled : kKindControlled;
    if (!make_buffers()) {
        m_flags &= ~kFlagJob;
        m_input.free_blocks();
        close_channel();
        cancel_spooler_job();
        return FALSE;
    }
    if (auto event = kernel::create_event("", kernel::Reset::Auto, kernel::InitialState::Clear))
        m_thread_event = event->handle;
    m_write_failures = 0;
    // A cancel the toolbox asked for belongs to the job it was asked in, whatever its language.
    SenderAcknowledgeCancel(m_backend);
    m_parser_started = StartJobParser(*this, m_input, m_output, m_thread_event);
    if (!m_parser_started)
        close_job_objects();
    // Taken after the printer prompts and the parser's start, so the time written to the profile
    // leaves out any wait at a message box.
    m_start_tick = kernel::get_tick_count();
    return TRUE;
}

bool MonitorPort::make_buffers() {
    m_input.free_blocks();
    m_output.free_blocks();
    m_input.set_message_function([this](int id, unsigned style) { return show_message(id, style); });
    while (!m_input.init(0)) {
        if (show_message(kMessageOutOfMemoryRetry, kStyleRetryCancel) != IDRETRY)
            return false;
    }
    // The output buffer hands its bytes to job_write, which is how the parser's output gets to the
    // channel.
    while (!m_output.init(JobBuffer::kOutputBlockSize, [this](std::span<const uint8_t> b) { return job_write(b); })) {
        if (show_message(kMessageOutOfMemoryRetry, kStyleRetryCancel) != IDRETRY)
            return false;
    }
    return true;
}

bool MonitorPort::model_check() {
    // A 32-bit zero as input, of input size 0.
    uint32_t zero = 0;
    // One byte more than the channel may fill, so the text stays zero-terminated even when the ID
    // takes the full size.
    char id[kDeviceIdSize + 1] = {};
    uint32_t returned = 0;
    if (m_channel->control(PortChannel::kDeviceIdCode, &zero, 0, id, kDeviceIdSize, &returned) <= 0)
        return false;
    return IsProductPrinter(std::string_view(id, ::strnlen(id, kDeviceIdSize)));
}

// Returns true only for a Retry on a job the spooler has not cancelled. With a pace of 2000 ms, a
// Retry after 300 ms waits about 1700 ms more, while one after 5 s goes on at once.
bool MonitorPort::ask_retry(int message) {
    if (cancelled_before_start())
        return false;
    const uint32_t shown = kernel::get_tick_count();
    if (show_message(message, kStyleRetryCancel) != IDRETRY)
        return false;
    // A Retry that came at once (nobody at the box) is paced, and the
    // spooler's cancel ends the job meanwhile.
    while (!elapsed(shown, kRetryPaceMs)) {
        if (cancelled_before_start())
            return false;
        kernel::sleep_ms(kStatusPollMs);
    }
    return !cancelled_before_start();
}

bool MonitorPort::cancelled_before_start() {
    if (m_channel_job || m_job_printer.empty())
        return false;
    // Opens a handle of its own because m_printer is not opened before the first write. A printer
    // or job that cannot be read counts as not cancelled.
    HANDLE printer = nullptr;
    if (!OpenPrinterA(m_job_printer.data(), &printer, nullptr))
        return false;
    DWORD status = 0;
    const bool read = read_job(printer, status);
    ClosePrinter(printer);
    return read && (status & JOB_STATUS_DELETING);
}

void MonitorPort::cancel_spooler_job() {
    if (m_channel_job || m_job_printer.empty())
        return;
    HANDLE printer = nullptr;
    if (!OpenPrinterA(m_job_printer.data(), &printer, nullptr))
        return;
    (void)SetJobA(printer, m_job_id, 0, nullptr, JOB_CONTROL_CANCEL);
    ClosePrinter(printer);
}

void MonitorPort::close_channel() {
    m_flags &= ~kFlagChannelOpen;
    (void)m_channel->close();
}

BOOL MonitorPort::write(const BYTE* data, DWORD size, DWORD* written) {
    DWORD ignored = 0;
    DWORD& out = written ? *written : ignored;
    out = 0;
    if (!(m_flags & kFlagChannelOpen) || (!data && size > 0))
        return FALSE;
    bool appended = false;
    if (m_flags & kFlagParserStarted) {
        // The handle is opened at the first write of a job, ahead of the append, so the EMF answer
        // is in place before the parser can see any of this data.
        if (!m_printer && m_printer_name) {
            HANDLE printer = nullptr;
            if (OpenPrinterA(m_printer_name->data(), &printer, nullptr)) {
                m_printer = printer;
                if (m_job_control_kind != kKindNotControlled) {
                    DWORD status = 0;
                    bool emf = false;
                    m_emf_job = query_job(status, &emf) && emf ? 1 : 0;
                }
            }
        }
        // The count taken is not passed on: the spooler is told either the full size or, with a
        // failure, zero.
        uint32_t taken = 0;
        appended = m_input.append({data, size}, taken);
    }
    if (!appended || !(m_flags & kFlagParserStarted)) {
        if (HANDLE printer = m_printer)
            (void)SetJobA(printer, m_job_id, 0, nullptr, JOB_CONTROL_CANCEL);
        return FALSE;
    }
    out = size;
    return TRUE;
}

BOOL MonitorPort::read(BYTE* buffer, DWORD size, DWORD* read) {
    DWORD ignored = 0;
    DWORD& out = read ? *read : ignored;
    out = 0;
    if (!(m_flags & kFlagChannelOpen) || !buffer)
        return FALSE;
    // The channel takes a signed length, so a larger request is cut to INT32_MAX instead of
    // turning negative. A read of zero bytes is still a success.
    const int32_t n = m_channel->read(buffer, static_cast<int32_t>(std::min<DWORD>(size, INT32_MAX)));
    if (n < 0)
        return FALSE;
    out = static_cast<DWORD>(n);
    return TRUE;
}

BOOL MonitorPort::end_doc() {
    { std::lock_guard lock(MonitorLock()); } // a printer name replacement completes first
    m_flags &= ~kFlagJob;
    if (m_parser_started) {
        DWORD status = 0;
        const bool queried = m_job_control_kind != kKindNotControlled && query_job(status);
        m_input.set_end();
        if (queried && (status & (JOB_STATUS_ERROR | JOB_STATUS_DELETING)))
            note_cancel();
        if (!wait_for_parser()) {
            // Its objects, channel and printer handle stay with it; the
            // next StartDocPort or ClosePort takes them once it has ended.
            write_job_time();
            return TRUE;
        }
        close_job_objects();
    }
    release_job();
    write_job_time();
    return TRUE;
}

// Waits in short slices so that a cancel made in the spooler meanwhile is noticed. Without a
// cancel there is no time limit; after one, false comes back once kCancelEndLimitMs has passed and
// the parser is still running.
bool MonitorPort::wait_for_parser() {
    for (;;) {
        auto waited = kernel::wait_for_single(m_thread_event, kStatusPollMs);
        if (!waited || waited->status != kernel::WaitStatus::TimedOut)
            return true;
        if (!m_cancelled)
            (void)poll_spooler_cancel();
        else if (elapsed(m_cancel_tick, kCancelEndLimitMs))
            return false;
    }
}

// Only for a parser that has ended or never started, since a running one still uses these objects
// and signals the event at its end.
void MonitorPort::close_job_objects() {
    m_input.close_sync_objects();
    if (m_thread_event)
        (void)kernel::close_handle(m_thread_event);
    m_thread_event = kernel::kNullHandle;
    m_parser_started = false;
}

void MonitorPort::release_job() {
    m_input.free_blocks();
    m_output.free_blocks();
    close_channel();
    // The exchange empties the member and takes the handle in one step, so it is closed once even
    // if another path looks for it.
    if (HANDLE printer = m_printer.exchange(nullptr)) {
        if (m_job_control_kind != kKindNotControlled)
            (void)SetJobA(printer, m_job_id, 0, nullptr, JOB_CONTROL_CANCEL);
        ClosePrinter(printer);
    }
}

void MonitorPort::write_job_time() {
    const uint32_t ms = kernel::get_tick_count() - m_start_tick;
    WritePrivateProfileStringA("STATS", "StartToEndMS", std::to_string(static_cast<long>(ms)).c_str(), "qvrio.ini");
    WritePrivateProfileStringA("STATS", "StartToEndTime", StartToEndTime(ms).c_str(), "qvrio.ini");
}

BOOL MonitorPort::get_printer_data(DWORD code, const char* in, DWORD in_size, char* out, DWORD out_size,
                                   DWORD* returned) {
    if (!(m_flags & kFlagChannelOpen) || code == 0)
        return FALSE;
    uint32_t count = 0;
    const int32_t result = m_channel->control(code, const_cast<char*>(in), in_size, out, out_size, &count);
    if (returned)
        *returned = count;
    return result;
}

// ---- the spooler's job and its cancel ----

bool MonitorPort::query_job(DWORD& status, bool* emf) {
    HANDLE printer = m_printer;
    return printer && read_job(printer, status, emf);
}

bool MonitorPort::read_job(HANDLE printer, DWORD& status, bool* emf) {
    // GetJobA puts the record and its strings into this one buffer, so the data type has to be
    // compared before returning. Information that does not fit makes the call fail, and the status
    // counts as unreadable.
    alignas(JOB_INFO_1A) BYTE buffer[kJobQuerySize] = {};
    DWORD needed = 0;
    if (!GetJobA(printer, m_job_id, 1, buffer, sizeof buffer, &needed))
        return false;
    const auto* job = reinterpret_cast<const JOB_INFO_1A*>(buffer);
    status = job->Status;
    if (emf)
        *emf = job->pDatatype && std::strcmp(job->pDatatype, "EMF") == 0;
    return true;
}

// Asks the spooler at most once per kStatusPollMs, since it may be called in quick succession from
// the channel's writes. A cancel already noted is answered without a query.
bool MonitorPort::poll_spooler_cancel() {
    if (m_cancelled)
        return true;
    if (m_job_control_kind != kKindControlled || !m_printer)
        return false;
    const uint32_t now = kernel::get_tick_count();
    if (now - m_last_poll.load() < kStatusPollMs)
        return false;
    m_last_poll = now;
    DWORD status = 0;
    if (query_job(status) && (status & JOB_STATUS_DELETING))
        note_cancel();
    return m_cancelled;
}

// Only the first call sets the tick, so the grace periods count from the first sign of the cancel
// and repeated reports cannot extend them.
void MonitorPort::note_cancel() {
    if (m_cancelled.exchange(true))
        return;
    m_cancel_tick = kernel::get_tick_count();
    m_input.set_cancel();
}

// A cancel does not stop writing at once: the channel gets kCloseGraceMs more before it is told to
// give up, which leaves the parser time to close the job.
bool MonitorPort::stop_writing() { return poll_spooler_cancel() && elapsed(m_cancel_tick, kCloseGraceMs); }

bool MonitorPort::job_write(std::span<const uint8_t> bytes) {
    if (bytes.empty())
        return true;
    uint32_t written = 0;
    if (m_channel->write(bytes, written))
        return true;
    ++m_write_failures;
    return false;
}

JobParserPort::SpoolerJob MonitorPort::spooler_job() {
    DWORD status = 0;
    // An uncontrolled job, or a status that cannot be read, counts as running, so a failed query
    // does not end a job.
    if (m_job_control_kind != kKindControlled || !query_job(status))
        return SpoolerJob::Running;
    if (status & JOB_STATUS_DELETING)
        note_cancel();
    // Tested before the pause: a job both paused and being deleted is reported as failed, so the
    // parser does not wait for it to resume. An error alone also fails the job but notes no
    // cancel.
    if (status & (JOB_STATUS_ERROR | JOB_STATUS_DELETING))
        return SpoolerJob::Failed;
    return status & JOB_STATUS_PAUSED ? SpoolerJob::Paused : SpoolerJob::Running;
}

// ---- the toolbox and its records ----

void MonitorPort::launch_toolbox() {
    if (!IsReceiverRegistered(m_backend)) {
        // A toolbox that could not be brought up is not tried again in the
        // job (one box, one wait); one that ran and has gone is started again.
        if (m_toolbox_failed)
            return;
        if (!StartToolbox(bare_port(m_port_name), m_printer_name ? &*m_printer_name : nullptr)) {
            m_toolbox_failed = true;
            (void)show_message(kMessageToolboxNotStarted, kStyleInformationOk);
            return;
        }
        uint32_t tries = 0;
        // A started toolbox still has to register as receiver. After kReceiverWaitSteps sleeps
        // without that, it counts as failed for the rest of the job, and the job goes on without
        // it.
        while (!IsReceiverRegistered(m_backend)) {
            kernel::sleep_ms(kReceiverWaitStepMs);
            if (++tries == kReceiverWaitSteps) {
                m_toolbox_failed = true;
                return;
            }
        }
    }
    SenderPostInit(m_backend);
}

int MonitorPort::show_message(int id, unsigned style) { return ShowMonitorMessage(id, style); }

std::tm MonitorPort::local_time() {
    const std::time_t now = std::time(nullptr);
    // localtime_r fills this local value, not the static one localtime shares between threads.
    std::tm t{};
    (void)localtime_r(&now, &t);
    return t;
}

int MonitorPort::page_start(uint32_t page, uint32_t page_size_code, uint32_t copy, uint32_t value) {
    return backend::SendPageStart(m_backend, page, page_size_code, copy, value);
}
int MonitorPort::page_end(uint32_t page) { return backend::SendPageEnd(m_backend, page); }
int MonitorPort::progress(uint32_t row) { return backend::SendProgress(m_backend, row); }
int MonitorPort::raster_row(int32_t x, uint32_t row, std::span<const uint8_t> source, uint32_t width,
                            uint32_t format) {
    return backend::SendRasterRow(m_backend, x, row, source, width, format);
}
int MonitorPort::job_end(uint8_t status) { return backend::SendJobEnd(m_backend, status); }
int MonitorPort::generating(bool on, uint32_t page_size_code) {
    return backend::SendGenerating(m_backend, on, page_size_code);
}
bool MonitorPort::receiver_cancelled() { return ReceiverHasCancelled(m_backend) != 0; }
void MonitorPort::acknowledge_cancel() { SenderAcknowledgeCancel(m_backend); }

} // namespace qvr::monitor
