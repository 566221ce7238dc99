#pragma once
// The help launcher's topics: "h101" is topic 101 of the help ("h"), "j500"
// the CD presentation ("j"). The stand-in shows a topic's number and name.

#include <optional>
#include <string>
#include <string_view>

namespace qvr::help {

struct Topic {
    char kind = 'h';  // 'h' help, 'j' the CD presentation
    int number = 0;
    std::string name;
};

// The topic a launcher's argument names; none for an argument that is no
// letter followed by one to four digits.
std::optional<Topic> parse_topic(std::string_view argument);

// The window's title: "Help topic 413: Show Me" (unknown names: "Help topic 413").
std::string topic_title(const Topic& topic);

} // namespace qvr::help
