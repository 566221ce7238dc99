#pragma once
// The printer's device ID text: fields of a key, ":", a value and ";", in
// which a value may list several items separated by ",".

#include <string_view>

namespace qvr::mlc {

// Whether the first key that equals key1 or key2 (exactly, case counts)
// lists `item` among its comma-separated items.
bool device_id_lists(std::string_view text, std::string_view key1, std::string_view key2, std::string_view item);

} // namespace qvr::mlc
