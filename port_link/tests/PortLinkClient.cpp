// qvrport_client: a process of its own that uses the port link library, for
// the tests of what processes share. It reads one command per line on
// standard input and answers each with one line on standard output:
//
//   attach            "ok" or "fail: why"
//   detach            "ok"
//   open NAME         VCOMM_OpenComm's result
//   close HANDLE      VCOMM_CloseComm's result
//   zero HANDLE       VCOMM_EscapeCommFunction(ESC1284_ZERO)'s result
//   write HANDLE N    VCOMM_WriteComm of N bytes: "result count"
//   driver            opens the driver itself and holds it (not the library)
//   exit              ends the process (code 0)

#include "port_link/PortLink.h"
#include "qvrport.h"

#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using qvr::port_link::PortLinkLibrary;

int main() {
    std::optional<qvr::vxd::Device> driver;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "attach") {
            auto attached = PortLinkLibrary::attach();
            std::cout << (attached.ok() ? "ok" : "fail: " + attached.error().describe()) << std::endl;
        } else if (command == "detach") {
            PortLinkLibrary::detach();
            std::cout << "ok" << std::endl;
        } else if (command == "open") {
            std::string name;
            in >> name;
            std::cout << VCOMM_OpenComm(name.c_str(), -1) << std::endl;
        } else if (command == "close") {
            int handle = 0;
            in >> handle;
            std::cout << VCOMM_CloseComm(handle) << std::endl;
        } else if (command == "zero") {
            int handle = 0;
            in >> handle;
            uint32_t zero = 1;
            std::cout << VCOMM_EscapeCommFunction(handle, ESC1284_ZERO, nullptr, &zero) << std::endl;
        } else if (command == "write") {
            int handle = 0, n = 0;
            in >> handle >> n;
            std::vector<uint8_t> data(static_cast<size_t>(std::max(n, 0)), 0x55);
            int32_t count = 0;
            const int32_t ok = VCOMM_WriteComm(handle, data.data(), n, &count);
            std::cout << ok << " " << count << std::endl;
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
