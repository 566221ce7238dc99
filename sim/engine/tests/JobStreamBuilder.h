#pragma once
// Builds job streams for the print engine's tests and benchmark, one
// construct at a time, as a host's language monitor sends them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvr::sim::testing {

class JobStreamBuilder {
public:
    std::vector<uint8_t> bytes;

    JobStreamBuilder& raw(std::string_view text) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    JobStreamBuilder& data(const std::vector<uint8_t>& d) {
        bytes.insert(bytes.end(), d.begin(), d.end());
        return *this;
    }
    JobStreamBuilder& esc(std::string_view rest) {
        bytes.push_back(0x1B);
        return raw(rest);
    }
    JobStreamBuilder& universal_exit() { return esc("%-12345X"); }
    JobStreamBuilder& pjl(std::string_view line) { return raw(line).raw("\n"); }
    JobStreamBuilder& enter_raster() { return pjl("@PJL ENTER LANGUAGE=RAVL"); }
    JobStreamBuilder& reset() { return esc("E"); }
    JobStreamBuilder& page_size(int code) { return esc("&l" + std::to_string(code) + "A"); }
    JobStreamBuilder& page_header() { return esc("&l-2H"); }
    JobStreamBuilder& page_end() { return esc("&l0H"); }
    // The raster configuration: format and row width.
    JobStreamBuilder& config(uint8_t format, uint16_t width) {
        esc("*g8W");
        data({0, 2, 0, 0, format, 1, uint8_t(width >> 8), uint8_t(width & 0xFF)});
        return *this;
    }
    JobStreamBuilder& position(int x, int y) {
        return esc("*p" + std::to_string(x) + "x" + std::to_string(y) + "Y");
    }
    JobStreamBuilder& row(const std::vector<uint8_t>& d) {
        esc("*b" + std::to_string(d.size()) + "W");
        return data(d);
    }
    // A clock block carrying the clock object and `value` (7 bytes).
    JobStreamBuilder& clock(const std::vector<uint8_t>& value) {
        std::vector<uint8_t> block = {'C', 'L', 'O', 'C', 'K', ' ', 0, 0, 4, 1, 1, 2, 17, 0x15, 7};
        block.insert(block.end(), value.begin(), value.end());
        esc("&b" + std::to_string(block.size()) + "W");
        return data(block);
    }
    // The opening of a job as the host sends it, and its close.
    JobStreamBuilder& begin_job() { return universal_exit().enter_raster().reset(); }
    JobStreamBuilder& end_job() { return reset().universal_exit(); }
};

} // namespace qvr::sim::testing
