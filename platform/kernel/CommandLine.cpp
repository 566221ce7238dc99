/*
 * Splits command lines into words and rebuilds a line from argv. Splitting and skipping the
 * program both go through next_word, whose end index is where the next scan resumes.
 */
#include "platform/kernel/CommandLine.h"

#include <cstdlib>

namespace qvr::kernel {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

struct Word {
    std::string text;
    size_t end = 0; // where the word stopped in the line
    bool found = false;
};

// Quotes toggle blank handling anywhere in a word, so a"b c"d gives ab cd; an unclosed quote runs
// to the end of the line.
Word next_word(std::string_view line, size_t from) {
    Word word;
    size_t i = from;
    while (i < line.size() && is_blank(line[i]))
        ++i;
    bool quoted = false;
    for (; i < line.size() && (quoted || !is_blank(line[i])); ++i) {
        // Set before the quote check, so that "" counts as an empty word and does not end the
        // split.
        word.found = true;
        if (line[i] == '"')
            quoted = !quoted;
        else
            word.text.push_back(line[i]);
    }
    word.end = i;
    return word;
}

} // namespace

std::vector<std::string> split_command_line(std::string_view line) {
    std::vector<std::string> words;
    for (Word w = next_word(line, 0); w.found; w = next_word(line, w.end))
        words.push_back(std::move(w.text));
    return words;
}

std::string_view command_line_after_program(std::string_view line) {
    size_t rest = next_word(line, 0).end;
    while (rest < line.size() && is_blank(line[rest]))
        ++rest;
    return line.substr(rest);
}

std::string own_command_line(int argc, const char* const* argv) {
    // A variable that is set but empty still wins over argv.
    if (const char* given = std::getenv(kCommandLineVariable))
        return given;
    std::string line;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (i > 1)
            line += ' ';
        const bool quote = word.empty() || word.find_first_of(" \t") != std::string_view::npos;
        line += quote ? "\"" + std::string(word) + "\"" : std::string(word);
    }
    return line;
}

} // namespace qvr::kernel
