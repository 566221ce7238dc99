// The spooler's C entry points (Spooler.h): checks, marshalling into the
// caller's buffers, and last errors. The work is the spooler's.

#include "platform/files/Files.h"
#include "platform/spooler/Client.h"
#include "platform/spooler/Spooler.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

using namespace qvr;
using namespace qvr::spooler;
using vxd::wire::Reader;
using vxd::wire::Writer;

namespace {

// Lets a check set the last error and return in one statement. FALSE is 0, so StartDocPrinterA can
// return it as its job number for failure too.
BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// One open printer handle: its own connection to the spooler, so that a
// process that dies closes its printers (and aborts their documents) with
// its sockets.
struct Printer {
    // Requests and replies share this one stream without any numbering, so call_mutex must be held
    // from sending a request until its reply is read. Otherwise two threads could take each
    // other's answers.
    UniqueFd fd;
    std::mutex call_mutex;
    UniqueFd spool;         // the open document's spool file
    // 0 means that no document is open.
    uint32_t job = 0;       // and its job

    // The spooler said that a job was cancelled: when it is this document's,
    // its writes go to the spooler, which refuses them.
    void heard_cancel(uint32_t id) {
        // The test for 0 keeps a notice with id 0 from matching a printer without a document.
        // Dropping the descriptor is enough to redirect the writes, because WritePrinter asks
        // spool_file_usable first.
        if (id != 0 && id == job)
            spool.reset();
    }
};

// Guards the map and the counter only, and is held just for the lookup or change. It is released
// before any call_mutex is taken, so a slow request on one printer does not hold up the others.
std::mutex g_handles_mutex;
std::map<uintptr_t, std::shared_ptr<Printer>> g_handles;
uintptr_t g_next_handle = 0x5000;

// Hands out a shared pointer, so a printer stays alive for a thread still using it even when
// another thread closes the handle meanwhile.
std::shared_ptr<Printer> printer_of(HANDLE h) {
    std::lock_guard lock(g_handles_mutex);
    auto it = g_handles.find(reinterpret_cast<uintptr_t>(h));
    return it == g_handles.end() ? nullptr : it->second;
}

HANDLE add_handle(std::shared_ptr<Printer> p) {
    std::lock_guard lock(g_handles_mutex);
    // The counter only moves forward, so the first handle is 0x5008, the next 0x5010. A closed
    // handle's value is not given out again, and a stale one finds nothing in the map.
    g_next_handle += 8;
    g_handles[g_next_handle] = std::move(p);
    return reinterpret_cast<HANDLE>(g_next_handle);
}

// Finds and removes under one lock, so of two threads closing the same handle just one gets the
// printer and the other sees null.
std::shared_ptr<Printer> take_handle(HANDLE h) {
    std::lock_guard lock(g_handles_mutex);
    auto it = g_handles.find(reinterpret_cast<uintptr_t>(h));
    if (it == g_handles.end())
        return nullptr;
    auto p = std::move(it->second);
    g_handles.erase(it);
    return p;
}

// A request on a printer, its call lock held.
std::optional<Reply> on_locked_printer(Printer& p, Request request, const Writer& body) {
    // A cancel notice can arrive ahead of the reply to any request. It is applied here, while the
    // caller holds the lock that guards spool and job.
    auto reply = call(p.fd.get(), request, body, [&](uint32_t id) { p.heard_cancel(id); });
    if (!reply) {
        SetLastError(DWORD(reply.error().code));
        return std::nullopt;
    }
    return std::move(*reply);
}

// A request on a printer handle; nullopt (and the last error) on failure.
std::optional<Reply> on_printer(HANDLE h, Request request, const Writer& body = Writer()) {
    // The handle is looked up first and the call lock taken after, so a request on a busy printer
    // waits its turn behind the one under way.
    auto p = printer_of(h);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    std::lock_guard lock(p->call_mutex);
    return on_locked_printer(*p, request, body);
}

// Before the owner writes to its spool file itself: what the spooler said
// meanwhile (a cancel, or its end). False when the file is not to be used.
bool spool_file_usable(Printer& p) {
    if (!p.spool)
        return false;
    // The timeout of 0 only looks for waiting messages and never blocks. No request is outstanding
    // while the caller holds call_mutex, so whatever is there was sent unasked: a cancel notice,
    // or the end of the connection.
    pollfd q{p.fd.get(), POLLIN, 0};
    // Several notices may be queued, for instance for older jobs; reading goes on until none is
    // left or this document's file has been dropped.
    while (p.spool && ::poll(&q, 1, 0) > 0) {
        auto notice = receive_with_descriptor(p.fd.get());
        if (!notice || notice->kind != Request::Cancelled) {
            p.spool.reset(); // the spooler went away: the requests will say so
            return false;
        }
        Reader r(notice->body);
        p.heard_cancel(r.u32());
    }
    return bool(p.spool);
}

// A request that needs no printer, on a connection of its own.
std::optional<Reply> on_spooler(Request request, const Writer& body = Writer()) {
    // The connection lasts for this one request and is closed when the function returns. Whatever
    // kept it from being made, the caller sees ERROR_SERVICE_NOT_ACTIVE.
    auto fd = connect_to_spooler();
    if (!fd) {
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return std::nullopt;
    }
    auto reply = call(fd->get(), request, body);
    if (!reply) {
        SetLastError(DWORD(reply.error().code));
        return std::nullopt;
    }
    return std::move(*reply);
}

// The local machine only: no name, an empty one, or none of another server.
bool local_server(LPCSTR name) { return !name || !*name; }

// Null gives an empty string. The flag is only ever cleared, so a caller can set it to true once,
// read several fields and test it at the end. With a limit of 4, "abcd" passes, while "abcde"
// clears the flag and comes back as "abcd".
std::string text_of(LPCSTR s, size_t max, bool* ok) {
    if (!s)
        return {};
    // Looking one byte past the limit is what tells a text that just fits from one that is too
    // long, without scanning any further.
    const size_t n = ::strnlen(s, max + 1);
    if (n > max)
        *ok = false;
    return std::string(s, std::min(n, max));
}

// Lays records out in the caller's buffer: the structures first, their
// strings from the end of the buffer backwards. measure() runs the same
// fill without writing, for the size needed.
class Packer {
public:
    Packer(LPBYTE buffer, size_t size) : m_base(buffer), m_end(size) {}
    LPSTR str(const std::string& s) {
        m_string_bytes += s.size() + 1;
        if (!m_base)
            return nullptr;
        // Each string goes right below the one before. In a buffer of 100 bytes "RAW" takes four,
        // so it starts at offset 96 and the next string ends there. There is no bounds check here:
        // lay_out has compared the size with the measured total first.
        m_end -= s.size() + 1;
        char* p = reinterpret_cast<char*>(m_base + m_end);
        std::memcpy(p, s.c_str(), s.size() + 1);
        return p;
    }
    // For fields where absence must show as null; str would give a pointer to an empty string.
    LPSTR opt(const std::string& s) { return s.empty() ? nullptr : str(s); }
    size_t string_bytes() const { return m_string_bytes; }

private:
    LPBYTE m_base;
    size_t m_end;
    size_t m_string_bytes = 0;
};

// Runs fill twice over the records, first to measure and then to write, so fill must ask for the
// same strings both times. The needed size is stored even when the buffer is too small or null,
// which lets a caller ask once for the size and again with a buffer. Nothing is written to the
// buffer unless everything fits.
template <typename S, typename R, typename Fill>
BOOL lay_out(const std::vector<R>& records, Fill fill, LPBYTE buffer, DWORD size, LPDWORD needed,
             LPDWORD returned) {
    if (returned)
        *returned = 0;
    Packer measure(nullptr, 0);
    S scratch{};
    for (const auto& r : records)
        fill(scratch, r, measure);
    // Two records of a 20-byte structure with 15 bytes of strings each, terminators counted, need
    // 2 * 20 + 30 = 70 bytes.
    const size_t total = records.size() * sizeof(S) + measure.string_bytes();
    if (needed)
        *needed = DWORD(total);
    if (!buffer || size < total)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    // Packing starts from the size the caller gave, not from the total, so in a larger buffer the
    // strings sit at its far end and the spare room lies in the middle.
    Packer pack(buffer, size);
    S* out = reinterpret_cast<S*>(buffer);
    for (size_t i = 0; i < records.size(); ++i) {
        // Each structure starts zeroed, so the fields that fill does not touch reach the caller as
        // 0 or null and not as old buffer contents.
        S s{};
        fill(s, records[i], pack);
        std::memcpy(out + i, &s, sizeof s);
    }
    if (returned)
        *returned = DWORD(records.size());
    return TRUE;
}

const std::string kEnvironment = "Windows 4.0";

// The submission time travels as seconds since 1970 in two 32-bit halves and is given in UTC. With
// high 0 and low 86400 the result is Friday 2 January 1970: tm_year 70 + 1900, tm_mon 0 + 1, and a
// wDayOfWeek of 5.
SYSTEMTIME system_time(const JobRecord& j) {
    const time_t t = time_t((uint64_t(j.submitted_high) << 32) | j.submitted_low);
    tm parts{};
    ::gmtime_r(&t, &parts);
    SYSTEMTIME s{};
    s.wYear = WORD(parts.tm_year + 1900);
    s.wMonth = WORD(parts.tm_mon + 1);
    s.wDayOfWeek = WORD(parts.tm_wday);
    s.wDay = WORD(parts.tm_mday);
    s.wHour = WORD(parts.tm_hour);
    s.wMinute = WORD(parts.tm_min);
    s.wSecond = WORD(parts.tm_sec);
    return s;
}

// Serves GetJobA with one record and EnumJobsA with many. The shared lambda takes its structure as
// auto, since the two levels are separate types with the same field names.
BOOL lay_out_jobs(const std::vector<JobRecord>& jobs, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                  LPDWORD returned) {
    // What both levels hold.
    auto common = [](auto& s, const JobRecord& j, Packer& p) {
        s.JobId = j.id;
        s.pPrinterName = p.str(j.printer);
        s.pUserName = p.str(j.user);
        s.pDocument = p.str(j.document);
        s.pDatatype = p.str(j.datatype);
        // A job without a status text gets a null pointer here, not an empty string.
        s.pStatus = j.status_text.empty() ? nullptr : p.str(j.status_text);
        s.Status = j.status;
        s.Priority = 1;
        s.Position = j.position;
        s.TotalPages = j.total_pages;
        s.PagesPrinted = j.pages_printed;
        s.Submitted = system_time(j);
    };
    if (level == 1)
        return lay_out<JOB_INFO_1A>(jobs, common, buffer, size, needed, returned);
    if (level == 2)
        return lay_out<JOB_INFO_2A>(jobs, [&](JOB_INFO_2A& s, const JobRecord& j, Packer& p) {
            common(s, j, p);
            s.pNotifyName = p.str(j.user);
            s.pPrintProcessor = p.str("WinPrint");
            s.pDriverName = p.str(j.driver);
            s.Size = j.size;
        }, buffer, size, needed, returned);
    return fail(ERROR_INVALID_LEVEL);
}

// Used for a single printer and for lists, so each level is filled the same way in GetPrinterA and
// EnumPrintersA. An added level must also be let through by the level checks in both of them.
BOOL lay_out_printers(const std::vector<PrinterRecord>& printers, DWORD level, LPBYTE buffer, DWORD size,
                      LPDWORD needed, LPDWORD returned) {
    switch (level) {
    case 1:
        return lay_out<PRINTER_INFO_1A>(printers, [](PRINTER_INFO_1A& s, const PrinterRecord& r, Packer& p) {
            s.Flags = 0x800000; // PRINTER_ENUM_ICON8: a printer
            // The description joins name, driver and comment with commas; an empty comment still
            // leaves its comma at the end.
            s.pDescription = p.str(r.name + "," + r.driver + "," + r.comment);
            s.pName = p.str(r.name);
            s.pComment = p.str(r.comment);
        }, buffer, size, needed, returned);
    case 2:
        return lay_out<PRINTER_INFO_2A>(printers, [](PRINTER_INFO_2A& s, const PrinterRecord& r, Packer& p) {
            s.pPrinterName = p.str(r.name);
            s.pPortName = p.str(r.port);
            s.pDriverName = p.str(r.driver);
            s.pComment = p.str(r.comment);
            s.pPrintProcessor = p.str("WinPrint");
            s.pDatatype = p.str(r.datatype);
            s.Attributes = r.attributes;
            s.Priority = 1;
            s.Status = r.status;
            s.cJobs = r.jobs;
        }, buffer, size, needed, returned);
    case 4:
        return lay_out<PRINTER_INFO_4A>(printers, [](PRINTER_INFO_4A& s, const PrinterRecord& r, Packer& p) {
            s.pPrinterName = p.str(r.name);
            s.Attributes = r.attributes;
        }, buffer, size, needed, returned);
    case 5:
        return lay_out<PRINTER_INFO_5A>(printers, [](PRINTER_INFO_5A& s, const PrinterRecord& r, Packer& p) {
            s.pPrinterName = p.str(r.name);
            s.pPortName = p.str(r.port);
            s.Attributes = r.attributes;
            s.DeviceNotSelectedTimeout = 15000;
            s.TransmissionRetryTimeout = 45000;
        }, buffer, size, needed, returned);
    default:
        return fail(ERROR_INVALID_LEVEL);
    }
}

// Decodes the reply's body, from which call has already taken the leading error word.
template <typename R> std::vector<R> records_of(const Reply& reply) {
    Reader r(reply.body);
    return get_list<R>(r);
}

template <typename R> R record_of(const Reply& reply) {
    Reader r(reply.body);
    R out;
    get(r, out);
    return out;
}

// Opens a printer connection: the first request names or adds the printer.
HANDLE open_connection(Request request, const Writer& body) {
    auto fd = connect_to_spooler();
    if (!fd) {
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return nullptr;
    }
    auto reply = call(fd->get(), request, body);
    if (!reply) {
        SetLastError(DWORD(reply.error().code));
        return nullptr;
    }
    auto p = std::make_shared<Printer>();
    p->fd = std::move(*fd);
    return add_handle(std::move(p));
}

// The records of a local list of levels 1 and 2 (monitors, ports), the
// output counts cleared; nullopt and the last error when refused.
template <typename R>
std::optional<std::vector<R>> listed(LPCSTR server, DWORD level, Request request, LPDWORD needed, LPDWORD returned) {
    // Both counts are required and are checked before they are cleared, since clearing writes
    // through the pointers.
    if (!needed || !returned) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    *needed = 0;
    *returned = 0;
    if (!local_server(server) || (level != 1 && level != 2)) {
        // A foreign server name wins over a wrong level when both are at fault.
        SetLastError(local_server(server) ? ERROR_INVALID_LEVEL : ERROR_INVALID_NAME);
        return std::nullopt;
    }
    auto reply = on_spooler(request);
    if (!reply)
        return std::nullopt;
    return records_of<R>(*reply);
}

// Deletes a driver or monitor of the local machine by name.
BOOL delete_named(LPCSTR server, LPCSTR what, Request request, DWORD unknown) {
    if (!local_server(server))
        return fail(ERROR_INVALID_NAME);
    bool ok = true;
    const std::string name = text_of(what, kMaxNameBytes, &ok);
    if (!ok || name.empty())
        return fail(unknown);
    return on_spooler(request, Writer().text(name)) ? TRUE : FALSE;
}

uint32_t u32_of(const Reply& reply) {
    Reader r(reply.body);
    return r.u32();
}

// The end of a document: the spool file is the spooler's again.
BOOL end_document(HANDLE hPrinter, Request request) {
    auto p = printer_of(hPrinter);
    if (!p)
        return fail(ERROR_INVALID_HANDLE);
    std::lock_guard lock(p->call_mutex);
    // Our descriptor is closed before the request goes out, so this process no longer holds the
    // file when the spooler takes over. The job number stays until the reply has been read and is
    // then cleared whether or not the request succeeded.
    p->spool.reset();
    const bool ok = bool(on_locked_printer(*p, request, Writer()));
    p->job = 0;
    return ok ? TRUE : FALSE;
}

} // namespace

