/*
 * Turns a maintenance page template into the byte stream for the printer and sends it as a raw
 * print job. SendMaintenancePage opens the template and the job, then lets ExpandPageTemplate walk
 * the template byte by byte. Most bytes and escape sequences are copied, while ESC*x, ESC#y and
 * ESC#v are replaced by a decoded picture, a grid of colour variants and the driver version. The
 * helpers share the template's read position and the job, so a helper must consume exactly its own
 * data or the walk continues in the wrong place. Output written before an error is not taken back
 * here.
 */
#include "toolbox/MaintenancePage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr uint8_t kEsc = 0x1B;
// 13 bytes of configuration and a palette of 256 three-byte colours: 13 + 768 = 781. Any one-byte
// index thus stays inside the header.
constexpr int32_t kPictureHeaderSize = 781;
constexpr int32_t kLabelHeaderSize = 23;
constexpr uint32_t kLabelRows = 45;
constexpr uint32_t kLabelPixels = 55;
constexpr int kGrid = 6;
// The configuration of 24-bit rows that follows every picture's own.
constexpr uint8_t kRowFormat[] = {kEsc, '*', 'g', '5', 'W', 6, 1, 0, 0, 0};

// A write that takes fewer bytes than asked counts as a failure; nothing is retried.
bool write_all(CPageJob* job, const void* data, size_t count) {
    return job->Write(static_cast<const uint8_t*>(data), uint32_t(count)) == count;
}
bool write_text(CPageJob* job, const std::string& text) { return write_all(job, text.data(), text.size()); }

// High byte first: 0x01 0x2C gives 300.
uint32_t big_endian16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// Reads exactly `count` bytes.
bool read_exactly(CTemplateFile* page, uint8_t* out, int32_t count) { return page->Read(out, count) == count; }

// A row record's head: 3 unused bytes, the byte count, 1 unused byte.
// 1 and the count; kPageTemplateEnded or kPageRowCountMissing.
int32_t read_row_head(CTemplateFile* page, int32_t* count) {
    uint8_t skip[3];
    if (!read_exactly(page, skip, 3))
        return kPageTemplateEnded;
    if (page->ReadNumber(count) != 1)
        return kPageRowCountMissing;
    if (!read_exactly(page, skip, 1))
        return kPageTemplateEnded;
    return 1;
}

std::string row_escape(size_t bytes) { return "\033*b" + std::to_string(bytes) + "W"; }

// ESC prefix letter, the number (with its sign) and the terminator, then
// the counted block of a 'W' or 'w'. 1, or an error to end the expansion with.
int32_t copy_numbered(CTemplateFile* page, CPageJob* job, uint8_t prefix, uint8_t letter, int32_t missing) {
    // Copies one numbered sequence. For ESC*b3W it parses 3, reads the W, writes the sequence anew
    // and then passes on the 3 bytes that follow. With another terminator no block follows and the
    // copy ends there.
    int32_t n = 0;
    char sign = 0;
    const int32_t r = page->ReadNumber(&n, &sign);
    // A missing number and one that is too large both give the caller's `missing` code; other read
    // errors mean a damaged template.
    if (r != 1)
        return r < 0 && r != CTemplateFile::kNumberTooLarge ? kPageTemplateDamaged : missing;
    uint8_t terminator = 0;
    if (page->Read(&terminator, 1) != 1)
        return kPageTemplateDamaged;
    std::string escape{char(kEsc), char(prefix), char(letter)};
    if (sign)
        escape += sign;
    // The sign was written separately, so only the magnitude follows. Negating in 64 bits also
    // holds for the smallest 32-bit number, whose magnitude doesn't fit in 32.
    escape += std::to_string(n < 0 ? -int64_t(n) : int64_t(n));
    escape += char(terminator);
    if (!write_text(job, escape))
        return kPageShortWrite;
    if (terminator != 'W' && terminator != 'w')
        return 1;
    int32_t got = 0;
    // A negative count is never passed to TakeBytes; it ends as a short block, like one cut off by
    // the end of the file.
    const uint8_t* block = n >= 0 ? page->TakeBytes(n, &got) : nullptr;
    if (!block || got < n)
        return kPageShortBlock;
    return write_all(job, block, size_t(got)) ? 1 : kPageShortWrite;
}

