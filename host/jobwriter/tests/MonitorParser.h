#pragma once
// The language monitor's parser as the job writer's tests run it: a job
// stream parsed on a thread of its own, with what it sends to the printer
// handed to `printer`, and its page, generation and job-end records kept.

#include "language_monitor/JobParser.h"

#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace qvr::jobwriter::testing {

class RecordingPort : public monitor::JobParserPort {
public:
    explicit RecordingPort(bool emf) : m_emf(emf) {}

    bool job_active() override { return false; }
    bool emf_job() override { return m_emf; }
    bool write_failed() override { return false; }
    void launch_toolbox() override {}
    int show_message(int id, unsigned) override { return record("Message " + std::to_string(id)); }
    void clear_wait_counters() override {}
    void switch_to_direct_port() override {}
    SpoolerJob spooler_job() override { return SpoolerJob::Running; }
    std::tm local_time() override { return {}; }
    int page_start(uint32_t page, uint32_t, uint32_t copy, uint32_t) override {
        return record("PageStart " + std::to_string(page) + " copy " + std::to_string(copy));
    }
    int page_end(uint32_t page) override { return record("PageEnd " + std::to_string(page)); }
    int progress(uint32_t) override { return 0; }
    int raster_row(int32_t, uint32_t, std::span<const uint8_t>, uint32_t, uint32_t) override { return 0; }
    int job_end(uint8_t status) override { return record("JobEnd " + std::to_string(status)); }
    int generating(bool on, uint32_t) override { return record(on ? "Generating on" : "Generating off"); }
    bool receiver_cancelled() override { return false; }
    void acknowledge_cancel() override {}

    std::vector<std::string> records() {
        std::lock_guard guard(m_lock);
        return m_records;
    }

private:
    int record(std::string text) {
        std::lock_guard guard(m_lock);
        m_records.push_back(std::move(text));
        return 0;
    }

    bool m_emf;
    std::mutex m_lock;
    std::vector<std::string> m_records;
};

// Parses `stream` (an EMF job when `emf`) and gives the records; false from
// `printer` fails the monitor's write. The parser's error count goes to `errors`.
std::vector<std::string> parse_job(std::span<const uint8_t> stream, bool emf,
                                   const std::function<bool(std::span<const uint8_t>)>& printer,
                                   uint32_t* errors = nullptr);

} // namespace qvr::jobwriter::testing
