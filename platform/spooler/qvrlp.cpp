// qvrlp: the machine's print queue for a person, over the spooler's client
// functions.
//
//   qvrlp [list]                      printers, and the jobs of each, in
//                                     aligned columns; a printer's conditions
//                                     (paper out, an open door) beside it and
//                                     its printing job's state
//   qvrlp print PRINTER FILE [NAME]   prints FILE as one RAW job (document NAME,
//                                     else the file's name); FILE must be a
//                                     plain file: a device, a pipe or a file
//                                     that grows while it is read is refused
//   qvrlp cancel|pause|resume PRINTER JOB
//
// Exit code 0 on success, 1 when the spooler refused (its error is shown),
// 2 for a command line it does not understand.

#include "platform/files/Files.h"
#include "platform/spooler/Spooler.h"
#include "sim/Panel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Turns one command line into calls on the spooler's printer functions and shows what came back.
// main picks the command by its word and argument count, and what list, print or control returns
// becomes the exit code. Each of them works through printer handles opened by name and closed
// again. A call the spooler turns down is reported here with GetLastError; trouble with the local
// file is reported separately, since the spooler has no part in it.
int refused(const std::string& what) {
    std::fprintf(stderr, "qvrlp: %s (error %u)\n", what.c_str(), unsigned(GetLastError()));
    return 1;
}

int usage() {
    std::fprintf(stderr, "usage: qvrlp [list]\n"
                         "       qvrlp print PRINTER FILE [DOCUMENT]\n"
                         "       qvrlp cancel|pause|resume PRINTER JOB\n");
    return 2;
}

// Calls `query` twice: for the size needed, then into a buffer of that size.
template <typename Query> bool fetch(std::vector<BYTE>& buffer, Query query) {
    DWORD needed = 0;
    if (query(nullptr, 0, &needed))
        return true;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    if (needed == 0) // nothing to list
        return true;
    buffer.assign(needed, 0);
    return query(buffer.data(), needed, &needed);
}

std::string status_text(DWORD status) {
    static const std::pair<DWORD, const char*> names[] = {
        {JOB_STATUS_PAUSED, "paused"},     {JOB_STATUS_ERROR, "error"},     {JOB_STATUS_DELETING, "deleting"},
        {JOB_STATUS_SPOOLING, "spooling"}, {JOB_STATUS_PRINTING, "printing"}, {JOB_STATUS_PRINTED, "printed"}};
    std::string text;
    // Set bits are joined in table order, so PAUSED with ERROR gives "paused,error". Bits outside
    // the table are left out, and a status with no listed bit reads "queued".
    for (const auto& [bit, name] : names)
        if (status & bit)
            text += (text.empty() ? "" : ",") + std::string(name);
    return text.empty() ? "queued" : text;
}

// The simulated printer's panel on a port ("LPT1:"): its conditions, or "".
std::string port_conditions(const char* port) {
    if (!port || std::strlen(port) < 4 || strncasecmp(port, "LPT", 3) != 0 || port[3] < '1' || port[3] > '3')
        return {};
    return qvr::sim::read_panel(port[3] - '1').conditions;
}

int list() {
    std::vector<BYTE> printers;
    DWORD count = 0;
    if (!fetch(printers, [&](LPBYTE b, DWORD n, LPDWORD needed) {
            return EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, b, n, needed, &count);
        }))
        return refused("cannot list the printers");
    const auto* p = reinterpret_cast<const PRINTER_INFO_2A*>(printers.data());
    if (count == 0)
        std::printf("no printers\n");
    for (DWORD i = 0; i < count; ++i) {
        const std::string conditions = port_conditions(p[i].pPortName);
        std::printf("%s on %s (driver %s), %u job(s)%s\n", p[i].pPrinterName, p[i].pPortName, p[i].pDriverName,
                    unsigned(p[i].cJobs), conditions.empty() ? "" : ("; printer: " + conditions).c_str());
        HANDLE h = nullptr;
        if (!OpenPrinterA(p[i].pPrinterName, &h, nullptr))
            continue;
        std::vector<BYTE> jobs;
        DWORD jobs_count = 0;
        if (fetch(jobs, [&](LPBYTE b, DWORD n, LPDWORD needed) {
                return EnumJobsA(h, 0, 0xFFFFFFFF, 2, b, n, needed, &jobs_count);
            })) {
            const auto* j = reinterpret_cast<const JOB_INFO_2A*>(jobs.data());
            struct Row {
                std::string id, state, size, document;
            };
            std::vector<Row> rows;
            size_t id_width = 0, state_width = 0, size_width = 0;
            for (DWORD k = 0; k < jobs_count; ++k) {
                Row row{std::to_string(j[k].JobId), status_text(j[k].Status), std::to_string(j[k].Size),
                        j[k].pDocument ? j[k].pDocument : ""};
                // Why the job stands as it does, when the spooler says.
                if (j[k].pStatus)
                    row.document += std::string(" (") + j[k].pStatus + ")";
                // The printer's conditions hold the job it prints.
                if ((j[k].Status & JOB_STATUS_PRINTING) && !conditions.empty())
                    row.state += " (printer: " + conditions + ")";
                id_width = std::max(id_width, row.id.size());
                state_width = std::max(state_width, row.state.size());
                size_width = std::max(size_width, row.size.size());
                rows.push_back(std::move(row));
            }
            for (const auto& row : rows)
                std::printf("  job %-*s  %-*s  %*s bytes  %s\n", int(id_width), row.id.c_str(), int(state_width),
                            row.state.c_str(), int(size_width), row.size.c_str(), row.document.c_str());
        }
        ClosePrinter(h);
    }
    return 0;
}