extern "C" {

BOOL OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA pDefault) {
    if (!phPrinter)
        return fail(ERROR_INVALID_PARAMETER);
    *phPrinter = nullptr;
    bool ok = true;
    // The name is checked here, so a null, empty or overlong one fails without a connection, and
    // without starting a spooler.
    const std::string name = text_of(pPrinterName, kMaxNameBytes, &ok);
    if (!ok || name.empty())
        return fail(ERROR_INVALID_PRINTER_NAME);
    HANDLE h = open_connection(Request::OpenPrinter, Writer().text(name));
    if (!h)
        return FALSE;
    *phPrinter = h;
    return TRUE;
}

BOOL ClosePrinter(HANDLE hPrinter) {
    // The handle leaves the map first, so no new call can find it. The lock below then waits for a
    // request already running on another thread before the closing request is sent.
    auto p = take_handle(hPrinter);
    if (!p)
        return fail(ERROR_INVALID_HANDLE);
    std::lock_guard lock(p->call_mutex);
    (void)call(p->fd.get(), Request::ClosePrinter, Writer());
    return TRUE;
}

DWORD StartDocPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
    // The 0 returned by a failed check here doubles as the job number that says no document was
    // started.
    if (Level != 1)
        return fail(ERROR_INVALID_LEVEL);
    if (!pDocInfo)
        return fail(ERROR_INVALID_PARAMETER);
    const auto* info = reinterpret_cast<const DOC_INFO_1A*>(pDocInfo);
    bool ok = true;
    const std::string document = text_of(info->pDocName, kMaxTextBytes, &ok);
    const std::string output = text_of(info->pOutputFile, kMaxTextBytes, &ok);
    const std::string datatype = text_of(info->pDatatype, kMaxDatatypeBytes, &ok);
    if (!ok)
        return fail(ERROR_INVALID_PARAMETER);
    auto p = printer_of(hPrinter);
    if (!p)
        return fail(ERROR_INVALID_HANDLE);
    std::lock_guard lock(p->call_mutex);
    auto reply = on_locked_printer(*p, Request::StartDoc, Writer().text(document).text(output).text(datatype));
    if (!reply)
        return 0;
    // The descriptor is moved out of the reply and kept for direct writes. If none came, spool is
    // empty and WritePrinter sends its data as requests.
    p->spool = std::move(reply->descriptor);
    p->job = u32_of(*reply);
    return p->job;
}

