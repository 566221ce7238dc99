#pragma once
// The running printers' control socket: a private unix stream socket in the
// machine's run-time directory (printer.sock, 0600 in a 0700 directory) on
// which qvrsim and tests change a printer while it runs. Only processes of
// the machine's own user are served (peer credentials checked).
//
// Protocol: the client sends one line, "[lpt1|lpt2|lpt3] <command>\n", at
// most 4096 bytes (PrinterControl.h lists the commands); the server answers
// "ok\n" and the command's text, or one line "error: <why>\n", and closes.
// A command that does not parse changes nothing.
//
// One thread serves up to 64 clients at once, each within a second of its
// connection (a silent one is cut off then, and holds up no other); commands
// run under the bus lock, one at a time.

#include "platform/base/Result.h"
#include "platform/base/UniqueFd.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qvr::sim {

class Bus;

std::filesystem::path control_socket_path();

class ControlServer {
public:
    // Listens for the machine's printers on `bus` (which must outlive it).
    static Result<std::unique_ptr<ControlServer>> start(Bus& bus);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Runs one request's line against the bus, as a client's would be (tests).
    std::string handle(std::string_view line);

private:
    ControlServer(Bus& bus, UniqueFd listener);
    struct Client;
    void run();
    void accept_clients(std::vector<Client>& clients);
    void step(Client& client);

    Bus& m_bus;
    UniqueFd m_listener;
    uint64_t m_socket_inode = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The client side: sends one line and gives the answer (qvrsim).
Result<std::string> send_control_line(std::string_view line);

} // namespace qvr::sim
