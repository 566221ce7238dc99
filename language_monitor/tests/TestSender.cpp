// qvrtestsender: a sender of back-end records in a process of its own, as the
// monitor is in the spooler's process, for the tests that kill the sender.
//
//   qvrtestsender PORT STEP...
//
// Steps, run in order:
//   register     waits (60 x 500 ms at most) until a receiver is registered
//   postinit     posts the Init record
//   pages N      N pages: page start (code 26, copy 1, value 2), progress 60, page end
//   flood        progress records 1, 2, 3 ..., 10 ms apart, until killed
//   jobend S     a job-end record with status S
//   end          lets go of the channel
// The event "QvrTestSender<pid>" is set after each step and after each
// flooded record. Exit codes: 0 done, 2 bad arguments, 3 no channel, 4 no receiver.

#include "language_monitor/backend/BackEndRecords.h"
#include "platform/kernel/Kernel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    using namespace qvr::monitor::backend;
    if (argc < 2)
        return 2;
    const int port = std::atoi(argv[1]);
    if (port < 0 || port > 3)
        return 2;
    auto progress = qvr::kernel::create_event("QvrTestSender" + std::to_string(qvr::kernel::current_process_id()),
                                              qvr::kernel::Reset::Manual, qvr::kernel::InitialState::Clear);
    const auto step_done = [&] {
        if (progress)
            (void)qvr::kernel::set_event(progress->handle);
    };
    BackEndInfo* channel = InitSendBackEnd(static_cast<uint8_t>(port));
    if (!channel)
        return 3;
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        const auto number = [&] { return i + 1 < argc ? static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0)) : 0u; };
        if (step == "register") {
            int tries = 0;
            while (!IsReceiverRegistered(channel) && ++tries < 60)
                qvr::kernel::sleep_ms(500);
            if (tries == 60)
                return 4;
        } else if (step == "postinit") {
            SenderPostInit(channel);
        } else if (step == "pages") {
            const uint32_t pages = number();
            for (uint32_t page = 1; page <= pages; ++page) {
                (void)SendPageStart(channel, page, 26, 1, 2);
                (void)SendProgress(channel, 60);
                (void)SendPageEnd(channel, page);
            }
        } else if (step == "flood") {
            for (uint32_t row = 1;; ++row) {
                (void)SendProgress(channel, row);
                step_done();
                qvr::kernel::sleep_ms(10);
            }
        } else if (step == "jobend") {
            (void)SendJobEnd(channel, static_cast<uint8_t>(number()));
        } else if (step == "end") {
            EndSendBackEnd(channel);
            channel = nullptr;
        } else {
            std::fprintf(stderr, "qvrtestsender: unknown step %s\n", step.c_str());
            return 2;
        }
        step_done();
    }
    return 0;
}
