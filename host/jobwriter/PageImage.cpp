/*
 * Turns an input file into 8-bit RGB pages. read_pages opens the file, lets kind_of judge its
 * first bytes, and either decodes one image or hands a document's path to render_document. Images
 * pass through read_input, where a PNM header is checked against the file's size before Qt's
 * reader takes over, and from_qimage copies the decoded rows into a PageImage. One descriptor
 * serves these steps, so code that reads from its offset seeks back to the start first.
 * read_pnm_header and read_ppm_pixels work on a plain stream, the header first.
 */
#include "host/jobwriter/PageImage.h"

#include "host/jobwriter/Ghostscript.h"
#include "platform/base/UniqueFd.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace qvr::jobwriter {
namespace {

// What is wrong with a file's content (JobFailure shows the text alone).
Error bad(const std::string& what) {
    return Error::with(EINVAL, what);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// An input opened for reading, known to be a plain file: a folder, a device,
// a pipe or a socket is refused by name (and a pipe is never waited on).
struct InputFile {
    UniqueFd fd;
    off_t size = 0;
};

// The checks are made on the open descriptor, not on the path, so the file examined is the one
// read later. O_NONBLOCK keeps the open from waiting for a pipe's writer and is cleared once the
// file is known to be plain; O_NOCTTY keeps a terminal from becoming the controlling one.
Result<InputFile> open_input(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        return Error::from_errno("cannot open it");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Error::from_errno("cannot open it");
    if (S_ISDIR(st.st_mode))
        return bad("it is a folder, not a file");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return bad("it is a device, not a file");
    if (!S_ISREG(st.st_mode))
        return bad("it is a pipe or a socket, not a file");
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return InputFile{std::move(fd), st.st_size};
}

// The bytes at the start of a file.
std::string head(int fd, size_t count) {
    std::string bytes(count, '\0');
    // pread leaves the descriptor's offset where it is. A failed read gives an empty string and a
    // short file a short one, so callers must check the length.
    const ssize_t n = ::pread(fd, bytes.data(), count, 0);
    bytes.resize(n > 0 ? size_t(n) : 0);
    return bytes;
}

// The blank is part of the test: "P6" and a newline pass, "P60" does not.
bool pnm_magic(std::string_view bytes) {
    return bytes.size() >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6' &&
           std::isspace(static_cast<unsigned char>(bytes[2]));
}

// A decimal number of at most 9 digits after blanks and comments; the
// character after it in `after`.
bool pnm_number(std::FILE* in, uint32_t& value, int& after) {
    int c = std::getc(in);
    while (c == '#' || std::isspace(c)) {
        if (c == '#')
            while (c != '\n' && c != EOF)
                c = std::getc(in);
        c = std::getc(in);
    }
    int digits = 0;
    value = 0;
    while (c >= '0' && c <= '9') {
        // Nine digits keep the value within 32 bits; a tenth is refused, even after leading zeros.
        if (++digits > 9)
            return false;
        value = value * 10 + uint32_t(c - '0');
        c = std::getc(in);
    }
    // The character that ended the number is already consumed, so after the header's last number
    // the stream stands at the first pixel byte.
    after = c;
    return digits > 0;
}

// Qt's image reader says what it could not read through its messages as
// well as its error: they are kept off the standard error while it reads.
class QuietQt {
public:
    // Qt has one message handler for the whole process, so the previous one is kept here and put
    // back by the destructor.
    QuietQt() : m_previous(qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {})) {}
    ~QuietQt() { qInstallMessageHandler(m_previous); }
    QuietQt(const QuietQt&) = delete;
    QuietQt& operator=(const QuietQt&) = delete;

private:
    QtMessageHandler m_previous;
};

PageImage from_qimage(const QImage& source) {
    // Transparent pixels lie on white paper.
    const bool alpha = source.hasAlphaChannel();
    // ARGB32 holds colours that are not multiplied by their alpha, as the blend below needs.
    const QImage image = source.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB888);
    PageImage page;
    page.width = uint32_t(image.width());
    page.height = uint32_t(image.height());
    page.rgb.resize(size_t(page.width) * page.height * 3);
    for (uint32_t y = 0; y < page.height; ++y) {
        uint8_t* out = page.pixel(0, y);
        // A QImage may pad its rows to a multiple of four bytes, so they are copied one by one:
        // five RGB888 pixels take 15 bytes here but can take 16 there.
        if (!alpha) {
            std::memcpy(out, image.constScanLine(int(y)), size_t(page.width) * 3);
            continue;
        }
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(int(y)));
        for (uint32_t x = 0; x < page.width; ++x, out += 3) {
            const QRgb p = line[x];
            const int a = qAlpha(p);
            // The 127 rounds to the nearest value: black at alpha 128 gives (0 + 32385 + 127) /
            // 255 = 127, and alpha 0 gives 255 whatever the colour.
            const auto on_white = [a](int c) { return uint8_t((c * a + 255 * (255 - a) + 127) / 255); };
            out[0] = on_white(qRed(p));
            out[1] = on_white(qGreen(p));
            out[2] = on_white(qBlue(p));
        }
    }
    return page;
}

