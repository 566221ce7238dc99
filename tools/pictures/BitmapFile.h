// Writing pictures in the desktop system's file formats: BMP files (a file
// header, a BITMAPINFOHEADER, a colour table for 8 bits, the rows bottom-up
// and padded to four bytes) and ICO files (one 32 x 32 image with its mask).
// These are the files a resource script names as BITMAP and ICON.

#pragma once

#include "platform/base/Result.h"

#include <QImage>
#include <QRgb>

#include <filesystem>
#include <string>
#include <vector>

namespace qvr::pictures {

// 24 bits a pixel.
std::string bmp_24(const QImage& image);

// 8 bits a pixel with the colour table `colours` (at most 256); every pixel
// takes the nearest of them. With no colours, the picture's own, when it has
// 256 or fewer, else a table Qt chooses.
std::string bmp_8(const QImage& image, const std::vector<QRgb>& colours = {});

// An icon file of one image (its size as given, 24 bits, every pixel opaque).
std::string ico(const QImage& image);

Result<void> write_file(const std::filesystem::path& path, const std::string& bytes);

} // namespace qvr::pictures
