#include "host/jobwriter/JobWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qvr::jobwriter {
namespace {

constexpr size_t kOutputPiece = 64 * 1024;
constexpr uint8_t kEsc = 0x1B;
constexpr Paper kLetter{2, 2548, 3300, "letter"};
constexpr Paper kA4{26, 2480, 3507, "A4"};
constexpr Paper kSheets[] = {kLetter, kA4};

// Raster formats of the configuration.
constexpr uint8_t kFormatRgb = 0;
constexpr uint8_t kFormatRgbHalf = 2;

uint32_t printer_pixels_per_pixel(const JobOptions& options) {
    // Gives 1 at 300 dpi and 2 at 150, the two resolutions check_options lets through.
    return kPrinterDpi / options.resolution;
}

bool white(const uint8_t* p) {
    return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF;
}

// A quarter turn anticlockwise: the image's top edge goes to the left.
PageImage turned(const PageImage& image) {
    PageImage out = PageImage::blank(image.height, image.width);
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const auto c = image.at(x, y);
            // In a 3 x 2 image the top right pixel (2, 0) goes to (0, 0) and the top left one to
            // (0, 2), in a result 2 wide and 3 high.
            std::copy(c.begin(), c.end(), out.pixel(y, image.width - 1 - x));
        }
    return out;
}

// The width and height of what is not white, from the top left corner.
std::pair<uint32_t, uint32_t> inked_extent(const PageImage& image) {
    uint32_t width = 0, height = 0;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = image.width; x > 0; --x)
            if (!white(&image.rgb[(size_t(y) * image.width + x - 1) * 3])) {
                width = std::max(width, x);
                height = y + 1;
                break;
            }
    return {width, height};
}

PageImage cut(const PageImage& image, uint32_t width, uint32_t height) {
    if (width >= image.width && height >= image.height)
        return image;
    PageImage out = PageImage::blank(std::min(width, image.width), std::min(height, image.height));
    for (uint32_t y = 0; y < out.height; ++y)
        std::copy_n(&image.rgb[size_t(y) * image.width * 3], size_t(out.width) * 3, out.pixel(0, y));
    return out;
}

} // namespace

Result<void> check_options(const JobOptions& options) {
    if (options.copies < 1 || options.copies > kMaxCopies)
        return Error::with(EINVAL, "copies must be 1 to " + std::to_string(kMaxCopies));
    if (options.resolution != 300 && options.resolution != 150)
        return Error::with(EINVAL, "the resolution must be 300 or 150 dpi");
    return {};
}

LaidOutPage lay_out(const PageImage& image, const JobOptions& options) {
    PageImage laid = options.orientation == Orientation::Landscape ? turned(image) : image;
    const uint32_t scale = printer_pixels_per_pixel(options);
    const auto holds = [scale](const Paper& paper, uint64_t width, uint64_t height) {
        return width * scale <= paper.width && height * scale <= paper.length;
    };
    for (const Paper& paper : kSheets)
        if (holds(paper, laid.width, laid.height))
            return {paper, std::move(laid), {}};
    // A page at most a sliver larger than a sheet (Ghostscript rounds a
    // letter page to 2550 pixels) with only white in it is cut to the sheet.
    const auto [inked_width, inked_height] = inked_extent(laid);
    const uint64_t sliver = options.resolution / 8;
    for (const Paper& paper : kSheets)
        if (holds(paper, inked_width, inked_height) &&
            holds(paper, uint64_t(laid.width) > sliver ? laid.width - sliver : 0,
                  uint64_t(laid.height) > sliver ? laid.height - sliver : 0))
            return {paper, cut(laid, paper.width / scale, paper.length / scale), {}};

    const Paper* sheet = &kSheets[0];
    double factor = 0;
    for (const Paper& paper : kSheets) {
        const double f = std::min(double(paper.width / scale) / laid.width, double(paper.length / scale) / laid.height);
        if (f > factor) {
            factor = f;
            sheet = &paper;
        }
    }
    const uint32_t sheet_width = sheet->width / scale, sheet_height = sheet->length / scale;
    const uint32_t width = std::clamp(uint32_t(std::lround(laid.width * factor)), 1u, sheet_width);
    const uint32_t height = std::clamp(uint32_t(std::lround(laid.height * factor)), 1u, sheet_height);
    const PageImage smaller = scaled(laid, width, height);
    const uint32_t left = (sheet_width - width) / 2, top = (sheet_height - height) / 2;
    PageImage page = PageImage::blank(left + width, top + height);
    for (uint32_t y = 0; y < height; ++y)
        std::copy_n(&smaller.rgb[size_t(y) * width * 3], size_t(width) * 3, page.pixel(left, top + y));
    char change[160];
    std::snprintf(change, sizeof change,
                  "%u x %u pixels at %u dpi, larger than the %s sheet: scaled to %.1f %% and centred", laid.width,
                  laid.height, unsigned(options.resolution), sheet->name, std::floor(factor * 1000) / 10);
    return {*sheet, std::move(page), change};
}

JobWriter::JobWriter(JobOptions options, Output output) : m_options(options), m_output(std::move(output)) {
    // Room for a full piece plus the row that tips it over: the widest row holds 2548 x 3 = 7644
    // bytes, so the buffer need not grow while rows are added.
    m_pending.reserve(kOutputPiece + 16 * 1024);
}

void JobWriter::put(std::string_view text) {
    m_pending.insert(m_pending.end(), text.begin(), text.end());
}

void JobWriter::put_escape(std::string_view rest) {
    m_pending.push_back(kEsc);
    put(rest);
}