// The largest image that may be read, in Qt's 32-bit pixels (its reader's
// own limit is lower than a page of kMaxImageSide a side).
constexpr int kAllocationLimitMb = int(uint64_t(kMaxImageSide) * kMaxImageSide * 8 / (1024 * 1024)) + 1;

// Reads `device` with Qt's image reader; when `expected` names a format the
// file must be of it.
Result<PageImage> read_with_qt(QIODevice& device, const char* expected) {
    const QuietQt quiet;
    // The limit is static in QImageReader, so it also holds for later readers in the process.
    QImageReader::setAllocationLimit(kAllocationLimitMb);
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    if (expected && format != expected)
        return bad(std::string("not a ") + expected + " image");
    const std::string name = format.isEmpty() ? "" : format.toUpper().toStdString() + " ";
    const QSize size = reader.size();
    if (!size.isValid())
        return bad("not a " + name + "image that can be read (" + reader.errorString().toStdString() + ")");
    // Refuses an oversized image before read() decodes it. This is the size before the orientation
    // is applied; a quarter turn only swaps the sides, which check_size treats alike.
    QVR_TRY(check_size(uint64_t(size.width()), uint64_t(size.height())));
    const QImage image = reader.read();
    if (image.isNull())
        return bad("a " + name + "image that cannot be read (" + reader.errorString().toStdString() + ")");
    return from_qimage(image);
}

// A PNM file's header is read first: a file too short for the pixels its
// header claims is refused before anything is allocated for them. The
// header and where its pixels begin.
Result<std::pair<PnmHeader, long>> check_pnm(const InputFile& input) {
    // dup gives the stream a descriptor of its own to close, so the input's stays open. Both share
    // one offset, hence the seek here and those of the later readers.
    File in(::fdopen(::dup(input.fd.get()), "rb"));
    if (!in || std::fseek(in.get(), 0, SEEK_SET) != 0)
        return Error::from_errno("cannot read it");
    QVR_TRY_ASSIGN(const PnmHeader header, read_pnm_header(in.get()));
    const long at = std::ftell(in.get());
    // ftell counts what was taken from the stream, not what its buffer read ahead. A 2 x 2 P6
    // image with one-byte samples, for example, needs 12 bytes from here on.
    if (at < 0 || uint64_t(input.size) - uint64_t(at) < header.least_pixel_bytes())
        return bad("a PNM image cut short");
    return std::pair{header, at};
}

