/*
 * Walks the device ID text field by field on string views, without copying, and lets the first
 * field whose key matches decide the answer, even when its list lacks the item.
 */
#include "mlc/DeviceId.h"

namespace qvr::mlc {

bool device_id_lists(std::string_view text, std::string_view key1, std::string_view key2, std::string_view item) {
    while (!text.empty()) {
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos)
            return false;
        const std::string_view key = text.substr(0, colon);
        text.remove_prefix(colon + 1);
        const size_t semicolon = text.find(';');
        const std::string_view value = text.substr(0, semicolon);
        text.remove_prefix(semicolon == std::string_view::npos ? text.size() : semicolon + 1);
        if (key != key1 && key != key2)
            continue;
        // Items are compared whole and untrimmed: "A,B" lists "B", but "A, B" lists " B", which
        // differs.
        for (std::string_view rest = value;;) {
            const size_t comma = rest.find(',');
            if (rest.substr(0, comma) == item)
                return true;
            if (comma == std::string_view::npos)
                return false;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

} // namespace qvr::mlc