BOOL StartPagePrinter(HANDLE hPrinter) { return on_printer(hPrinter, Request::StartPage) ? TRUE : FALSE; }
BOOL EndPagePrinter(HANDLE hPrinter) { return on_printer(hPrinter, Request::EndPage) ? TRUE : FALSE; }

BOOL EndDocPrinter(HANDLE hPrinter) { return end_document(hPrinter, Request::EndDoc); }
BOOL AbortPrinter(HANDLE hPrinter) { return end_document(hPrinter, Request::Abort); }

BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
    // The count is cleared before anything can fail, so a caller does not read an old number after
    // an error. A null buffer is accepted only for a write of 0 bytes.
    if (pcWritten)
        *pcWritten = 0;
    if (!pcWritten || (!pBuf && cbBuf > 0))
        return fail(ERROR_INVALID_PARAMETER);
    const auto* data = static_cast<const uint8_t*>(pBuf);
    auto p = printer_of(hPrinter);
    if (!p)
        return fail(ERROR_INVALID_HANDLE);
    std::unique_lock lock(p->call_mutex);
    // The check and the write happen under one hold of the lock, so no other thread can end the
    // document and close the descriptor in between.
    if (spool_file_usable(*p)) {
        // Straight into the job's spool file; a short write (a full disk) is reported.
        const size_t done = write_fully(p->spool.get(), data, cbBuf);
        *pcWritten = DWORD(done);
        // A partial write counts as success: with 4 of 10 bytes written the result is TRUE and the
        // count 4. Only a write that stores nothing of a non-empty buffer fails.
        return done > 0 || cbBuf == 0 ? TRUE : fail(ERROR_DISK_FULL);
    }
    // on_printer takes the same mutex for each piece, and it is not recursive, so holding it here
    // would deadlock.
    lock.unlock();
    DWORD done = 0;
    // The loop runs at least once, so even an empty write reaches the spooler and can be refused.
    // Were the limit 100, 250 bytes would go as 100, 100 and 50; if the second request took only
    // 60, the loop would stop with a count of 160 and TRUE.
    do {
        const uint32_t chunk = std::min<uint32_t>(cbBuf - done, kMaxWriteBytes);
        auto reply = on_printer(hPrinter, Request::Write, Writer().bytes({data + done, chunk}));
        if (!reply)
            return done > 0 ? TRUE : FALSE; // what was taken before the failure is reported
        // The count from the reply is capped at what was sent, so done cannot pass cbBuf and the
        // subtraction above cannot wrap.
        const uint32_t took = std::min(u32_of(*reply), chunk);
        done += took;
        *pcWritten = done;
        if (took < chunk)
            break;
    } while (done < cbBuf);
    return TRUE;
}

