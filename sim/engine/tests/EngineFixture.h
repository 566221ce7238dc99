#pragma once
// A print engine on its own model clock, printing into a temporary pages folder.

#include "JobStreamBuilder.h"
#include "PngFile.h"
#include "sim/ModelClock.h"
#include "sim/engine/PrintEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace qvr::sim::testing {

class EngineTest : public ::testing::Test {
protected:
    EngineTest() {
        char tmpl[] = "/tmp/qvr-engine-XXXXXX";
        m_dir = ::mkdtemp(tmpl);
        pages = m_dir / "printer" / "pages";
    }
    ~EngineTest() override {
        engine.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    PrintEngine& make(EngineConfig config = {}) {
        config.pages_dir = pages;
        engine = std::make_unique<PrintEngine>(config, clock, log);
        return *engine;
    }

    // Offers the stream in pieces of `piece` bytes (0: whole) and returns the
    // bytes taken, stopping when the engine takes nothing.
    size_t feed(std::span<const uint8_t> bytes, size_t piece = 0) {
        size_t done = 0;
        while (done < bytes.size()) {
            const size_t n = piece == 0 ? bytes.size() - done : std::min(piece, bytes.size() - done);
            const size_t took = engine->accept(bytes.subspan(done, n));
            done += took;
            if (took == 0)
                break;
        }
        return done;
    }
    // Feeds everything, moving the clock on whenever the engine holds.
    void print(std::span<const uint8_t> bytes, size_t piece = 0) {
        size_t done = 0;
        for (int rounds = 0; done < bytes.size() && rounds < 1'000'000; ++rounds) {
            done += feed(bytes.subspan(done), piece);
            if (done < bytes.size()) {
                ASSERT_FALSE(engine->status().stopped || engine->status().paper_out) << "the engine holds for good";
                engine->settle();
            }
        }
        ASSERT_EQ(done, bytes.size());
    }

    const JobRecord& last_job() const { return log.jobs().back(); }
    static bool has_error(const JobRecord& job, const std::string& text) {
        return std::any_of(job.errors.begin(), job.errors.end(),
                           [&](const std::string& e) { return e.find(text) != std::string::npos; });
    }

    ModelClock clock;
    JobLog log;
    std::unique_ptr<PrintEngine> engine;
    std::filesystem::path pages;

private:
    std::filesystem::path m_dir;
};

} // namespace qvr::sim::testing
