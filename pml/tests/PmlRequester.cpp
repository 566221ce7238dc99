// pml_requester RELAY_WINDOW OID_HEX COUNT VALUE_HEX: a second process that
// Gets the object COUNT times on port 0, whose channel the test opened,
// through the test's relay window, pausing a machine millisecond after each
// answer (so that a requester of the test waiting for the port's request
// mutex gets its turn: the mutex is not handed over in order). Exits 0 when
// every answer was VALUE, 1 otherwise, 2 for bad arguments or no shared
// state.

#include "pml/PmlProcess.h"
#include "pml/RequestPath.h"
#include "pml/tests/RelayChannel.h"
#include "platform/kernel/Clock.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace qvr::pml;
using namespace qvr::pml::testing;

namespace {

Bytes from_hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    const auto relay = static_cast<HWND>(std::strtoul(argv[1], nullptr, 0));
    const Bytes oid = from_hex(argv[2]);
    const int count = std::atoi(argv[3]);
    const Bytes expected = from_hex(argv[4]);

    RelayChannel channel(relay, nullptr);
    auto attached = PmlProcess::attach(channel);
    if (!attached.ok())
        return 2;
    std::unique_ptr<PmlProcess> pml = std::move(attached).value();
    channel.set_area(pml->area());
    if (pml->port(0).channel == 0)
        return 2;
    int wrong = 0;
    for (int i = 0; i < count; ++i) {
        const Bytes r = request(PmlCmdGet, oid);
        uint8_t value[64];
        const int32_t n = PmlTransact(*pml, &pml->port(0), r.data(), int32_t(r.size()), 64, value, nullptr);
        if (n != int32_t(expected.size()) || Bytes(value, value + n) != expected) {
            std::fprintf(stderr, "pml_requester: request %d gave %d\n", i, n);
            ++wrong;
        }
        qvr::kernel::sleep_ms(1);
    }
    return wrong == 0 ? 0 : 1;
}
