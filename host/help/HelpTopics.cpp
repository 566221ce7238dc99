// The help launcher's topics and their names.

#include "host/help/HelpTopics.h"

#include <cctype>

namespace qvr::help {
namespace {

struct Named {
    char kind;
    int number;
    const char* name;
};

// The toolbox's own topics: its How Do I and Problem Is pages, the colour
// balance, the last cleaning step, the CD and the application's help.
constexpr Named kNames[] = {
    {'h', 101, "Add paper."},
    {'h', 102, "Add photo cartridges."},
    {'h', 103, "Change printer settings."},
    {'h', 104, "Get best print quality or low cost draft quality."},
    {'h', 105, "Automatically stack pages as they come out."},
    {'h', 106, "Print on a variety of paper types and sizes."},
    {'h', 107, "Print on both sides of the page."},
    {'h', 10, "Other Help topics."},
    {'h', 201, "No page came out of the printer."},
    {'h', 202, "Blank page came out."},
    {'h', 203, "Print quality is poor."},
    {'h', 204, "Placement on the page is wrong."},
    {'h', 205, "Something on the page is missing or incorrect."},
    {'h', 206, "Page is not flat or smooth."},
    {'h', 207, "Ink is not dry."},
    {'h', 208, "Printer pauses for a long time."},
    {'h', 423, "Cleaning the photo cartridges."},
    {'h', 426, "Color balance."},
    {'h', 20, "VH Lumora Toolbox Help"},
    {'j', 500, "VH Lumora CD presentation"},
};

} // namespace

std::optional<Topic> parse_topic(std::string_view argument) {
    if (argument.size() < 2 || argument.size() > 5 || !std::isalpha(static_cast<unsigned char>(argument[0])))
        return std::nullopt;
    Topic topic;
    topic.kind = static_cast<char>(std::tolower(static_cast<unsigned char>(argument[0])));
    for (const char c : argument.substr(1)) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        topic.number = topic.number * 10 + (c - '0');
    }
    for (const Named& named : kNames)
        if (named.kind == topic.kind && named.number == topic.number)
            topic.name = named.name;
    // The conditions' Show Me topics.
    if (topic.name.empty() && topic.kind == 'h' && topic.number >= 401 && topic.number <= 425)
        topic.name = "Show Me";
    return topic;
}

std::string topic_title(const Topic& topic) {
    std::string title = (topic.kind == 'j' ? "Presentation " : "Help topic ") + std::to_string(topic.number);
    if (!topic.name.empty())
        title += ": " + topic.name;
    return title;
}

} // namespace qvr::help