int32_t write_driver_version(CPageJob* job) {
    char version[32] = {};
    const int32_t length = job->GetDriverVersion(version, sizeof version);
    // Without a version the sequence is left out, and the page still counts as good.
    if (length <= 0)
        return 1;
    const std::string label = kDriverVersionLabel;
    // The 2 counts the bytes 0x09 and 0x02 that open the block. The count must match what follows
    // exactly, or the printer would take page data for the block or the reverse.
    std::string line = "\033*o" + std::to_string(2 + label.size() + size_t(length)) + "W";
    line += '\x09';
    line += '\x02';
    line += label;
    line.append(version, size_t(length));
    return write_text(job, line) ? 1 : kPageShortWrite;
}

} // namespace

// A state machine over the template: Plain copies bytes, Escape has seen ESC, and Star, Amp and
// Hash have seen the character after it. ESC*xnX, for example, goes Plain, Escape, Star; the Star
// case then reads the number and the X itself and calls ExpandPaletteRaster. The error codes must
// be negative, since only a step below 0 ends the loop early.
int32_t ExpandPageTemplate(CTemplateFile* page, CPageJob* job) {
    enum class State { Plain, Escape, Star, Amp, Hash } state = State::Plain;
    int32_t result = 1;
    for (;;) {
        uint8_t b = 0;
        const int32_t r = page->Read(&b, 1);
        if (r < 0)
            return kPageTemplateDamaged;
        if (r == 0)
            return result;
        int32_t step = 1;
        switch (state) {
        case State::Plain:
            if (b == kEsc) {
                state = State::Escape;
                continue;
            }
            step = write_all(job, &b, 1) ? 1 : kPageShortWrite;
            break;
        case State::Escape:
            if (b == '*' || b == '&' || b == '#') {
                state = b == '*' ? State::Star : b == '&' ? State::Amp : State::Hash;
                continue;
            }
            // The ESC was held back until now, so it has to be written together with the byte that
            // follows it.
            step = write_text(job, {char(kEsc), char(b)}) ? 1 : kPageShortWrite;
            break;
        case State::Star:
            if (b == 'b' || b == 'g' || b == 'o') {
                const int32_t missing = b == 'b' ? kPageNumberAfterStarB
                                        : b == 'g' ? kPageNumberAfterStarG
                                                   : kPageNumberAfterStarO;
                step = copy_numbered(page, job, '*', b, missing);
            } else if (b == 'x') {
                int32_t mode = 0;
                const int32_t n = page->ReadNumber(&mode);
                uint8_t x = 0;
                if (n != 1)
                    step = n < 0 && n != CTemplateFile::kNumberTooLarge ? kPageTemplateDamaged : kPageNumberAfterStarX;
                else if (page->Read(&x, 1) != 1 || x != 'X')
                    step = kPageNoXAfterStarX;
                else if ((step = ExpandPaletteRaster(page, job, mode)) >= 0)
                    result = step;
            } else {
                step = write_text(job, {char(kEsc), '*', char(b)}) ? 1 : kPageShortWrite;
            }
            break;
        case State::Amp:
            if (b == 'b' || b == 'i')
                step = copy_numbered(page, job, '&', b, b == 'b' ? kPageNumberAfterStarO : kPageNumberAfterAmpI);
            else
                step = write_text(job, {char(kEsc), '&', char(b)}) ? 1 : kPageShortWrite;
            break;
        case State::Hash:
            if (b == 'v')
                step = write_driver_version(job);
            else if (b == 'y') {
                if ((step = BuildColorBalanceTiles(page, job)) >= 0)
                    result = step;
            } else
                step = write_text(job, {char(kEsc), '#', char(b)}) ? 1 : kPageShortWrite;
            break;
        }
        if (step < 0)
            return step;
        // A finished sequence returns to plain copying. The cases that only go deeper into a
        // sequence use `continue` to get past this line.
        state = State::Plain;
    }
}

