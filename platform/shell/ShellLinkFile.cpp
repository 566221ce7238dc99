#include "platform/shell/ShellLinkFile.h"

#include <cstdint>

namespace qvr::shell {
namespace {

void put16(std::string& out, uint16_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
}

void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

constexpr uint32_t kHasLinkInfo = 0x2;
constexpr uint32_t kHasName = 0x4;
constexpr uint32_t kIsUnicode = 0x80;
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kShowNormal = 1;
constexpr uint32_t kAttributeNormal = 0x80;

// The link information: a volume of its own and the target's path.
std::string link_info(std::string_view target) {
    constexpr uint32_t kHeader = 0x1C;
    std::string volume;
    put32(volume, 0x11);         // VolumeIDSize: the 16 bytes and an empty label
    put32(volume, kDriveFixed);
    put32(volume, 0);            // serial number
    put32(volume, 0x10);         // label offset
    volume += '\0';
    const uint32_t volume_offset = kHeader;
    const uint32_t path_offset = volume_offset + uint32_t(volume.size());
    const uint32_t suffix_offset = path_offset + uint32_t(target.size()) + 1;
    const uint32_t size = suffix_offset + 1;
    std::string out;
    put32(out, size);
    put32(out, kHeader);
    put32(out, kVolumeIdAndLocalBasePath);
    put32(out, volume_offset);
    put32(out, path_offset);
    put32(out, 0); // no network location
    put32(out, suffix_offset);
    out += volume;
    out.append(target);
    out += '\0';
    out += '\0'; // empty common path suffix
    return out;
}

} // namespace

std::string encode_shortcut(const ShortcutFile& link) {
    std::string out;
    put32(out, 0x4C);
    // The link class {00021401-0000-0000-C000-000000000046}.
    put32(out, 0x00021401);
    put16(out, 0);
    put16(out, 0);
    for (uint8_t b : {0xC0, 0, 0, 0, 0, 0, 0, 0x46})
        out += char(b);
    const bool named = !link.description.empty();
    put32(out, kHasLinkInfo | kIsUnicode | (named ? kHasName : 0));
    put32(out, kAttributeNormal);
    for (int i = 0; i < 6; ++i) // creation, access and write times: none
        put32(out, 0);
    put32(out, 0); // file size
    put32(out, 0); // icon index
    put32(out, kShowNormal);
    put16(out, 0); // no hot key
    put16(out, 0);
    put32(out, 0);
    put32(out, 0);
    out += link_info(link.target);
    if (named) {
        put16(out, uint16_t(link.description.size()));
        for (unsigned char c : link.description) // Latin-1 to UTF-16
            put16(out, c);
    }
    put32(out, 0); // the terminal extra-data block
    return out;
}

} // namespace qvr::shell
