#pragma once
// The printer's journal: what the simulated printers of a machine saw, as a
// file that other processes read while the kernel host runs the printers
// (<machine root>/printer/journal.txt, private to its user). The host
// rewrites it whole (write, then rename) whenever the event log changed, so
// a reader always sees one complete journal.
//
// Format: "received <channel> <bytes>" lines (channel -1 is compatibility
// mode), then one line per event as Event::describe() gives it; each job a
// print engine finished is a "printed" event holding the job's record
// (JobRecord::describe(): bytes, pages and their files, PJL lines, clock
// value, how it ended).

#include "platform/base/Result.h"
#include "sim/EventLog.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qvr::sim {

struct Journal {
    std::map<int, uint64_t> received;
    std::vector<std::string> events;

    uint64_t received_on(int channel) const;
    // The events whose line contains `text`.
    std::vector<std::string> events_with(const std::string& text) const;
};

std::filesystem::path journal_path();

std::string format_journal(const EventLog& log);
// The journal of `received` (per channel) and event lines as
// Event::describe() gives them, each ended by a newline.
std::string format_journal(const std::map<int, uint64_t>& received, const std::vector<std::string>& event_lines);
Result<void> write_journal(const EventLog& log);
// Writes a journal's text whole (write, then rename).
Result<void> write_journal_text(const std::string& text);
// The journal as last written; an empty one when there is none yet.
Journal read_journal();

} // namespace qvr::sim