// Decodes a picture of palette indices into 24-bit rows. Mode 0 stores a row's indices as they
// are; mode 1 stores pairs of index and repeat count, so with a width of 10 the bytes 7 4 2 6 mean
// four pixels of colour 7 and six of colour 2.
int32_t ExpandPaletteRaster(CTemplateFile* page, CPageJob* job, int32_t mode) {
    uint8_t header[kPictureHeaderSize];
    if (!read_exactly(page, header, kPictureHeaderSize))
        return kPageTemplateEnded;
    if (mode != 0 && mode != 1)
        return kPageBadPicture;
    const uint32_t width = big_endian16(header + 8), height = big_endian16(header + 11);
    const uint8_t* palette = header + 13;
    uint8_t config[23];
    std::memcpy(config, header, 13);
    std::memcpy(config + 13, kRowFormat, sizeof kRowFormat);
    if (!write_all(job, config, sizeof config)) {
        std::puts("PCR:Couldn't write all the config data");
        return kPageShortWrite;
    }
    // Kept across rows: a mode 0 row with fewer bytes than the width replaces only its beginning,
    // and the remaining pixels keep the indices of the row above, or 0 in the first row.
    std::vector<uint8_t> indices(width, 0);
    const std::string escape = row_escape(size_t(width) * 3);
    // The row's escape sequence stays at the front of the buffer. Each row overwrites only the
    // pixels behind it, so one write sends both.
    std::vector<uint8_t> row(escape.begin(), escape.end());
    row.resize(escape.size() + size_t(width) * 3);
    for (uint32_t y = 0; y < height; ++y) {
        int32_t count = 0;
        if (const int32_t r = read_row_head(page, &count); r != 1)
            return r;
        if (count < 0)
            return kPageRowCountMissing;
        if (mode == 1) {
            int32_t got = 0;
            const uint8_t* pairs = page->TakeBytes(count, &got);
            if (!pairs || got < count)
                return kPageTemplateEnded;
            if (count % 2 != 0)
                return kPageBadPicture;
            uint32_t filled = 0;
            for (int32_t k = 0; k < count; k += 2) {
                const uint32_t repeat = pairs[k + 1];
                // `filled` never exceeds the width, so the subtraction can't wrap. With 8 of 10
                // pixels filled, a repeat of 3 is refused before it would run past the end of
                // `indices`.
                if (repeat > width - filled)
                    return kPageBadPicture;
                std::fill_n(indices.begin() + filled, repeat, pairs[k]);
                filled += repeat;
            }
            if (filled != width)
                return kPageBadPicture;
        } else {
            if (uint32_t(count) > width)
                return kPageBadPicture;
            if (!read_exactly(page, indices.data(), count))
                return kPageTemplateEnded;
        }
        uint8_t* out = row.data() + escape.size();
        for (uint32_t x = 0; x < width; ++x)
            std::memcpy(out + 3 * size_t(x), palette + 3 * size_t(indices[x]), 3);
        if (!write_all(job, row.data(), row.size())) {
            std::puts("PCR:Couldn't write all the raw data");
            return kPageShortWrite;
        }
    }
    return 1;
}

// Reads a label bitmap with one bit per pixel, its rows padded to whole bytes: 55 pixels take (55
// + 7) / 8 = 7 bytes. A failure gives an empty label, which the caller recognises by its width of
// 0.
LabelBitmap ReadLabelBitmap(CTemplateFile* page) {
    uint8_t header[kLabelHeaderSize];
    if (!read_exactly(page, header, kLabelHeaderSize))
        return {};
    LabelBitmap label;
    label.width = big_endian16(header + 8);
    label.height = big_endian16(header + 11);
    label.bytes_per_row = (label.width + 7) / 8;
    label.bits.assign(size_t(label.height) * label.bytes_per_row, 0);
    for (uint32_t y = 0; y < label.height; ++y) {
        int32_t count = 0;
        // As an unsigned number a negative count is far larger than a row can be, so this
        // comparison refuses it too.
        if (read_row_head(page, &count) != 1 || uint32_t(count) != label.bytes_per_row ||
            !read_exactly(page, label.bits.data() + size_t(y) * label.bytes_per_row, count))
            return {};
    }
    return label;
}

