// ZP: the presentation's plug-in with ZPrint, which sends a ready printer
// file from the CD (a job already in the printer's language) to the
// product's printer as a RAW spooler job, with the host's progress box.

#include "cd_tools/ZP/ZPrint.h"

#include "platform/files/Files.h"
#include "platform/spooler/Spooler.h"
#include "platform/user/MessageBox.h"
#include "platform/user/Metrics.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace qvr::cd_tools::zp {
namespace {

constexpr XtraId kClass{0x51565A50, 0x1, 0x2, 0x5A505254};
constexpr const char* kCaption = "Photo Printer CD Print Spooler";
constexpr DWORD kChunk = 2048;

void warn(const char* text) { MessageBox(GetDesktopWindow(), text, kCaption, MB_OK | MB_ICONEXCLAMATION); }

// Everything PrintCookedFile holds, given back at its end whatever happened.
struct Resources {
    IXtraProgressBox* box = nullptr;
    IXtraDebugPrint* debug = nullptr;
    HANDLE file = INVALID_HANDLE_VALUE;
    ~Resources() {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        if (box) {
            box->Hide();
            box->Release();
        }
        if (debug)
            debug->Release();
    }
    void progress(int32_t current) {
        if (box)
            box->SetProgress(current, 100);
    }
    bool cancelled() { return box && box->UserCancelled(); }
};

// The local printers' names whose driver is the product's, in the
// spooler's order; the spooler is asked the room the list needs.
std::optional<std::string> product_printer() {
    DWORD needed = 0, count = 0;
    EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<BYTE> list(std::max<DWORD>(needed, sizeof(PRINTER_INFO_2A)));
    if (!EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, list.data(), DWORD(list.size()), &needed, &count)) {
        warn("No system printer information available.");
        return std::nullopt;
    }
    if (count == 0) {
        warn("No printers available.");
        return std::nullopt;
    }
    const auto* printers = reinterpret_cast<const PRINTER_INFO_2A*>(list.data());
    for (DWORD i = 0; i < count; ++i) {
        HANDLE printer = nullptr;
        if (!printers[i].pPrinterName || !OpenPrinterA(printers[i].pPrinterName, &printer, nullptr))
            continue;
        DWORD size = 0;
        GetPrinterDriverA(printer, nullptr, 2, nullptr, 0, &size);
        std::vector<BYTE> driver(std::max<DWORD>(size, sizeof(DRIVER_INFO_2A)));
        const bool read = GetPrinterDriverA(printer, nullptr, 2, driver.data(), DWORD(driver.size()), &size);
        ClosePrinter(printer);
        const auto* info = reinterpret_cast<const DRIVER_INFO_2A*>(driver.data());
        if (!read || !info->pDriverPath)
            continue;
        std::string path = info->pDriverPath;
        std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        if (path.find("QVRRAVL.DRV") != std::string::npos)
            return std::string(printers[i].pPrinterName);
    }
    warn("Unable to find Lumora printer.");
    return std::nullopt;
}

} // namespace

std::optional<std::string> refusal_of(const std::string& path) {
    // The file must lie on a CD-ROM drive: "D:\..." with D: such a drive.
    if (path.size() < 3 || path[1] != ':' || path[2] != '\\' ||
        GetDriveTypeA(path.substr(0, 3).c_str()) != DRIVE_CDROM)
        return "The file to print is not on the CD: " + path;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt; // a file that cannot be opened ends the print silently
    char head[16] = {};
    DWORD got = 0;
    const bool read = ReadFile(file, head, sizeof head, &got, nullptr);
    CloseHandle(file);
    // A printer file begins with the printer's language: the universal
    // exit and a job-language line, or a job-language line alone.
    const std::string start(head, got);
    if (read && got > 0 && start.rfind("\x1b%-12345X", 0) != 0 && start.rfind("@PJL", 0) != 0)
        return "The file to print is not a printer file: " + path;
    return std::nullopt;
}

bool PrintCookedFile(XtraInstance* me, const std::string& path) {
    Resources r;
    r.box = me->service<IXtraProgressBox>(kXtraIdProgressBox);
    r.debug = me->service<IXtraDebugPrint>(kXtraIdDebugPrint);
    if (r.box && r.debug) {
        if (r.box->Show() != kXtraOk)
            r.debug->Print("\nProgress box error  = %ld\n", long(kXtraFailed));
        if (r.box->SetCaption("Printing...") != kXtraOk)
            r.debug->Print("\nProgress caption error  = %ld\n", long(kXtraFailed));
        r.box->SetMessage("Initializing document");
    }
    if (auto why = refusal_of(path)) {
        warn(why->c_str());
        return false;
    }
    const std::optional<std::string> printer_name = product_printer();
    if (!printer_name)
        return false;
    if (r.box)
        r.box->SetMessage("Sending document to printer");
    r.progress(50);
    if (r.cancelled())
        return false;
    r.file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (r.file == INVALID_HANDLE_VALUE || GetFileSize(r.file, nullptr) == INVALID_FILE_SIZE)
        return false;
    std::vector<char> block(kChunk);
    r.progress(75);
    if (r.cancelled())
        return false;

    HANDLE printer = nullptr;
    if (!OpenPrinterA(const_cast<LPSTR>(printer_name->c_str()), &printer, nullptr))
        return false;
    DOC_INFO_1A doc{const_cast<LPSTR>(path.c_str()), nullptr, const_cast<LPSTR>("RAW")};
    if (StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&doc)) == 0) {
        ClosePrinter(printer);
        return false;
    }
    if (!StartPagePrinter(printer)) {
        EndDocPrinter(printer);
        ClosePrinter(printer);
        return false;
    }
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(r.file, block.data(), kChunk, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        DWORD written = 0;
        if (!WritePrinter(printer, block.data(), got, &written) || written != got) {
            ok = false;
            break;
        }
    }
    if (!ok) {
        // A job that lost part of its file is cancelled, never printed cut.
        AbortPrinter(printer);
        ClosePrinter(printer);
        return false;
    }
    if (!EndPagePrinter(printer)) {
        EndDocPrinter(printer);
        ClosePrinter(printer);
        return false;
    }
    EndDocPrinter(printer);
    ClosePrinter(printer);
    r.progress(100);
    return !r.cancelled();
}

XtraResult ZPrintXtraRegister(IXtraRegistry* registry) {
    return xtra_register_table(registry, kClass,
                               "xtra ZPrint\n"
                               "new object me\n"
                               "-- ZPrintXtra --\n"
                               "* ZPrint string str -- global ZPrint method: ZPrint's a \"cooked\" image file\n");
}

void ZPrintMethod(XtraInstance* me, XtraCallRecord* call) {
    if (call->argument_count != 1 || !me->values()) {
        MessageBox(GetDesktopWindow(), "ZPrint needs the path of the file to print.", kCaption, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    const char* path = nullptr;
    if (me->values()->LockString(call->arguments[0], &path) != kXtraOk)
        return;
    const std::string file = path;
    me->values()->UnlockString(call->arguments[0]);
    PrintCookedFile(me, file);
}

XtraResult ZPrintXtraCall(XtraInstance* me, XtraCallRecord* call) {
    if (call->selector == kZPrintSelector)
        ZPrintMethod(me, call);
    return kXtraOk;
}

} // namespace qvr::cd_tools::zp
