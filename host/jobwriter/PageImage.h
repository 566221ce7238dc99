#pragma once
// Page images: the pictures the job writer turns into raster rows, and the
// readers of its inputs. An image file (every PNM kind P1 to P6, PNG, JPEG
// and the other formats Qt's image reader has) is one page; a PDF or
// PostScript file is rendered by Ghostscript (Ghostscript.h) into one image
// per page.
//
// Files are outside input: their sizes are checked before anything is
// allocated for them (at most kMaxImageSide pixels a side; a PNM file must
// hold the bytes its header claims). An error about what a file holds
// carries EINVAL and a text that stands on its own.

#include "platform/base/Result.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

namespace qvr::jobwriter {

// 8-bit RGB pixels, row after row from the top left.
struct PageImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;

    static PageImage blank(uint32_t width, uint32_t height); // white
    std::array<uint8_t, 3> at(uint32_t x, uint32_t y) const {
        const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
    uint8_t* pixel(uint32_t x, uint32_t y) { return &rgb[(size_t(y) * width + x) * 3]; }
};

inline constexpr uint32_t kMaxImageSide = 10'000;

// Whether an image of that size may be read; the reason when not.
Result<void> check_size(uint64_t width, uint64_t height);

enum class InputKind { Pnm, Image, Document, Unknown };
// What a file holds, by its content.
InputKind input_kind(const std::filesystem::path& path);

// Reads an image file of any kind Qt's image reader has (transparent pixels
// lie on white paper; a photo's orientation tag is applied).
Result<PageImage> read_image(const std::filesystem::path& path);
// The same, for a file that must be a PNM (P1 to P6) or a PNG image.
Result<PageImage> read_pnm(const std::filesystem::path& path);
Result<PageImage> read_png(const std::filesystem::path& path);

// A PNM header: the kind (1 to 6, of P1 to P6), the size and the largest
// value (1 for P1 and P4), read up to the one blank before the pixels.
struct PnmHeader {
    int kind = 0;
    uint32_t width = 0, height = 0, max = 0;
    // The fewest bytes of pixels that a file of this header holds.
    uint64_t least_pixel_bytes() const;
};
Result<PnmHeader> read_pnm_header(std::FILE* in);
// The pixels of a binary PPM (P6) after its header, as a stream such as
// Ghostscript's output brings them: read only once the size is checked.
Result<PageImage> read_ppm_pixels(std::FILE* in, const PnmHeader& header);

// `image` scaled to `width` x `height` pixels (smoothly).
PageImage scaled(const PageImage& image, uint32_t width, uint32_t height);

// Calls `page` with each page of the file, in order, rendered at `dpi` when
// it is a document. An error of the file's own names what was wrong with it
// (a folder or a device named as such); an error of `page` ends the reading
// and is handed back as it is.
using PageCallback = std::function<Result<void>(PageImage&&)>;
Result<void> read_pages(const std::filesystem::path& path, uint32_t dpi, const PageCallback& page);

} // namespace qvr::jobwriter
