#include "platform/shell/ShellLinkFile.h"

#include "platform/base/LittleEndian.h"

#include <cstdint>

namespace qvr::shell {
namespace {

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
    append_le32(volume, 0x11);         // VolumeIDSize: the 16 bytes and an empty label
    append_le32(volume, kDriveFixed);
    append_le32(volume, 0);            // serial number
    append_le32(volume, 0x10);         // label offset
    volume += '\0';
    const uint32_t volume_offset = kHeader;
    const uint32_t path_offset = volume_offset + uint32_t(volume.size());
    const uint32_t suffix_offset = path_offset + uint32_t(target.size()) + 1;
    const uint32_t size = suffix_offset + 1;
    std::string out;
    append_le32(out, size);
    append_le32(out, kHeader);
    append_le32(out, kVolumeIdAndLocalBasePath);
    append_le32(out, volume_offset);
    append_le32(out, path_offset);
    append_le32(out, 0); // no network location
    append_le32(out, suffix_offset);
    out += volume;
    out.append(target);
    out += '\0';
    out += '\0'; // empty common path suffix
    return out;
}

} // namespace

std::string encode_shortcut(const ShortcutFile& link) {
    std::string out;
    append_le32(out, 0x4C);
    // The link class {00021401-0000-0000-C000-000000000046}.
    append_le32(out, 0x00021401);
    append_le16(out, 0);
    append_le16(out, 0);
    for (uint8_t b : {0xC0, 0, 0, 0, 0, 0, 0, 0x46})
        out += char(b);
    const bool named = !link.description.empty();
    append_le32(out, kHasLinkInfo | kIsUnicode | (named ? kHasName : 0));
    append_le32(out, kAttributeNormal);
    for (int i = 0; i < 6; ++i) // creation, access and write times: none
        append_le32(out, 0);
    append_le32(out, 0); // file size
    append_le32(out, 0); // icon index
    append_le32(out, kShowNormal);
    append_le16(out, 0); // no hot key
    append_le16(out, 0);
    append_le32(out, 0);
    append_le32(out, 0);
    out += link_info(link.target);
    if (named) {
        append_le16(out, uint16_t(link.description.size()));
        for (unsigned char c : link.description) // Latin-1 to UTF-16
            append_le16(out, c);
    }
    append_le32(out, 0); // the terminal extra-data block
    return out;
}

} // namespace qvr::shell
