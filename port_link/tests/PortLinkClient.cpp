// qvrport_client: a process of its own that loads the port link library by
// name, for the tests of what processes share. It reads one command per line
// on standard input and answers each with one line on standard output:
//
//   attach            LoadLibraryA("QVRPORT.DLL"): "ok" or "fail"
//   detach            FreeLibrary: "ok"
//   open NAME         VCOMM_OpenComm's result
//   close HANDLE      VCOMM_CloseComm's result
//   zero HANDLE       VCOMM_EscapeCommFunction(ESC1284_ZERO)'s result
//   driver            opens the driver itself and holds it (not the library)
//   exit              ends the process (code 0)

#include "platform/modules/Modules.h"
#include "platform/vxd/Device.h"
#include "qvrport.h"

#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace {

// An export as the type it has (through void(*)(), the generic function type).
template <typename F> F export_of(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

struct PortLink {
    HMODULE module = nullptr;
    decltype(&VCOMM_OpenComm) open = nullptr;
    decltype(&VCOMM_CloseComm) close = nullptr;
    decltype(&VCOMM_EscapeCommFunction) escape = nullptr;

    bool load() {
        module = LoadLibraryA("QVRPORT.DLL");
        if (!module)
            return false;
        // Bound by their standard-call names, as the system's callers do.
        open = export_of<decltype(open)>(module, "_VCOMM_OpenComm@8");
        close = export_of<decltype(close)>(module, "_VCOMM_CloseComm@4");
        escape = export_of<decltype(escape)>(module, "_VCOMM_EscapeCommFunction@16");
        return open && close && escape;
    }
};

} // namespace

int main() {
    PortLink link;
    std::optional<qvr::vxd::Device> driver;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "attach") {
            std::cout << (link.load() ? "ok" : "fail") << std::endl;
        } else if (command == "detach") {
            FreeLibrary(link.module);
            link = PortLink{};
            std::cout << "ok" << std::endl;
        } else if (command == "open" && link.open) {
            std::string name;
            in >> name;
            std::cout << link.open(name.c_str(), -1) << std::endl;
        } else if (command == "close" && link.close) {
            int handle = 0;
            in >> handle;
            std::cout << link.close(handle) << std::endl;
        } else if (command == "zero" && link.escape) {
            int handle = 0;
            in >> handle;
            uint32_t zero = 1;
            std::cout << link.escape(handle, ESC1284_ZERO, nullptr, &zero) << std::endl;
        } else if (command == "driver") {
            auto opened = qvr::vxd::Device::open("\\\\.\\QVRPORTK.VXD");
            if (opened.ok())
                driver.emplace(std::move(opened.value()));
            std::cout << (opened.ok() ? "ok" : "fail: " + opened.error().describe()) << std::endl;
        } else if (command == "exit") {
            return 0;
        } else {
            std::cout << "unknown" << std::endl;
        }
    }
    return 0;
}