// One label row spans the whole grid, and each tile takes the 55 bits that start at its own left
// edge. With tiles 200 wide, pixel 3 of tile 2 is bit 403: byte 50, mask 0x10, written to bytes
// 1209-1211 of the row. Set bits become white and clear ones black, so the label covers the
// picture beneath it.
void DrawTileLabels(uint8_t* row, uint32_t row_pixels, const uint8_t* label_row, uint32_t label_bits,
                    uint32_t tile_width) {
    for (uint32_t t = 0; t < kGrid; ++t) {
        for (uint32_t i = 0; i < kLabelPixels; ++i) {
            const uint64_t at = uint64_t(t) * tile_width + i;
            if (at >= row_pixels || at >= label_bits)
                break;
            const bool set = label_row[at / 8] & (0x80u >> (at % 8));
            std::memset(row + 3 * at, set ? 255 : 0, 3);
        }
    }
}

namespace {

// The colour shift of one byte's density, as single-precision products.
uint8_t shifted(uint8_t c, float factor) {
    // The factor scales the distance from white: 205 with 1.13 gives 50 * 1.13 = 56.5, and 198.5
    // is cut to 198. White stays white, and the cap keeps the result from going below 0.
    float e = float(255 - c) * factor;
    if (e > 255.0f)
        e = 255.0f;
    return uint8_t(int(255.0f - e));
}

} // namespace

