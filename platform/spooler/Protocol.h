#pragma once
// The spooler's wire: requests and replies between the client functions and
// qvrspoold, on the kernel host's framing (platform/vxd/Wire.h: length-
// prefixed messages, bounded reads).
//
// A connection is either one printer handle (its first request opens or adds
// a printer; every later request acts on that printer; its end, for whatever
// reason, aborts a document left open) or a run of requests that need no
// printer. Every reply starts with a u32 error code (0: success).

#include "platform/base/UniqueFd.h"
#include "platform/vxd/Wire.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qvr::spooler {

enum class Request : uint32_t {
    OpenPrinter = 1,   // name
    AddPrinter,        // PrinterRecord
    ClosePrinter,      //                        (ends the connection)
    StartDoc,          // document, output file, data type  -> u32 job id, and the
                       //   job's spool file: the owner appends its data there
                       //   itself; the spooler takes the file's size at EndDoc
    StartPage,
    EndPage,
    Write,             // bytes                  -> u32 written (without the file)
    EndDoc,
    Abort,
    GetJob,            // u32 id                 -> JobRecord
    SetJob,            // u32 id, u32 command
    EnumJobs,          // u32 first, u32 count   -> u32 n, n JobRecords
    GetPrinter,        //                        -> PrinterRecord
    DeletePrinter,
    GetDriver,         //                        -> DriverRecord
    EnumPrinters,      //                        -> u32 n, n PrinterRecords
    AddDriver,         // DriverRecord
    DeleteDriver,      // name
    AddMonitor,        // MonitorRecord
    DeleteMonitor,     // name
    EnumMonitors,      //                        -> u32 n, n MonitorRecords
    EnumPorts,         //                        -> u32 n, n PortRecords
    DeviceCaps,        // printer name, u32 capability -> u32 value
    Reply = 100,
    // Unasked, from the spooler to a document's owner: u32 job id, that job
    // was cancelled.
    Cancelled = 101,
};


// Bounds of what either side accepts.
constexpr uint32_t kMaxNameBytes = 220;    // printer, driver, monitor and port names
constexpr uint32_t kMaxTextBytes = 259;    // documents, file names, comments
constexpr uint32_t kMaxDatatypeBytes = 63;
constexpr uint32_t kMaxWriteBytes = 1u << 20; // one Write request; larger writes are split
constexpr uint32_t kMaxListed = 4096;         // records in one enumeration
// Largest body of a request other than a Write: a record of a few texts.
constexpr uint32_t kMaxRequestBytes = 4096;

// Largest body the spooler takes for a request of `kind` (0 for a kind that
// is not a request): a Write's data, else kMaxRequestBytes. A header that
// claims more is refused before its body is read.
uint32_t request_body_limit(vxd::wire::Kind kind);

struct PrinterRecord {
    std::string name, port, driver, datatype, comment, monitor;
    uint32_t attributes = 0, status = 0, jobs = 0;
};

struct JobRecord {
    uint32_t id = 0;
    std::string printer, user, document, datatype, output_file, driver;
    uint32_t status = 0, position = 0, total_pages = 0, pages_printed = 0, size = 0;
    uint32_t submitted_low = 0, submitted_high = 0; // seconds since 1970, split
    std::string status_text;                        // why the job stands as it does, when it says
};

struct DriverRecord {
    std::string name, driver_path, data_file, config_file, help_file, dependent_files, monitor, datatype;
    uint32_t version = 0;
};

struct MonitorRecord {
    std::string name, library;
};

struct PortRecord {
    std::string name, monitor, description;
};

void put(vxd::wire::Writer& w, const PrinterRecord& r);
void put(vxd::wire::Writer& w, const JobRecord& r);
void put(vxd::wire::Writer& w, const DriverRecord& r);
void put(vxd::wire::Writer& w, const MonitorRecord& r);
void put(vxd::wire::Writer& w, const PortRecord& r);
void get(vxd::wire::Reader& r, PrinterRecord& out);
void get(vxd::wire::Reader& r, JobRecord& out);
void get(vxd::wire::Reader& r, DriverRecord& out);
void get(vxd::wire::Reader& r, MonitorRecord& out);
void get(vxd::wire::Reader& r, PortRecord& out);

// At most kMaxListed records: what a reader takes.
template <typename Record> void put_list(vxd::wire::Writer& w, const std::vector<Record>& list) {
    const size_t n = std::min<size_t>(list.size(), kMaxListed);
    w.u32(uint32_t(n));
    for (size_t i = 0; i < n; ++i)
        put(w, list[i]);
}

template <typename Record> std::vector<Record> get_list(vxd::wire::Reader& r) {
    const uint32_t n = r.u32();
    std::vector<Record> out;
    if (n > kMaxListed)
        return out;
    for (uint32_t i = 0; i < n && r.ok(); ++i)
        get(r, out.emplace_back());
    return out;
}

// A message of the wire's framing with a descriptor attached (SCM_RIGHTS).
Result<void> send_with_descriptor(int fd, Request kind, std::span<const uint8_t> body, int descriptor);
// Receives one message of the wire's framing, and the descriptor that came
// with it, if any.
struct Received {
    Request kind{};
    std::vector<uint8_t> body;
    UniqueFd descriptor;
};
Result<Received> receive_with_descriptor(int fd);

// Writes to a file until all is written or a write fails (a full disk);
// returns the count written.
size_t write_fully(int fd, const uint8_t* data, size_t size);

// The running machine's spooler socket and its locks, in its run-time directory.
std::filesystem::path socket_path();
std::filesystem::path start_lock_path();
std::filesystem::path instance_lock_path();

} // namespace qvr::spooler
