/*
 * Builds BMP and ICO files as byte strings in memory and writes such a string to disk. The
 * builders make the padded pixel rows first, because the headers in front of them must state the
 * sizes, then join headers, colour table or mask, and rows.
 */
#include "tools/pictures/BitmapFile.h"

#include <cerrno>
#include "platform/base/LittleEndian.h"

#include <cstdint>
#include <cstdio>
#include <map>

namespace qvr::pictures {
namespace {

// Bytes in one row, rounded up to a multiple of four: 5 pixels at 24 bits are 120 bits, so (120 +
// 31) / 32 = 4 words, 16 bytes for 15 used.
size_t stride_of(int width, int bits) { return ((size_t(width) * bits + 31) / 32) * 4; }

// BITMAPINFOHEADER: 40 bytes, BI_RGB. `height` is the header's, which for an
// icon counts the mask's rows too.
void put_info_header(std::string& out, int width, int height, int bits, uint32_t image_size, uint32_t colours) {
    append_le32(out, 40);
    append_le32(out, uint32_t(width));
    append_le32(out, uint32_t(height));
    append_le16(out, 1);
    append_le16(out, uint16_t(bits));
    append_le32(out, 0); // BI_RGB
    append_le32(out, image_size);
    append_le32(out, 2835); // 72 dpi
    append_le32(out, 2835);
    append_le32(out, colours);
    append_le32(out, colours);
}

void put_file_header(std::string& out, uint32_t file_size, uint32_t bits_offset) {
    out += "BM";
    append_le32(out, file_size);
    append_le32(out, 0);
    append_le32(out, bits_offset);
}

// The conversion to RGB32 is what allows a scan line to be read as QRgb values. The buffer starts
// zeroed, so the padding stays zero.
std::string rows_24(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const size_t stride = stride_of(rgb.width(), 24);
    std::string bits(stride * rgb.height(), '\0');
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        char* row = bits.data() + stride * (rgb.height() - 1 - y);
        for (int x = 0; x < rgb.width(); ++x) {
            row[3 * x] = char(qBlue(line[x]));
            row[3 * x + 1] = char(qGreen(line[x]));
            row[3 * x + 2] = char(qRed(line[x]));
        }
    }
    return bits;
}

// The picture's own colours, when there are at most 256.
std::vector<QRgb> own_colours(const QImage& rgb) {
    // The map serves as a sorted set, so the table's order depends on the colours alone and not on
    // where they stand in the picture.
    std::map<QRgb, int> seen;
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            seen.emplace(line[x] | 0xFF000000u, 0);
            // An empty result tells bmp_8 to let Qt choose the table; the scan stops at the 257th
            // colour.
            if (seen.size() > 256)
                return {};
        }
    }
    std::vector<QRgb> colours;
    for (const auto& [c, _] : seen)
        colours.push_back(c);
    return colours;
}

} // namespace

std::string bmp_24(const QImage& image) {
    const std::string bits = rows_24(image);
    std::string out;
    // 14 and 40 are the bytes of the two headers. A 5 x 2 picture has 2 rows of 16 bytes, so the
    // file is 54 + 32 = 86 bytes.
    put_file_header(out, uint32_t(14 + 40 + bits.size()), 14 + 40);
    put_info_header(out, image.width(), image.height(), 24, uint32_t(bits.size()), 0);
    return out + bits;
}

std::string bmp_8(const QImage& image, const std::vector<QRgb>& colours) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    std::vector<QRgb> table = colours.empty() ? own_colours(rgb) : colours;
    // The flags ask for the closest colour instead of dithering.
    QImage indexed = table.empty()
                         ? rgb.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither)
                         : rgb.convertToFormat(QImage::Format_Indexed8, QList<QRgb>(table.begin(), table.end()),
                                               Qt::ThresholdDither | Qt::AvoidDither);
    // Read back from the converted image, since the pixel indices refer to this table and its
    // length sets the offset of the rows.
    const QList<QRgb> used = indexed.colorTable();
    const size_t stride = stride_of(indexed.width(), 8);
    std::string bits(stride * indexed.height(), '\0');
    for (int y = 0; y < indexed.height(); ++y) {
        const uchar* line = indexed.constScanLine(y);
        std::copy(line, line + indexed.width(), bits.data() + stride * (indexed.height() - 1 - y));
    }
    std::string out;
    // Each table entry takes four bytes: with 16 colours the rows start at 54 + 64 = 118.
    const uint32_t offset = uint32_t(14 + 40 + 4 * used.size());
    put_file_header(out, uint32_t(offset + bits.size()), offset);
    put_info_header(out, indexed.width(), indexed.height(), 8, uint32_t(bits.size()), uint32_t(used.size()));
    for (QRgb c : used) {
        out += char(qBlue(c));
        out += char(qGreen(c));
        out += char(qRed(c));
        out += '\0';
    }
    return out + bits;
}

std::string ico(const QImage& image) {
    const std::string colour = rows_24(image);
    const size_t mask_stride = stride_of(image.width(), 1);
    const std::string mask(mask_stride * image.height(), '\0'); // every pixel opaque
    // For 32 x 32 pixels: 40 + 3072 + 128 = 3240 bytes. An icon's image has no BMP file header.
    const uint32_t image_size = uint32_t(40 + colour.size() + mask.size());
    std::string out;
    append_le16(out, 0); // reserved
    append_le16(out, 1); // an icon
    append_le16(out, 1); // one image
    // The size field is one byte, in which 0 stands for 256.
    out += char(image.width() >= 256 ? 0 : image.width());
    out += char(image.height() >= 256 ? 0 : image.height());
    out += '\0'; // no colour table
    out += '\0';
    append_le16(out, 1);  // planes
    append_le16(out, 24); // bits
    append_le32(out, image_size);
    // The image follows the 6-byte directory and its single 16-byte entry.
    append_le32(out, 6 + 16);
    put_info_header(out, image.width(), image.height() * 2, 24, uint32_t(colour.size() + mask.size()), 0);
    return out + colour + mask;
}

Result<void> write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return Error::from_errno("fopen " + path.string());
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose is called first so that the file is closed after a short write too; it can itself
    // fail when buffered bytes are flushed. A failed write leaves the partial file behind.
    if (std::fclose(f) != 0 || !ok)
        return Error::with(EIO, "cannot write " + path.string());
    return {};
}

} // namespace qvr::pictures