BOOL GetJobA(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) {
    if (!pcbNeeded)
        return fail(ERROR_INVALID_PARAMETER);
    *pcbNeeded = 0;
    // The level is checked before the request, so a wrong one costs no round trip and is reported
    // ahead of a bad handle.
    if (Level != 1 && Level != 2)
        return fail(ERROR_INVALID_LEVEL);
    auto reply = on_printer(hPrinter, Request::GetJob, Writer().u32(JobId));
    if (!reply)
        return FALSE;
    return lay_out_jobs({record_of<JobRecord>(*reply)}, Level, pJob, cbBuf, pcbNeeded, nullptr);
}

BOOL SetJobA(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) {
    // Level 0 carries no job structure, just the command, so pJob is not read.
    if (Level != 0)
        return fail(ERROR_INVALID_LEVEL);
    return on_printer(hPrinter, Request::SetJob, Writer().u32(JobId).u32(Command)) ? TRUE : FALSE;
}

BOOL EnumJobsA(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf,
               LPDWORD pcbNeeded, LPDWORD pcReturned) {
    if (!pcbNeeded || !pcReturned)
        return fail(ERROR_INVALID_PARAMETER);
    *pcbNeeded = 0;
    *pcReturned = 0;
    if (Level != 1 && Level != 2)
        return fail(ERROR_INVALID_LEVEL);
    // The range is chosen by the spooler; what comes back is laid out in full.
    auto reply = on_printer(hPrinter, Request::EnumJobs, Writer().u32(FirstJob).u32(NoJobs));
    if (!reply)
        return FALSE;
    return lay_out_jobs(records_of<JobRecord>(*reply), Level, pJob, cbBuf, pcbNeeded, pcReturned);
}