// Prints one picture as a grid of 6 x 6 colour variants. The template holds the size, the picture
// and then one label bitmap per grid row. The picture is kept in memory, but the output is built
// and sent one pixel row at a time.
int32_t BuildColorBalanceTiles(CTemplateFile* page, CPageJob* job) {
    uint8_t size[4];
    if (!read_exactly(page, size, 4))
        return kPageTemplateEnded;
    const uint32_t w = big_endian16(size), h = big_endian16(size + 2);
    // The grid's sizes are 16-bit numbers in its configuration.
    if (w * kGrid > 0xFFFF || h * kGrid > 0xFFFF)
        return kPageBadGrid;
    // The check above limits a tile side to 10922, as 6 * 10922 = 65532 still fits in 16 bits.
    const uint32_t gw = w * kGrid, gh = h * kGrid;
    const uint8_t config[23] = {kEsc, '*', 'g', '8', 'W', 6, 2, 1, uint8_t(gw >> 8), uint8_t(gw), 2,
                                uint8_t(gh >> 8), uint8_t(gh), kEsc, '*', 'g', '5', 'W', 6, 1, 0, 0, 0};
    if (!write_all(job, config, sizeof config)) {
        std::puts("PCR:Couldn't write all the config data");
        return kPageShortWrite;
    }
    const size_t picture_bytes = size_t(w) * h * 3, row_bytes = size_t(gw) * 3;
    // A failed allocation is reported as kPageBadGrid instead of an exception.
    std::unique_ptr<uint8_t[]> picture(new (std::nothrow) uint8_t[std::max<size_t>(picture_bytes, 1)]);
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[std::max<size_t>(row_bytes, 1)]);
    if (!picture || !row)
        return kPageBadGrid;
    for (size_t done = 0; done < picture_bytes;) {
        const int32_t piece = int32_t(std::min<size_t>(picture_bytes - done, 1u << 30));
        if (!read_exactly(page, picture.get() + done, piece))
            return kPageTemplateEnded;
        done += size_t(piece);
    }
    const std::string escape = row_escape(row_bytes);
    for (int g = 0; g < kGrid; ++g) {
        // Read only when its grid row begins, which must match the order of the labels in the
        // template.
        const LabelBitmap label = ReadLabelBitmap(page);
        if (label.width == 0)
            return kPageBadGrid;
        // The second and third colour bytes change down the grid, the first one across it. At g =
        // 3 and t = 2 all three factors are 1, so that tile shows the picture unchanged; counted
        // row by row it is number 3 * 6 + 2 + 1 = 21, the value of CHueSelectDlg::kDefault. At g =
        // 0, f1 is 1 + 0.065 * 3 = 1.195.
        const float k1 = g < 3 ? 0.065f : 0.08125f, k2 = g < 3 ? 0.0975f : 0.1218f;
        const float f1 = 1.0f + k1 * float(3 - g), f2 = 1.0f + k2 * float(3 - g);
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* source = picture.get() + size_t(y) * w * 3;
            for (int t = 0; t < kGrid; ++t) {
                const float k0 = t > 2 ? 0.065f : 0.08125f;
                const float f0 = 1.0f + k0 * float(t - 2);
                uint8_t* out = row.get() + size_t(t) * w * 3;
                for (uint32_t x = 0; x < w; ++x) {
                    out[3 * x] = shifted(source[3 * x], f0);
                    out[3 * x + 1] = shifted(source[3 * x + 1], f1);
                    out[3 * x + 2] = shifted(source[3 * x + 2], f2);
                }
            }
            // Labels cover a tile's last 45 rows: with h = 200, row 155 takes label row 0. A lower
            // tile gets none, and testing h first keeps the subtraction from wrapping.
            if (h >= kLabelRows && y >= h - kLabelRows) {
                const uint32_t label_y = y - (h - kLabelRows);
                if (label_y < label.height)
                    DrawTileLabels(row.get(), gw, label.bits.data() + size_t(label_y) * label.bytes_per_row,
                                   label.width, w);
            }
            if (!write_text(job, escape)) {
                std::puts("PHC: Couldn't write row config. data");
                return kPageShortWrite;
            }
            if (!write_all(job, row.get(), row_bytes)) {
                std::puts("PHC: Couldn't write output raster row.");
                return kPageShortWrite;
            }
        }
    }
    return 1;
}

namespace {

// Shows the site's wait dialog for a scope.
class PreparingShown {
public:
    explicit PreparingShown(CMaintenancePageSite& site) : m_site(site) { m_site.ShowPreparing(); }
    // Runs on every way out of the scope, also when an exception such as a failed vector
    // allocation leaves the expansion.
    ~PreparingShown() { m_site.HidePreparing(); }
    PreparingShown(const PreparingShown&) = delete;
    PreparingShown& operator=(const PreparingShown&) = delete;

private:
    CMaintenancePageSite& m_site;
};

} // namespace

// Returns -36 without a connected port, Open's own code when the template can't be opened, 0 when
// the print job can't be started, and otherwise the result of ExpandPageTemplate.
int32_t SendMaintenancePage(CMaintenancePageSite& site, const char* template_name, const char* printer_name,
                            const char* cdrom_folder) {
    const int port = site.GetConnectedPort();
    if (port < 0)
        return -36;
    // Ports count from 0 but LPT names from 1, so port 0 is LPT1.
    const std::string output = "LPT" + std::to_string(port + 1);
    CTemplateFile page;
    // The template is opened before the job, so a missing one starts no print job.
    if (const int32_t opened = page.Open(template_name, cdrom_folder, 0); opened != 1)
        return opened;
    CRawPrintJob job;
    if (job.Open(printer_name, 0) != 1 || job.StartDoc(kMaintenanceDocument, output.c_str(),
                                                       CRawPrintJob::Datatype::Raw) == 0 ||
        job.StartPage() != 1)
        return 0;
    int32_t result = 0;
    {
        PreparingShown shown(site);
        result = ExpandPageTemplate(&page, &job);
    }
    job.Close();
    page.Close();
    return result;
}
