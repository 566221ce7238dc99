#include "tools/templates/TemplateStream.h"

#include <QColor>

#include <algorithm>
#include <stdexcept>

namespace qvr::templates {
namespace {

const std::string kEsc = "\x1b";

std::string be16(int v) { return {char((v >> 8) & 0xFF), char(v & 0xFF)}; }

// The configuration the expander copies from a picture's header: 24-bit
// rows `width` wide (the height record is for the reader).
std::string picture_config(int width, int height) {
    return kEsc + "*g8W" + std::string{6, 2, 1} + be16(width) + std::string{2} + be16(height);
}

// A row record of a picture or label: "ESC * b", the count, "W", the data.
std::string row_record(const std::string& data) { return kEsc + "*b" + std::to_string(data.size()) + "W" + data; }

// A pixel as the printer takes it: red, green, blue.
std::string device_colour(QRgb c) { return {char(qRed(c)), char(qGreen(c)), char(qBlue(c))}; }

bool dark(QRgb c) { return qGray(c) < 128; }

// One row of bits, most significant first, set where `set` says.
template <typename Set> std::string bit_row(int width, Set set) {
    std::string row(size_t((width + 7) / 8), '\0');
    for (int x = 0; x < width; ++x)
        if (set(x))
            row[size_t(x / 8)] = char(uint8_t(row[size_t(x / 8)]) | (0x80 >> (x % 8)));
    return row;
}

} // namespace

TemplateStream::TemplateStream() {
    bytes(kEsc + "%-12345X@PJL ENTER LANGUAGE=RAVL\n" + kEsc + "E" + kEsc + "&l2A" + kEsc + "&l-2H");
}

void TemplateStream::position(int x, int y) { bytes(kEsc + "*p" + std::to_string(x) + "x" + std::to_string(y) + "Y"); }

void TemplateStream::mono(const QImage& image, int x, int y) {
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    bytes(kEsc + "*g8W" + std::string{6, 2, 0, 0, 1, 1} + be16(img.width()));
    position(x, y);
    for (int r = 0; r < img.height(); ++r) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(r));
        std::string row = bit_row(img.width(), [&](int i) { return dark(line[i]); });
        // Trailing white is left out: the row ends where its last black does.
        const size_t used = row.find_last_not_of('\0');
        row.resize(used == std::string::npos ? 0 : used + 1);
        bytes(row_record(row));
    }
}

void TemplateStream::palette_picture(const QImage& image, int x, int y, bool run_length) {
    if (image.format() != QImage::Format_Indexed8 || image.colorCount() > 256 || image.width() > 0xFFFF ||
        image.height() > 0xFFFF)
        throw std::invalid_argument("a palette picture is an 8-bit picture of at most 65535 x 65535");
    position(x, y);
    std::string header = picture_config(image.width(), image.height());
    const QVector<QRgb> table = image.colorTable();
    for (int i = 0; i < 256; ++i)
        header += device_colour(i < table.size() ? table[i] : qRgb(255, 255, 255));
    bytes(kEsc + "*x" + (run_length ? "1" : "0") + "X" + header);
    for (int r = 0; r < image.height(); ++r) {
        const uchar* line = image.constScanLine(r);
        std::string data;
        if (!run_length) {
            data.assign(reinterpret_cast<const char*>(line), size_t(image.width()));
        } else {
            for (int i = 0; i < image.width();) {
                int n = 1;
                while (i + n < image.width() && n < 255 && line[i + n] == line[i])
                    ++n;
                data += {char(line[i]), char(n)};
                i += n;
            }
        }
        bytes(row_record(data));
    }
}

void TemplateStream::driver_version(int x, int y) {
    position(x, y);
    bytes(kEsc + "#v");
}

void TemplateStream::colour_balance(const QImage& photo, const std::vector<QImage>& labels, int x, int y) {
    const QImage img = photo.convertToFormat(QImage::Format_RGB32);
    if (labels.size() != 6 || img.width() * 6 > 0xFFFF || img.height() * 6 > 0xFFFF)
        throw std::invalid_argument("a colour-balance grid is six label rows of a picture at most 10922 wide");
    position(x, y);
    bytes(kEsc + "#y" + be16(img.width()) + be16(img.height()));
    for (int r = 0; r < img.height(); ++r) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(r));
        for (int i = 0; i < img.width(); ++i)
            bytes(device_colour(line[i]));
    }
    for (const QImage& label : labels) {
        const QImage l = label.convertToFormat(QImage::Format_RGB32);
        bytes(picture_config(l.width(), l.height()) + std::string(10, '\0'));
        for (int r = 0; r < l.height(); ++r) {
            const auto* line = reinterpret_cast<const QRgb*>(l.constScanLine(r));
            bytes(row_record(bit_row(l.width(), [&](int i) { return !dark(line[i]); })));
        }
    }
}

std::string TemplateStream::finish() {
    bytes(kEsc + "&l0H" + kEsc + "E" + kEsc + "%-12345X");
    return std::move(m_out);
}

} // namespace qvr::templates
