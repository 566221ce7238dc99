/*
 * Keeps prepared message-box answers and a log of answered boxes in two text files under the
 * machine's root, so that processes of one machine share them. Each public call opens its file
 * through a LockedFile and holds the lock until it returns, which makes reading, changing and
 * writing back one step to other callers. A record is one line of tab-separated fields; free text
 * is escaped on the way in and unescaped on the way out. When a file cannot be opened, calls do
 * nothing or return an empty result.
 */
#include "platform/user/MessageBoxScript.h"

#include "platform/machine/Machine.h"

#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvr::user {
namespace {

// Script lines:  queue <TAB> program <TAB> answer <TAB> delay
//                match <TAB> answer <TAB> text
// The log is bounded (kLogLimit): past it, its oldest lines go.
constexpr size_t kLogLimit = 1u << 20;

// Log lines:     pid <TAB> program <TAB> caption <TAB> text <TAB> buttons <TAB> answer <TAB> type
// Texts are escaped (\\, \t, \n, \r) so that a field never holds a tab or a
// line break.

std::filesystem::path dir() {
    auto d = machine::root() / "messagebox";
    std::error_code ec;
    // True only for the call that really made the directory, so the permissions are set once and
    // not reset on later calls. An error is not reported here; it shows when the file in it fails
    // to open.
    if (std::filesystem::create_directories(d, ec))
        std::filesystem::permissions(d, std::filesystem::perms::owner_all, ec);
    return d;
}

std::string escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        // The backslash has to be escaped too: otherwise a text holding a backslash followed by t
        // would come back from unescape as a tab.
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::string unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        // Any other character after a backslash stands for itself, which is also how a doubled
        // backslash becomes a single one.
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// Splits at tabs; empty fields keep their place.
std::vector<std::string> fields_of(const std::string& line) {
    // A line with n tabs gives n + 1 fields, the last one possibly empty. Callers tell valid lines
    // by that count.
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        out.push_back(line.substr(start, tab - start));
    out.push_back(line.substr(start));
    return out;
}

bool same_program(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int to_int(const std::string& s) {
    try {
        // Throws when there is no leading number or it does not fit an int; such a field reads as
        // 0.
        return std::stoi(s);
    } catch (...) {
        return 0;
    }
}

// A file of the machine's message-box directory, locked for its scope.
class LockedFile {
public:
    explicit LockedFile(const char* name) {
        // Each object opens the file anew, so the lock also keeps out other threads of this
        // process; a second LockedFile on the same name in one scope would wait for itself.
        // O_CLOEXEC keeps a started program from inheriting the descriptor and holding the lock
        // on.
        m_fd = ::open((dir() / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~LockedFile() {
        if (m_fd >= 0)
            ::close(m_fd);  // drops the lock
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    std::vector<std::string> lines() const {
        std::string all;
        char buf[4096];
        ::lseek(m_fd, 0, SEEK_SET);
        for (ssize_t n; (n = ::read(m_fd, buf, sizeof buf)) > 0;)
            all.append(buf, static_cast<size_t>(n));
        std::vector<std::string> out;
        std::stringstream ss(all);
        for (std::string line; std::getline(ss, line);)
            if (!line.empty())
                out.push_back(line);
        return out;
    }
    // The file is not opened for appending, so the end is sought first; the lock keeps other users
    // of this class from moving it in between.
    void append(const std::string& line) const {
        ::lseek(m_fd, 0, SEEK_END);
        write_all(line + "\n");
    }
    // Emptied first because the new content may be shorter and would leave the old tail behind.
    // The same file is kept, since a replacement would not carry the lock others wait on.
    void rewrite(const std::vector<std::string>& lines) const {
        if (::ftruncate(m_fd, 0) != 0)
            return;
        ::lseek(m_fd, 0, SEEK_SET);
        std::string all;
        for (const auto& l : lines)
            all += l + "\n";
        write_all(all);
    }
    bool ok() const { return m_fd >= 0; }
    size_t size() const {
        struct stat st {};
        return ::fstat(m_fd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    }

private:
    void write_all(const std::string& s) const {
        // A write can take only part of the data; the loop goes on from where it stopped.
        for (size_t done = 0; done < s.size();) {
            const ssize_t n = ::write(m_fd, s.data() + done, s.size() - done);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }
    int m_fd = -1;
};

} // namespace

void MessageBoxScript::queue_answer(std::string_view program, int answer, uint32_t delay_ms) {
    LockedFile f("script");
    if (f.ok())
        f.append("queue\t" + escape(program) + "\t" + std::to_string(answer) + "\t" + std::to_string(delay_ms));
}

void MessageBoxScript::answer_matching(std::string_view text, int answer) {
    LockedFile f("script");
    if (f.ok())
        f.append("match\t" + std::to_string(answer) + "\t" + escape(text));
}

std::optional<ScriptedAnswer> MessageBoxScript::take_answer(std::string_view program, std::string_view text) {
    LockedFile f("script");
    if (!f.ok())
        return std::nullopt;
    auto lines = f.lines();
    // Queued answers come before matching ones, oldest first, and each serves one box. An entry
    // for "*" fits any program. Lines of another shape are passed over but stay in the script.
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto fields = fields_of(lines[i]);
        if (fields.size() == 4 && fields[0] == "queue" &&
            (fields[1] == "*" || same_program(unescape(fields[1]), program))) {
            ScriptedAnswer a{to_int(fields[2]), static_cast<uint32_t>(to_int(fields[3]))};
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            f.rewrite(lines);
            return a;
        }
    }
    // Matching rules are searched from the newest back and are not removed, so a later rule
    // overrides an earlier one: after "disk" and then "disk full", a box saying "disk full" gets
    // the second answer.
    for (size_t i = lines.size(); i-- > 0;) {
        const auto fields = fields_of(lines[i]);
        if (fields.size() == 3 && fields[0] == "match" && text.find(unescape(fields[2])) != std::string_view::npos)
            return ScriptedAnswer{to_int(fields[1]), 0};
    }
    return std::nullopt;
}

void MessageBoxScript::record(const MessageBoxRecord& box) {
    LockedFile f("log");
    if (!f.ok())
        return;
    // The button names go in unescaped and log() reads them back as they are, so they must not
    // hold a tab or a line break.
    const std::string line = std::to_string(box.pid) + "\t" + escape(box.program) + "\t" + escape(box.caption) +
                             "\t" + escape(box.text) + "\t" + box.buttons + "\t" + std::to_string(box.answer) +
                             "\t" + std::to_string(box.type);
    if (f.size() + line.size() + 1 > kLogLimit) {
        // The oldest boxes go, down to half the bound, in place: every
        // process locks this one file.
        auto lines = f.lines();
        // Walks back from the newest line while the kept lines and the new one, each with its line
        // break, fit into 524288 bytes. With lines of 100 bytes, 5241 old ones stay and the new
        // one makes 524200. Going down to half leaves room for many appends before the next
        // rewrite.
        size_t kept = 0, first = lines.size();
        while (first > 0 && kept + lines[first - 1].size() + 1 + line.size() + 1 <= kLogLimit / 2)
            kept += lines[--first].size() + 1;
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
        f.rewrite(lines);
    }
    f.append(line);
}

std::vector<MessageBoxRecord> MessageBoxScript::log() {
    LockedFile f("log");
    std::vector<MessageBoxRecord> out;
    if (!f.ok())
        return out;
    for (const auto& line : f.lines()) {
        const auto fields = fields_of(line);
        // A line without the last field, the type, is accepted and gets type 0.
        if (fields.size() != 6 && fields.size() != 7)
            continue;
        out.push_back(MessageBoxRecord{static_cast<uint32_t>(to_int(fields[0])), unescape(fields[1]),
                                       unescape(fields[2]), unescape(fields[3]), fields[4], to_int(fields[5]),
                                       fields.size() == 7 ? static_cast<uint32_t>(to_int(fields[6])) : 0u});
    }
    return out;
}

} // namespace qvr::user