// A plain PBM's pixels need no blanks between them, but Qt's reader wants
// them: the file as Qt reads it, a blank after each pixel.
Result<QByteArray> spaced_plain_pbm(const InputFile& input, long pixels_at) {
    QFile file;
    if (::lseek(input.fd.get(), 0, SEEK_SET) != 0 ||
        !file.open(input.fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return Error::from_errno("cannot read it");
    const QByteArray bytes = file.readAll();
    // The header is copied unchanged: spaced out as well, a width of 10 would turn into 1 and 0.
    QByteArray spaced = bytes.left(pixels_at);
    spaced.reserve(bytes.size() * 2);
    for (qsizetype i = pixels_at; i < bytes.size(); ++i) {
        spaced.append(bytes[i]);
        if (bytes[i] == '0' || bytes[i] == '1')
            spaced.append(' ');
    }
    return spaced;
}

Result<PageImage> read_input(const InputFile& input, const char* expected) {
    if (pnm_magic(head(input.fd.get(), 3))) {
        QVR_TRY_ASSIGN(const auto pnm, check_pnm(input));
        if (pnm.first.kind == 1) {
            QVR_TRY_ASSIGN(QByteArray spaced, spaced_plain_pbm(input, pnm.second));
            // The buffer refers to `spaced` without copying it, so `spaced` must outlive the read.
            QBuffer buffer(&spaced);
            buffer.open(QIODevice::ReadOnly);
            return read_with_qt(buffer, expected);
        }
    }
    QFile file;
    // The header check above may have moved the offset. DontCloseHandle leaves the closing to the
    // descriptor's UniqueFd.
    if (::lseek(input.fd.get(), 0, SEEK_SET) != 0 ||
        !file.open(input.fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return Error::from_errno("cannot read it");
    return read_with_qt(file, expected);
}

// The signatures are tested before Qt is asked, so a PNM file with a broken header still counts as
// Pnm and gets its precise error when it is read.
InputKind kind_of(const InputFile& input) {
    const std::string bytes = head(input.fd.get(), 8);
    if (pnm_magic(bytes))
        return InputKind::Pnm;
    if (bytes.starts_with("%PDF-") || bytes.starts_with("%!"))
        return InputKind::Document;
    const QuietQt quiet;
    QFile file;
    if (::lseek(input.fd.get(), 0, SEEK_SET) != 0 ||
        !file.open(input.fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return InputKind::Unknown;
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    return reader.canRead() ? InputKind::Image : InputKind::Unknown;
}

} // namespace

// Later arithmetic relies on this bound: 10000 x 10000 x 3 is 300 million bytes, and each side
// fits Qt's int. A side of exactly kMaxImageSide is accepted.
Result<void> check_size(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0)
        return bad("an image without pixels");
    if (width > kMaxImageSide || height > kMaxImageSide)
        return bad("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                   " pixels, more than " + std::to_string(kMaxImageSide) + " a side");
    return {};
}

PageImage PageImage::blank(uint32_t width, uint32_t height) {
    PageImage image;
    image.width = width;
    image.height = height;
    image.rgb.assign(size_t(width) * height * 3, 0xFF);
    return image;
}

// Neither side may be zero, or the subtractions below would wrap round; read_pnm_header refuses
// such sizes.
uint64_t PnmHeader::least_pixel_bytes() const {
    const uint64_t pixels = uint64_t(width) * height, sample = max > 255 ? 2 : 1;
    switch (kind) {
    case 1:
        return pixels; // a digit a pixel, blanks between them optional
    case 2:
        // The last value needs no blank after it: 2 x 2 pixels written "0 1 1 0" take 7 bytes.
        return 2 * pixels - 1; // a digit and a blank a value
    case 3:
        return 6 * pixels - 1;
    case 4:
        // Each row is filled up to whole bytes: 10 pixels take (10 + 7) / 8 = 2.
        return (uint64_t(width) + 7) / 8 * height;
    case 5:
        return pixels * sample;
    default:
        return 3 * pixels * sample;
    }
}

Result<PnmHeader> read_pnm_header(std::FILE* in) {
    PnmHeader header;
    const int p = std::getc(in), digit = std::getc(in);
    if (p != 'P' || digit < '1' || digit > '6')
        return bad("not a PNM image");
    header.kind = digit - '0';
    int after = EOF;
    const bool bitmap = header.kind == 1 || header.kind == 4;
    // The order of the tests is the order of the header: width, height, then the largest value,
    // which a bitmap does not have.
    if (!pnm_number(in, header.width, after) || !pnm_number(in, header.height, after) ||
        (!bitmap && !pnm_number(in, header.max, after)) || after == EOF || !std::isspace(after))
        return bad("a PNM header that cannot be read");
    QVR_TRY(check_size(header.width, header.height));
    if (bitmap)
        header.max = 1;
    else if (header.max == 0 || header.max > 65535)
        return bad("a PNM largest value of " + std::to_string(header.max));
    return header;
}

// Needs no seeking and takes nothing beyond the last row, so an image that follows in the same
// stream can be read next. header.max must not be zero, as it is the divisor below.
Result<PageImage> read_ppm_pixels(std::FILE* in, const PnmHeader& header) {
    if (header.kind != 6)
        return bad("not a binary PPM (P6) image");
    QVR_TRY(check_size(header.width, header.height));
    const size_t sample = header.max > 255 ? 2 : 1, samples = size_t(header.width) * 3;
    std::vector<uint8_t> row(samples * sample);
    PageImage image;
    image.width = header.width;
    image.height = header.height;
    image.rgb.resize(samples * header.height);
    for (uint32_t y = 0; y < header.height; ++y) {
        if (std::fread(row.data(), 1, row.size(), in) != row.size())
            return bad("a PNM image cut short");
        uint8_t* out = image.pixel(0, y);
        for (size_t i = 0; i < samples; ++i) {
            // Two-byte samples come high byte first: bytes 2 and 0 make 512, which with a largest
            // value of 1023 becomes (130560 + 511) / 1023 = 128.
            const uint32_t v = sample == 2 ? uint32_t(row[2 * i]) << 8 | row[2 * i + 1] : row[i];
            // A sample above the largest value is held at 255; scaled like the others it could
            // wrap in uint8_t.
            out[i] = uint8_t(v > header.max ? 255 : (v * 255 + header.max / 2) / header.max);
        }
    }
    return image;
}

PageImage scaled(const PageImage& image, uint32_t width, uint32_t height) {
    // The QImage borrows the pixels of `image`. The row length is passed because these rows are
    // not padded, while Qt would otherwise assume that they are.
    const QImage source(image.rgb.data(), int(image.width), int(image.height), int(image.width) * 3,
                        QImage::Format_RGB888);
    return from_qimage(source.scaled(int(width), int(height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// A file that cannot be opened or is not a plain file is Unknown too, and the reason is dropped;
// read_pages reports it.
InputKind input_kind(const std::filesystem::path& path) {
    auto input = open_input(path);
    return input ? kind_of(*input) : InputKind::Unknown;
}

Result<PageImage> read_image(const std::filesystem::path& path) {
    QVR_TRY_ASSIGN(const InputFile input, open_input(path));
    return read_input(input, nullptr);
}

Result<PageImage> read_pnm(const std::filesystem::path& path) {
    QVR_TRY_ASSIGN(const InputFile input, open_input(path));
    // read_input would take any image format, so the kind is checked here.
    if (!pnm_magic(head(input.fd.get(), 3)))
        return bad("not a PNM image");
    return read_input(input, nullptr);
}

Result<PageImage> read_png(const std::filesystem::path& path) {
    QVR_TRY_ASSIGN(const InputFile input, open_input(path));
    return read_input(input, "png");
}

Result<void> read_pages(const std::filesystem::path& path, uint32_t dpi, const PageCallback& page) {
    QVR_TRY_ASSIGN(const InputFile input, open_input(path));
    switch (kind_of(input)) {
    case InputKind::Pnm:
    case InputKind::Image: {
        QVR_TRY_ASSIGN(PageImage image, read_input(input, nullptr));
        // An image is a single page, so the callback's result is the whole result, and `dpi` plays
        // no part.
        return page(std::move(image));
    }
    case InputKind::Document:
        return render_document(path, dpi, page);
    case InputKind::Unknown:
        break;
    }
    return bad("not an image (PNM, PNG, JPEG ...), PDF or PostScript file");
}

} // namespace qvr::jobwriter
