/*
 * Parses a job stream on a second thread while the caller feeds it in 16 KB pieces through the
 * input buffer, then joins that thread before reading the error count and the port's records.
 */
#include "host/jobwriter/tests/MonitorParser.h"

#include <gtest/gtest.h>

#include <thread>

namespace qvr::jobwriter::testing {

std::vector<std::string> parse_job(std::span<const uint8_t> stream, bool emf,
                                   const std::function<bool(std::span<const uint8_t>)>& printer,
                                   uint32_t* errors) {
    RecordingPort port(emf);
    monitor::JobBuffer input;
    monitor::JobBuffer output;
    EXPECT_TRUE(input.init(0));
    EXPECT_TRUE(input.create_sync_objects());
    input.set_message_function([&](int id, unsigned style) { return port.show_message(id, style); });
    EXPECT_TRUE(output.init(monitor::JobBuffer::kOutputBlockSize, printer));
    monitor::JobParser parser(port, input, output);
    std::thread thread([&] { parser.run(); });
    // The spooler's side: the job in the pieces WritePort would get.
    constexpr size_t kPiece = 16 * 1024;
    for (size_t at = 0; at < stream.size(); at += kPiece) {
        uint32_t written = 0;
        if (!input.append(stream.subspan(at, std::min(kPiece, stream.size() - at)), written))
            break;
    }
    // Marked after a refused append too, and before the join: the parser's thread has to learn
    // that no more bytes follow, or the join could wait forever.
    input.set_end();
    thread.join();
    if (errors)
        *errors = parser.errors();
    return port.records();
}

} // namespace qvr::jobwriter::testing
