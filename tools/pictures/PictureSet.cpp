/*
 * Collects the sets that static SetRegistration objects add before main runs, hands out a copy
 * sorted by name, and turns one Picture into the bytes of its file: a canvas is drawn on, taken as
 * an image and encoded by format.
 */
#include "tools/pictures/PictureSet.h"

#include "tools/pictures/BitmapFile.h"

#include <QBuffer>

#include <algorithm>

namespace qvr::pictures {
namespace {

// The list is built on first use, so a registration in another source file can add to it whatever
// the order in which static objects are initialised.
std::vector<PictureSet>& registry() {
    static std::vector<PictureSet> sets;
    return sets;
}

} // namespace

SetRegistration::SetRegistration(std::string name, std::function<std::vector<Picture>()> pictures) {
    registry().push_back({std::move(name), std::move(pictures)});
}

std::vector<PictureSet> all_sets() {
    std::vector<PictureSet> sets = registry();
    std::sort(sets.begin(), sets.end(), [](const PictureSet& a, const PictureSet& b) { return a.name < b.name; });
    return sets;
}

std::string render(const Picture& picture) {
    Canvas canvas(picture.width, picture.height, picture.background);
    if (picture.draw)
        picture.draw(canvas);
    const QImage image = canvas.take();
    switch (picture.format) {
    case Format::Bmp8:
        return bmp_8(image, picture.colours);
    case Format::Icon:
        return ico(image);
    case Format::Png: {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return std::string(bytes.constData(), size_t(bytes.size()));
    }
    case Format::Bmp24:
        break;
    }
    return bmp_24(image);
}

} // namespace qvr::pictures
