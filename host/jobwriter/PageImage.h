#pragma once
// Page images: the pictures the job writer turns into raster rows, and the
// readers of its inputs. A PNM (P6) or PNG file is one page; a PDF or
// PostScript file is rendered by Ghostscript (Ghostscript.h) into one image
// per page.
//
// Files are outside input: their sizes are checked before anything is
// allocated for them (at most kMaxImageSide pixels a side). An error about
// what a file holds carries EINVAL and a text that stands on its own.

#include "platform/base/Result.h"

#include <array>
#include <cstdint>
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

enum class InputKind { Pnm, Png, Document, Unknown };
// What a file holds, by its first bytes.
InputKind input_kind(const std::filesystem::path& path);

Result<PageImage> read_pnm(const std::filesystem::path& path);
Result<PageImage> read_png(const std::filesystem::path& path);

// Calls `page` with each page of the file, in order, rendered at `dpi` when
// it is a document. An error of the file's own names what was wrong with it;
// an error of `page` ends the reading and is handed back as it is.
using PageCallback = std::function<Result<void>(PageImage&&)>;
Result<void> read_pages(const std::filesystem::path& path, uint32_t dpi, const PageCallback& page);

} // namespace qvr::jobwriter
