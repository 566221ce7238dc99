/*
 * Converts the event log to the journal's text, stores it on disk and parses it back. Writers go
 * through write_journal_text(), which fills a temporary file and renames it over the journal,
 * while read_journal() sorts the lines into byte counts and events again.
 */
#include "sim/Journal.h"

#include "sim/PortConfig.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qvr::sim {

uint64_t Journal::received_on(int channel) const {
    auto it = received.find(channel);
    return it == received.end() ? 0 : it->second;
}

std::vector<std::string> Journal::events_with(const std::string& text) const {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e.find(text) != std::string::npos)
            out.push_back(e);
    return out;
}

std::filesystem::path journal_path() { return printer_dir() / "journal.txt"; }

namespace {

std::string received_lines(const std::map<int, uint64_t>& received) {
    std::string text;
    for (const auto& [channel, bytes] : received)
        text += "received " + std::to_string(channel) + " " + std::to_string(bytes) + "\n";
    return text;
}

} // namespace

std::string format_journal(const EventLog& log) { return received_lines(log.received_per_channel()) + log.dump(); }

std::string format_journal(const std::map<int, uint64_t>& received, const std::vector<std::string>& event_lines) {
    std::string text = received_lines(received);
    // Nothing is added between lines, so each must bring its own newline.
    for (const auto& line : event_lines)
        text += line;
    return text;
}

Result<void> write_journal(const EventLog& log) { return write_journal_text(format_journal(log)); }

Result<void> write_journal_text(const std::string& text) {
    // mkdir makes one level only: if the folder above is gone it fails, and the open below then
    // reports the error.
    const auto path = journal_path();
    // Only inside a machine that still exists: a host outliving its machine
    // (a test's, removed at its end) must not make the folder again.
    ::mkdir(path.parent_path().c_str(), 0700);
    // Kept in the same folder so that rename stays within one file system and replaces the journal
    // in a single step.
    const std::string tmp = path.string() + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error::from_errno("cannot write the printer's journal");
    // A short write counts as failure and skips the rename, leaving the previous journal in place.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || ::rename(tmp.c_str(), path.c_str()) != 0)
        return Error::from_errno("cannot write the printer's journal");
    return {};
}

Journal read_journal() {
    Journal journal;
    std::ifstream in(journal_path());
    std::string line;
    while (std::getline(in, line)) {
        int channel = 0;
        unsigned long long bytes = 0;
        // Both numbers must parse: "received -1 512" stores 512 for channel -1. Event lines begin
        // with a time, so they fail the match and are kept as text.
        if (std::sscanf(line.c_str(), "received %d %llu", &channel, &bytes) == 2)
            journal.received[channel] = bytes;
        else if (!line.empty())
            journal.events.push_back(line);
    }
    return journal;
}

} // namespace qvr::sim