BOOL EnumPrintersA(DWORD Flags, LPSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf, LPDWORD pcbNeeded,
                   LPDWORD pcReturned) {
    if (!pcbNeeded || !pcReturned)
        return fail(ERROR_INVALID_PARAMETER);
    *pcbNeeded = 0;
    *pcReturned = 0;
    if (Level != 1 && Level != 2 && Level != 4 && Level != 5)
        return fail(ERROR_INVALID_LEVEL);
    // Flags that name none of the supported sources give an empty list without asking the spooler.
    if (!(Flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_DEFAULT | PRINTER_ENUM_NAME)))
        return lay_out_printers({}, Level, pPrinterEnum, cbBuf, pcbNeeded, pcReturned);
    if ((Flags & PRINTER_ENUM_NAME) && !local_server(Name))
        return fail(ERROR_INVALID_NAME);
    auto reply = on_spooler(Request::EnumPrinters);
    if (!reply)
        return FALSE;
    auto printers = records_of<PrinterRecord>(*reply);
    // When the default is asked for without the local list, only the first record is kept, so this
    // relies on the order in which the spooler sends them. With both flags the whole list stays.
    if ((Flags & PRINTER_ENUM_DEFAULT) && !(Flags & PRINTER_ENUM_LOCAL) && printers.size() > 1)
        printers.resize(1);
    return lay_out_printers(printers, Level, pPrinterEnum, cbBuf, pcbNeeded, pcReturned);
}

