/*
 * Reads a file into 8-bit RGB page images and passes each to a callback. read_pages checks that
 * the path is a readable regular file, then picks a reader by input_kind, which looks at the first
 * bytes and not at the file name. PNM and PNG files give one image each, whatever the dpi;
 * documents go to render_document, which comes back to read_pnm for the pages it renders. Both
 * readers call check_size before they allocate pixels.
 */
#include "host/jobwriter/PageImage.h"

#include "host/jobwriter/Ghostscript.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <png.h>
#include <unistd.h>

namespace qvr::jobwriter {
namespace {

// What is wrong with a file's content (JobFailure shows the text alone).
Error bad(const std::string& what) {
    return Error::with(EINVAL, what);
}

Result<void> check_size(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0)
        return bad("an image without pixels");
    if (width > kMaxImageSide || height > kMaxImageSide)
        return bad("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                   " pixels, more than " + std::to_string(kMaxImageSide) + " a side");
    return {};
}

// The header of a PNM file: "P6", then width, height and the largest value,
// each after blanks and comments, and one blank before the pixels.
class PnmHeader {
public:
    explicit PnmHeader(std::istream& in) : m_in(in) {}

    // A decimal number of at most 9 digits after blanks and comments.
    bool number(uint32_t& value) {
        int c = m_in.get();
        // At the end of the stream get() gives EOF, which is neither "#" nor a blank, so the loop
        // ends even inside a comment.
        while (c == '#' || std::isspace(c)) {
            if (c == '#')
                while (c != '\n' && c != EOF)
                    c = m_in.get();
            c = m_in.get();
        }
        int digits = 0;
        value = 0;
        while (c >= '0' && c <= '9') {
            // Nine digits stop at 999,999,999, which fits 32 bits, so the sum below cannot
            // overflow.
            if (++digits > 9)
                return false;
            value = value * 10 + uint32_t(c - '0');
            c = m_in.get();
        }
        // The character after the number is already consumed. After the third number that is the
        // blank before the pixels, so the stream stands at the first sample.
        m_after = c;
        return digits > 0;
    }
    // The one blank that ends the header.
    bool ended() const { return m_after != EOF && std::isspace(m_after); }

private:
    std::istream& m_in;
    int m_after = EOF;
};

} // namespace

PageImage PageImage::blank(uint32_t width, uint32_t height) {
    PageImage image;
    image.width = width;
    image.height = height;
    image.rgb.assign(size_t(width) * height * 3, 0xFF);
    return image;
}

InputKind input_kind(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char head[8] = {};
    in.read(head, sizeof head);
    // A short file is compared by the bytes it has; one that cannot be opened gives none and ends
    // as Unknown.
    const std::string_view got(head, size_t(in.gcount()));
    if (got.starts_with("P6"))
        return InputKind::Pnm;
    if (got.starts_with("\x89PNG\r\n\x1a\n"))
        return InputKind::Png;
    if (got.starts_with("%PDF-") || got.starts_with("%!"))
        return InputKind::Document;
    return InputKind::Unknown;
}

Result<PageImage> read_pnm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Error::from_errno("cannot open it");
    char magic[2] = {};
    in.read(magic, 2);
    if (in.gcount() != 2 || magic[0] != 'P' || magic[1] != '6')
        return bad("not a PNM (P6) image");
    PnmHeader header(in);
    uint32_t width = 0, height = 0, max = 0;
    if (!header.number(width) || !header.number(height) || !header.number(max) || !header.ended())
        return bad("a PNM header that cannot be read");
    QVR_TRY(check_size(width, height));
    // Zero would be a divisor below, and 65535 is the most that two bytes hold.
    if (max == 0 || max > 65535)
        return bad("a PNM largest value of " + std::to_string(max));
    const size_t sample = max > 255 ? 2 : 1;
    std::vector<uint8_t> raw(size_t(width) * height * 3 * sample);
    in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()));
    if (size_t(in.gcount()) != raw.size())
        return bad("a PNM image cut short");
    PageImage image;
    image.width = width;
    image.height = height;
    image.rgb.resize(size_t(width) * height * 3);
    for (size_t i = 0; i < image.rgb.size(); ++i) {
        const uint32_t v = sample == 2 ? uint32_t(raw[2 * i]) << 8 | raw[2 * i + 1] : raw[i];
        // Scales to 0..255 with rounding: with a largest value of 1023 the bytes 02 00 are 512,
        // and (512 * 255 + 511) / 1023 gives 128. Samples above the largest value become 255.
        image.rgb[i] = uint8_t(v > max ? 255 : (v * 255 + max / 2) / max);
    }
    return image;
}

Result<PageImage> read_png(const std::filesystem::path& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    const auto release = [](png_image* p) { png_image_free(p); };
    // Frees libpng's state on every return, failed reads included.
    std::unique_ptr<png_image, decltype(release)> guard(&png, release);
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return bad(std::string("not a PNG image that can be read (") + png.message + ")");
    QVR_TRY(check_size(png.width, png.height));
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which counts bytes from it: 800 x 600 needs 1,440,000.
    png.format = PNG_FORMAT_RGB;
    PageImage image;
    image.width = png.width;
    image.height = png.height;
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    // Transparent pixels lie on white paper.
    const png_color paper{255, 255, 255};
    // A row stride of 0 means rows without padding, as PageImage::at expects.
    if (!png_image_finish_read(&png, &paper, image.rgb.data(), 0, nullptr))
        return bad(std::string("a PNG image that cannot be read (") + png.message + ")");
    return image;
}

Result<void> read_pages(const std::filesystem::path& path, uint32_t dpi, const PageCallback& page) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return Error::with(ec ? ec.value() : ENOENT, "cannot open it");
    // Asked here because input_kind would report an unreadable file as Unknown, hiding the reason.
    if (::access(path.c_str(), R_OK) != 0)
        return Error::from_errno("cannot open it");
    switch (input_kind(path)) {
    case InputKind::Pnm: {
        QVR_TRY_ASSIGN(PageImage image, read_pnm(path));
        return page(std::move(image));
    }
    case InputKind::Png: {
        QVR_TRY_ASSIGN(PageImage image, read_png(path));
        return page(std::move(image));
    }
    case InputKind::Document:
        return render_document(path, dpi, page);
    case InputKind::Unknown:
        break;
    }
    return bad("not a PNM, PNG, PDF or PostScript file");
}

} // namespace qvr::jobwriter