// Opens `path` for a job: a plain file only, so a device or a pipe that never
// ends does not fill the spool; its size as opened, or -1 (after saying why).
off_t open_plain_file(const char* path, int& fd) {
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::fprintf(stderr, "qvrlp: cannot read %s: %s\n", path, std::strerror(errno));
        return -1;
    }
    const char* what = S_ISDIR(st.st_mode)                          ? "it is a folder"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "it is a device"
                       : !S_ISREG(st.st_mode)                       ? "it is a pipe or a socket"
                                                                    : nullptr;
    if (what) {
        std::fprintf(stderr, "qvrlp: cannot print %s: %s, not a file\n", path, what);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return st.st_size;
}

int print(const char* printer, const char* path, const char* document) {
    int fd = -1;
    const off_t size = open_plain_file(path, fd);
    if (size < 0) {
        if (fd >= 0)
            ::close(fd);
        return 1;
    }
    HANDLE h = nullptr;
    if (!OpenPrinterA(const_cast<LPSTR>(printer), &h, nullptr)) {
        ::close(fd);
        return refused(std::string("no printer ") + printer);
    }
    std::string name = document ? document : path;
    if (!document)
        if (const auto slash = name.find_last_of('/'); slash != std::string::npos)
            name = name.substr(slash + 1);
    DOC_INFO_1A doc{name.data(), nullptr, const_cast<LPSTR>("RAW")};
    const DWORD job = StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc));
    int result = 0;
    if (!job) {
        result = refused("cannot start the document");
    } else {
        // The file as it was when opened: a file that grows meanwhile is refused.
        std::vector<char> chunk(64 * 1024);
        uint64_t left = uint64_t(size);
        while (result == 0) {
            const ssize_t n = ::read(fd, chunk.data(), size_t(std::min<uint64_t>(chunk.size(), left + 1)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                std::fprintf(stderr, "qvrlp: cannot read %s: %s\n", path, std::strerror(errno));
                result = 1;
            } else if (n == 0) {
                break;
            } else if (uint64_t(n) > left) {
                std::fprintf(stderr, "qvrlp: cannot print %s: it grows while it is read\n", path);
                result = 1;
            } else {
                left -= uint64_t(n);
                DWORD written = 0;
                if (!WritePrinter(h, chunk.data(), DWORD(n), &written) || written != DWORD(n))
                    result = refused("the spooler did not take the data");
            }
        }
        if (result != 0)
            AbortPrinter(h);
        else if (!EndDocPrinter(h))
            result = refused("cannot end the document");
        else
            std::printf("job %u\n", unsigned(job));
    }
    ClosePrinter(h);
    ::close(fd);
    return result;
}

int control(const char* printer, const char* job_text, DWORD command) {
    char* end = nullptr;
    const unsigned long job = std::strtoul(job_text, &end, 10);
    // Text without digits parses as 0 and is refused with it; "12x" leaves end on the x. The upper
    // limit matters where unsigned long is 64 bits, as the cast to DWORD below would cut the
    // number.
    if (!end || *end || job == 0 || job > 0xFFFFFFFFul)
        return usage();
    HANDLE h = nullptr;
    if (!OpenPrinterA(const_cast<LPSTR>(printer), &h, nullptr))
        return refused(std::string("no printer ") + printer);
    // Level 0 with no job data applies the command alone and leaves the job's other settings as
    // they are.
    const BOOL ok = SetJobA(h, DWORD(job), 0, nullptr, command);
    ClosePrinter(h);
    return ok ? 0 : refused("the job was not changed");
}

} // namespace

int main(int argc, char** argv) {
    // With no arguments at all the command is list. Counts are matched exactly, so "cancel P1"
    // without a job falls through to usage.
    const std::string command = argc > 1 ? argv[1] : "list";
    if (command == "list" && argc <= 2)
        return list();
    if (command == "print" && (argc == 4 || argc == 5))
        return print(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    if (argc == 4 && command == "cancel")
        return control(argv[2], argv[3], JOB_CONTROL_CANCEL);
    if (argc == 4 && command == "pause")
        return control(argv[2], argv[3], JOB_CONTROL_PAUSE);
    if (argc == 4 && command == "resume")
        return control(argv[2], argv[3], JOB_CONTROL_RESUME);
    return usage();
}