BOOL GetPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
    if (!pcbNeeded)
        return fail(ERROR_INVALID_PARAMETER);
    *pcbNeeded = 0;
    if (Level != 1 && Level != 2 && Level != 4 && Level != 5)
        return fail(ERROR_INVALID_LEVEL);
    auto reply = on_printer(hPrinter, Request::GetPrinter);
    if (!reply)
        return FALSE;
    // The single record goes through the list layout with no place for a count, which lay_out
    // accepts as null.
    return lay_out_printers({record_of<PrinterRecord>(*reply)}, Level, pPrinter, cbBuf, pcbNeeded, nullptr);
}

HANDLE AddPrinterA(LPSTR pName, DWORD Level, LPBYTE pPrinter) {
    if (!local_server(pName)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (Level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return nullptr;
    }
    if (!pPrinter) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto* info = reinterpret_cast<const PRINTER_INFO_2A*>(pPrinter);
    bool ok = true;
    PrinterRecord r;
    r.name = text_of(info->pPrinterName, kMaxNameBytes, &ok);
    // Tested right after the name so that an overlong name gets its own error; the fields below
    // share the flag and end in ERROR_INVALID_PARAMETER.
    if (!ok) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return nullptr;
    }
    r.port = text_of(info->pPortName, kMaxNameBytes, &ok);
    r.driver = text_of(info->pDriverName, kMaxNameBytes, &ok);
    r.datatype = text_of(info->pDatatype, kMaxDatatypeBytes, &ok);
    r.comment = text_of(info->pComment, kMaxTextBytes, &ok);
    r.attributes = info->Attributes;
    if (!ok) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Writer w;
    put(w, r);
    // The connection that adds the printer becomes its open handle, so the caller closes the
    // result with ClosePrinter just like one from OpenPrinterA.
    return open_connection(Request::AddPrinter, w);
}

