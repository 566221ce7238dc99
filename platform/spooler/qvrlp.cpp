// qvrlp: the machine's print queue for a person, over the spooler's client
// functions.
//
//   qvrlp [list]                      printers, and the jobs of each
//   qvrlp print PRINTER FILE [NAME]   prints FILE as one RAW job (document NAME,
//                                     else the file's name)
//   qvrlp cancel|pause|resume PRINTER JOB
//
// Exit code 0 on success, 1 when the spooler refused (its error is shown),
// 2 for a command line it does not understand.

#include "platform/files/Files.h"
#include "platform/spooler/Spooler.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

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
    buffer.assign(needed, 0);
    return query(buffer.data(), needed, &needed);
}

std::string status_text(DWORD status) {
    static const std::pair<DWORD, const char*> names[] = {
        {JOB_STATUS_PAUSED, "paused"},     {JOB_STATUS_ERROR, "error"},     {JOB_STATUS_DELETING, "deleting"},
        {JOB_STATUS_SPOOLING, "spooling"}, {JOB_STATUS_PRINTING, "printing"}, {JOB_STATUS_PRINTED, "printed"}};
    std::string text;
    for (const auto& [bit, name] : names)
        if (status & bit)
            text += (text.empty() ? "" : ",") + std::string(name);
    return text.empty() ? "queued" : text;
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
        std::printf("%s on %s (driver %s), %u job(s)\n", p[i].pPrinterName, p[i].pPortName, p[i].pDriverName,
                    unsigned(p[i].cJobs));
        HANDLE h = nullptr;
        if (!OpenPrinterA(p[i].pPrinterName, &h, nullptr))
            continue;
        std::vector<BYTE> jobs;
        DWORD jobs_count = 0;
        if (fetch(jobs, [&](LPBYTE b, DWORD n, LPDWORD needed) {
                return EnumJobsA(h, 0, 0xFFFFFFFF, 2, b, n, needed, &jobs_count);
            })) {
            const auto* j = reinterpret_cast<const JOB_INFO_2A*>(jobs.data());
            for (DWORD k = 0; k < jobs_count; ++k)
                std::printf("  job %u  %-10s %10u bytes  %s%s%s%s\n", unsigned(j[k].JobId),
                            status_text(j[k].Status).c_str(), unsigned(j[k].Size), j[k].pDocument,
                            j[k].pStatus ? " (" : "", j[k].pStatus ? j[k].pStatus : "", j[k].pStatus ? ")" : "");
        }
        ClosePrinter(h);
    }
    return 0;
}

int print(const char* printer, const char* path, const char* document) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::fprintf(stderr, "qvrlp: cannot read %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    HANDLE h = nullptr;
    if (!OpenPrinterA(const_cast<LPSTR>(printer), &h, nullptr)) {
        std::fclose(file);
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
        std::vector<char> chunk(64 * 1024);
        size_t n;
        while (result == 0 && (n = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
            DWORD written = 0;
            if (!WritePrinter(h, chunk.data(), DWORD(n), &written) || written != n)
                result = refused("the spooler did not take the data");
        }
        if (result == 0 && std::ferror(file)) {
            std::fprintf(stderr, "qvrlp: cannot read %s\n", path);
            result = 1;
        }
        if (result != 0)
            AbortPrinter(h);
        else if (!EndDocPrinter(h))
            result = refused("cannot end the document");
        else
            std::printf("job %u\n", unsigned(job));
    }
    ClosePrinter(h);
    std::fclose(file);
    return result;
}

int control(const char* printer, const char* job_text, DWORD command) {
    char* end = nullptr;
    const unsigned long job = std::strtoul(job_text, &end, 10);
    if (!end || *end || job == 0 || job > 0xFFFFFFFFul)
        return usage();
    HANDLE h = nullptr;
    if (!OpenPrinterA(const_cast<LPSTR>(printer), &h, nullptr))
        return refused(std::string("no printer ") + printer);
    const BOOL ok = SetJobA(h, DWORD(job), 0, nullptr, command);
    ClosePrinter(h);
    return ok ? 0 : refused("the job was not changed");
}

} // namespace

int main(int argc, char** argv) {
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
