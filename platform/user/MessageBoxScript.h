#pragma once
// The machine's message-box script and log, shared by every process of the
// machine: tests queue the answers that headless boxes give and read what
// boxes were raised.
//
// Answers are taken in this order: the oldest answer queued for the raising
// process's program (or for any program, "*"), consumed when taken; then the
// newest text rule whose text occurs in the box's text, which stays; then
// none (the box's default button). Files live under the machine root and are
// locked while read or changed, so processes may raise boxes at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvr::user {

struct MessageBoxRecord {
    uint32_t pid = 0;
    std::string program;
    std::string caption;
    std::string text;
    std::string buttons;  // "OK|Cancel"
    int answer = 0;
    uint32_t type = 0;    // the box's MB_ style (buttons, icon, modality)
};

struct ScriptedAnswer {
    int answer = 0;
    uint32_t delay_ms = 0;  // the box stays up this long before it answers
};

class MessageBoxScript {
public:
    // The next box of a process whose program name is `program` (case
    // ignored; "*" for any) answers `answer` after `delay_ms`.
    static void queue_answer(std::string_view program, int answer, uint32_t delay_ms = 0);
    // Every box whose text contains `text` answers `answer`.
    static void answer_matching(std::string_view text, int answer);
    // Takes the answer for a box of `program` with `text`, as described above.
    static std::optional<ScriptedAnswer> take_answer(std::string_view program, std::string_view text);

    // Appends a box to the log; the boxes of the machine in the order raised,
    // the latest ones only once the log has reached its bound (1 MiB: the
    // oldest half then goes).
    static void record(const MessageBoxRecord& box);
    static std::vector<MessageBoxRecord> log();
};

} // namespace qvr::user