BOOL DeletePrinter(HANDLE hPrinter) { return on_printer(hPrinter, Request::DeletePrinter) ? TRUE : FALSE; }

BOOL GetPrinterDriverA(HANDLE hPrinter, LPSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                       LPDWORD pcbNeeded) {
    if (!pcbNeeded)
        return fail(ERROR_INVALID_PARAMETER);
    *pcbNeeded = 0;
    if (Level != 2 && Level != 3)
        return fail(ERROR_INVALID_LEVEL);
    auto reply = on_printer(hPrinter, Request::GetDriver);
    if (!reply)
        return FALSE;
    // A list of one, so that the driver can use the same two-pass layout as the enumerations.
    const std::vector<DriverRecord> driver{record_of<DriverRecord>(*reply)};
    auto common = [](auto& s, const DriverRecord& d, Packer& p) {
        s.cVersion = d.version;
        s.pName = p.str(d.name);
        s.pEnvironment = p.str(kEnvironment);
        s.pDriverPath = p.str(d.driver_path);
        s.pDataFile = p.str(d.data_file);
        s.pConfigFile = p.str(d.config_file);
    };
    if (Level == 2)
        return lay_out<DRIVER_INFO_2A>(driver, common, pDriverInfo, cbBuf, pcbNeeded, nullptr);
    return lay_out<DRIVER_INFO_3A>(driver, [&](DRIVER_INFO_3A& s, const DriverRecord& d, Packer& p) {
        common(s, d, p);
        s.pHelpFile = p.str(d.help_file);
        s.pDependentFiles = p.str(d.dependent_files);
        // A driver without a language monitor shows a null pointer here, unlike the neighbouring
        // fields, which give an empty string.
        s.pMonitorName = p.opt(d.monitor);
        s.pDefaultDataType = p.str(d.datatype);
    }, pDriverInfo, cbBuf, pcbNeeded, nullptr);
}

BOOL AddPrinterDriverA(LPSTR pName, DWORD Level, LPBYTE pDriverInfo) {
    if (!local_server(pName))
        return fail(ERROR_INVALID_NAME);
    if (Level != 2 && Level != 3)
        return fail(ERROR_INVALID_LEVEL);
    if (!pDriverInfo)
        return fail(ERROR_INVALID_PARAMETER);
    // Level 2 input is read through the level 3 type as well, which works because the smaller
    // structure is the beginning of the larger one.
    const auto* info = reinterpret_cast<const DRIVER_INFO_3A*>(pDriverInfo);
    bool ok = true;
    DriverRecord d;
    d.version = info->cVersion;
    d.name = text_of(info->pName, kMaxNameBytes, &ok);
    d.driver_path = text_of(info->pDriverPath, kMaxTextBytes, &ok);
    d.data_file = text_of(info->pDataFile, kMaxTextBytes, &ok);
    d.config_file = text_of(info->pConfigFile, kMaxTextBytes, &ok);
    // These fields lie past the end of a level 2 structure, so they may be read only at level 3;
    // otherwise they stay empty in the record.
    if (Level == 3) {
        d.help_file = text_of(info->pHelpFile, kMaxTextBytes, &ok);
        d.dependent_files = text_of(info->pDependentFiles, kMaxTextBytes, &ok);
        d.monitor = text_of(info->pMonitorName, kMaxNameBytes, &ok);
        d.datatype = text_of(info->pDefaultDataType, kMaxDatatypeBytes, &ok);
    }
    if (!ok)
        return fail(ERROR_INVALID_PARAMETER);
    Writer w;
    put(w, d);
    return on_spooler(Request::AddDriver, w) ? TRUE : FALSE;
}