bool JobWriter::flush() {
    if (!m_failed && !m_pending.empty()) {
        m_failed = !m_output(m_pending);
    }
    // Cleared after a refusal too, so the same bytes are not offered twice.
    m_pending.clear();
    return !m_failed;
}

bool JobWriter::flush_when_full() {
    // True may only mean that the bytes are still held; a refusal then shows at a later flush, at
    // the latest in end_job.
    return m_pending.size() < kOutputPiece || flush();
}

bool JobWriter::begin_job() {
    put_escape("%-12345X");
    put("@PJL ENTER LANGUAGE=RAVL\n");
    put_escape("E");
    return flush_when_full();
}

bool JobWriter::page(const PageImage& image, std::string* change) {
    if (m_failed)
        return false;
    const LaidOutPage page = lay_out(image, m_options);
    if (change)
        *change = page.change;
    if (m_options.orientation == Orientation::Landscape)
        put("@PJL LANDSCAPE=1\n");
    if (m_options.copies > 1)
        put("@PJL COPIES=" + std::to_string(m_options.copies) + "\n");
    put_escape("&l" + std::to_string(page.paper.code) + "A");
    put_escape("&l-2H");
    // The raster configuration: two records, the format and the row width in printer pixels.
    const uint8_t format = m_options.resolution == kPrinterDpi ? kFormatRgb : kFormatRgbHalf;
    const uint32_t row_width = page.image.width * printer_pixels_per_pixel(m_options);
    put_escape("*g8W");
    m_pending.insert(m_pending.end(), {0, 2, 0, 0, format, 1, uint8_t(row_width >> 8), uint8_t(row_width)});
    for (uint32_t y = 0; y < page.image.height; ++y) {
        row(page.image, y);
        if (!flush_when_full())
            return false;
    }
    put_escape("&l0H");
    ++m_pages;
    return flush_when_full();
}

void JobWriter::row(const PageImage& image, uint32_t y) {
    const uint8_t* line = &image.rgb[size_t(y) * image.width * 3];
    uint32_t pixels = image.width;
    while (pixels > 0 && white(line + (pixels - 1) * 3))
        --pixels;
    put_escape("*b" + std::to_string(pixels * 3) + "W");
    m_pending.insert(m_pending.end(), line, line + pixels * 3);
}

bool JobWriter::end_job() {
    if (m_failed)
        return false;
    put_escape("E");
    put_escape("%-12345X");
    return flush();
}

std::string PageRange::text() const {
    return first == last ? "page " + std::to_string(first)
                         : "pages " + std::to_string(first) + " to " + std::to_string(last);
}

std::variant<uint32_t, JobFailure> write_files(const std::vector<std::filesystem::path>& files,
                                               const JobOptions& options, const JobWriter::Output& output,
                                               const PageNotice& notice) {
    const JobFailure output_failed{JobFailure::Kind::Output, {}, "the output did not take the job"};
    JobWriter writer(options, output);
    if (!writer.begin_job())
        return output_failed;
    for (const auto& file : files) {
        bool refused = false;
        uint32_t page = 0;
        // Pages one after another changed alike are told as one range.
        PageRange changed;
        std::string change_of_range;
        const auto tell = [&] {
            if (changed.first != 0 && notice)
                notice(file, changed, change_of_range);
            changed = {};
        };
        auto read = read_pages(file, options.resolution, [&](PageImage&& image) -> Result<void> {
            std::string change;
            ++page;
            if (!writer.page(image, &change)) {
                refused = true;
                return Error::with(EIO, "output refused");
            }
            if (change.empty() || change != change_of_range || changed.last + 1 != page)
                tell();
            if (!change.empty()) {
                changed = {changed.first == 0 ? page : changed.first, page};
                change_of_range = change;
            }
            return {};
        });
        tell();
        if (refused)
            return output_failed;
        if (!read)
            return JobFailure{JobFailure::Kind::Input, file,
                              read.error().code == EINVAL ? read.error().what : read.error().describe()};
    }
    if (!writer.end_job())
        return output_failed;
    return writer.pages();
}

Result<CommandLine> parse_command_line(int argc, char** argv, bool with_output) {
    CommandLine line;
    bool have_output = false;
    const auto number = [](const char* text, uint32_t& value) {
        char* end = nullptr;
        errno = 0;
        const unsigned long v = std::strtoul(text, &end, 10);
        // strtoul accepts a minus sign and stops at the first stray character, so "-1", "12x" and
        // an empty text are refused here; the upper bound also keeps the cast exact.
        if (errno || end == text || *end || text[0] == '-' || v > 100'000)
            return false;
        value = uint32_t(v);
        return true;
    };
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--landscape") {
            line.options.orientation = Orientation::Landscape;
        } else if (arg == "--copies" || arg == "--resolution") {
            uint32_t& value = arg == "--copies" ? line.options.copies : line.options.resolution;
            if (!has_value || !number(argv[++i], value))
                return Error::with(EINVAL, std::string(arg) + " needs a number");
        } else if (arg == "-o" && with_output) {
            if (!has_value)
                return Error::with(EINVAL, "-o needs a file (or - for the standard output)");
            line.output = argv[++i];
            have_output = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Error::with(EINVAL, "unknown option " + std::string(arg));
        } else {
            // The first argument that is not an option ends the options, a lone "-" included; in
            // "a.pdf --landscape" both are taken as files.
            break;
        }
    }
    for (; i < argc; ++i)
        line.files.emplace_back(argv[i]);
    if (with_output && !have_output)
        return Error::with(EINVAL, "no output named (-o OUT)");
    if (line.files.empty())
        return Error::with(EINVAL, "no file to print");
    QVR_TRY(check_options(line.options));
    return line;
}

} // namespace qvr::jobwriter
