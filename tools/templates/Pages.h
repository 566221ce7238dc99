#pragma once
// The six maintenance pages of the toolbox, each a template stream.

#include <string>
#include <vector>

namespace qvr::templates {

struct PageTemplate {
    std::string file_name; // "qvrst.dat"
    std::string content;   // uncompressed
};

std::vector<PageTemplate> make_page_templates();

} // namespace qvr::templates