BOOL DeletePrinterDriverA(LPSTR pName, LPSTR pEnvironment, LPSTR pDriverName) {
    return delete_named(pName, pDriverName, Request::DeleteDriver, ERROR_UNKNOWN_PRINTER_DRIVER);
}

BOOL AddMonitorA(LPSTR pName, DWORD Level, LPBYTE pMonitors) {
    if (!local_server(pName))
        return fail(ERROR_INVALID_NAME);
    if (Level != 2)
        return fail(ERROR_INVALID_LEVEL);
    if (!pMonitors)
        return fail(ERROR_INVALID_PARAMETER);
    const auto* info = reinterpret_cast<const MONITOR_INFO_2A*>(pMonitors);
    bool ok = true;
    // Items in braces are evaluated from left to right and share the flag, so either text being
    // too long refuses the whole call.
    MonitorRecord m{text_of(info->pName, kMaxNameBytes, &ok), text_of(info->pDLLName, kMaxTextBytes, &ok)};
    if (!ok)
        return fail(ERROR_INVALID_PARAMETER);
    Writer w;
    put(w, m);
    return on_spooler(Request::AddMonitor, w) ? TRUE : FALSE;
}

BOOL DeleteMonitorA(LPSTR pName, LPSTR pEnvironment, LPSTR pMonitorName) {
    return delete_named(pName, pMonitorName, Request::DeleteMonitor, ERROR_UNKNOWN_PRINT_MONITOR);
}

BOOL EnumMonitorsA(LPSTR pName, DWORD Level, LPBYTE pMonitors, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
    // listed has checked the arguments and cleared the counts, and admits only levels 1 and 2, so
    // whatever is not level 1 below must be level 2.
    const auto monitors = listed<MonitorRecord>(pName, Level, Request::EnumMonitors, pcbNeeded, pcReturned);
    if (!monitors)
        return FALSE;
    if (Level == 1)
        return lay_out<MONITOR_INFO_1A>(*monitors, [](MONITOR_INFO_1A& s, const MonitorRecord& m, Packer& p) {
            s.pName = p.str(m.name);
        }, pMonitors, cbBuf, pcbNeeded, pcReturned);
    return lay_out<MONITOR_INFO_2A>(*monitors, [](MONITOR_INFO_2A& s, const MonitorRecord& m, Packer& p) {
        s.pName = p.str(m.name);
        s.pEnvironment = p.str(kEnvironment);
        s.pDLLName = p.str(m.library);
    }, pMonitors, cbBuf, pcbNeeded, pcReturned);
}

BOOL EnumPortsA(LPSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
    const auto ports = listed<PortRecord>(pName, Level, Request::EnumPorts, pcbNeeded, pcReturned);
    if (!ports)
        return FALSE;
    if (Level == 1)
        return lay_out<PORT_INFO_1A>(*ports, [](PORT_INFO_1A& s, const PortRecord& r, Packer& p) {
            s.pName = p.str(r.name);
        }, pPorts, cbBuf, pcbNeeded, pcReturned);
    return lay_out<PORT_INFO_2A>(*ports, [](PORT_INFO_2A& s, const PortRecord& r, Packer& p) {
        s.pPortName = p.str(r.name);
        s.pMonitorName = p.str(r.monitor);
        s.pDescription = p.str(r.description);
        // Each port is reported as readable and writable; the record's own fields play no part in
        // this.
        s.fPortType = PORT_TYPE_WRITE | PORT_TYPE_READ;
    }, pPorts, cbBuf, pcbNeeded, pcReturned);
}

int DeviceCapabilitiesA(LPCSTR pDevice, LPCSTR pPort, WORD fwCapability, LPSTR pOutput, const DEVMODEA* pDevMode) {
    bool ok = true;
    const std::string name = text_of(pDevice, kMaxNameBytes, &ok);
    if (!ok || name.empty()) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return -1;
    }
    // Only these two capabilities are passed on; any other is turned down here without reaching
    // the spooler.
    if (fwCapability != DC_DRIVER && fwCapability != DC_VERSION) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return -1;
    }
    auto reply = on_spooler(Request::DeviceCaps, Writer().text(name).u32(fwCapability));
    // Failure is -1 and not 0, which leaves 0 free as an answer from the spooler.
    return reply ? int(u32_of(*reply)) : -1;
}

} // extern "C"
