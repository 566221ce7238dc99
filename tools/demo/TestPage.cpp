/*
 * Draws a test picture as plain RGB bytes and writes it as a PNG. make_test_page divides the sheet
 * into bands, paints colour bars, ramps and a landscape pixel by pixel through put, and then adds
 * the text with Qt. The landscape comes from hashed noise: lattice feeds value_noise, fbm sums
 * that into ridges, clouds, rock and ripples, and the lake is the same scene looked up upside
 * down. Colours stay floating point until put rounds them. Nothing random enters, so the painted
 * parts depend only on the size.
 */
#include "tools/demo/TestPage.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <png.h>
#include <vector>

namespace qvr::demo {

namespace {

using Rgb = std::array<double, 3>; // 0 to 1 each

Rgb mix(const Rgb& a, const Rgb& b, double t) {
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

// Rises from 0 at edge0 to 1 at edge1 and is flat at both ends: between 0 and 1, x = 0.25 gives
// 0.0625 * 2.5 = 0.156. The edges must differ.
double smoothstep(double edge0, double edge1, double x) {
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Rounds to the nearest level, so 0.5 becomes 127.5 and then 128. The coordinates are not checked
// here; callers keep them inside the image.
void put(PageImage& image, uint32_t x, uint32_t y, const Rgb& c) {
    uint8_t* p = image.pixel(x, y);
    for (int i = 0; i < 3; ++i)
        p[i] = uint8_t(std::lround(std::clamp(c[i], 0.0, 1.0) * 255));
}

void fill(PageImage& image, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, const Rgb& c) {
    for (uint32_t y = y0; y < y0 + h && y < image.height; ++y)
        for (uint32_t x = x0; x < x0 + w && x < image.width; ++x)
            put(image, x, y, c);
}

// Value noise: a hashed lattice value in [0, 1) at each integer point,
// smoothly interpolated, summed over octaves (fractal Brownian motion).
double lattice(int64_t x, int64_t y, uint32_t seed) {
    uint64_t h = uint64_t(x) * 0x9E3779B97F4A7C15ull ^ uint64_t(y) * 0xC2B2AE3D27D4EB4Full ^ seed * 0x165667B19E3779F9ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return double(h >> 11) / double(1ull << 53);
}

double value_noise(double x, double y, uint32_t seed) {
    const double fx = std::floor(x), fy = std::floor(y);
    const int64_t ix = int64_t(fx), iy = int64_t(fy);
    // Smoothed fractions make the slope zero at the lattice points, so neighbouring cells join
    // without a visible crease.
    const double tx = smoothstep(0, 1, x - fx), ty = smoothstep(0, 1, y - fy);
    const double top = lattice(ix, iy, seed) + (lattice(ix + 1, iy, seed) - lattice(ix, iy, seed)) * tx;
    const double bottom = lattice(ix, iy + 1, seed) + (lattice(ix + 1, iy + 1, seed) - lattice(ix, iy + 1, seed)) * tx;
    return top + (bottom - top) * ty;
}

// Each octave has half the weight of the one before and about twice the detail. Dividing by the
// sum of the weights, 0.875 for three octaves, keeps the result between 0 and 1 whatever their
// number, which must be at least 1. With 2.03 instead of 2, the lattice points of the octaves do
// not line up regularly.
double fbm(double x, double y, uint32_t seed, int octaves) {
    double sum = 0, amplitude = 0.5, total = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * value_noise(x, y, seed + uint32_t(i));
        total += amplitude;
        x *= 2.03;
        y *= 2.03;
        amplitude *= 0.5;
    }
    return sum / total;
}

// The landscape, in coordinates of its own: u across 0 to 1, v down from the
// top to the waterline at 1. The ridges are worked out once per column.
class Landscape {
public:
    Landscape(uint32_t columns, double aspect) : m_columns(columns), m_aspect(aspect) {
        for (size_t i = 0; i < std::size(kLayers); ++i) {
            const Layer& l = kLayers[i];
            m_tops[i].resize(columns);
            m_slopes[i].resize(columns);
            for (uint32_t x = 0; x < columns; ++x) {
                const double u = (x + 0.5) / columns;
                // Heights count up from the waterline and v down from the top, so a ridge 0.38
                // high begins at v = 0.62.
                m_tops[i][x] = 1 - ridge(u, l);
                m_slopes[i][x] = ridge(u + 0.002, l) - ridge(u - 0.002, l);
            }
        }
    }

    // The scene above the waterline at (u, v).
    Rgb scene(double u, double v) const {
        Rgb c = sky(u, v);
        const Rgb haze{0.95, 0.75, 0.62};
        // For pixel x the painter passes u = (x + 0.5) / w, which leads back to column x. The
        // reflection can pass exactly 1.0, which would land one past the last column, hence the
        // min.
        const uint32_t column = std::min(m_columns - 1, uint32_t(std::clamp(u, 0.0, 1.0) * m_columns));
        for (size_t i = 0; i < std::size(kLayers); ++i) {
            const Layer& l = kLayers[i];
            const double top = m_tops[i][column];
            if (v < top)
                continue;
            // Texture on the slopes, and a little light on the sun's side.
            const double texture = fbm(u * 60, v * 40, l.seed + 100, 3);
            const double slope = m_slopes[i][column];
            Rgb rock = mix(l.colour, Rgb{l.colour[0] * 1.6, l.colour[1] * 1.4, l.colour[2] * 1.2},
                           std::clamp(0.5 + slope * 40, 0.0, 1.0) * 0.5);
            rock = mix(rock, Rgb{rock[0] * 0.7, rock[1] * 0.7, rock[2] * 0.7}, texture * 0.6);
            // Haze thickens from the crest to the waterline: for the farthest layer from 0.55 *
            // 0.6 * 0.5 = 0.165 to 0.275. The max keeps a very low ridge from dividing by almost
            // nothing.
            c = mix(rock, haze, l.haze * (0.6 + 0.4 * (v - top) / std::max(0.01, 1 - top)) * 0.5);
        }
        return c;
    }

    // The lake below the waterline, w from 0 (waterline) to 1 (bottom): the
    // scene mirrored, broken up by ripples, darker and bluer with depth.
    Rgb water(double u, double w) const {
        // The shift grows with w, from at most 0.002 either way at the waterline to 0.017 at the
        // bottom.
        const double ripple = (fbm(u * 8 * m_aspect, w * 60 + 3, 51, 3) - 0.5) * (0.004 + w * 0.03);
        const double mirrored_v = 1 - w * 0.9;
        Rgb c = scene(std::clamp(u + ripple, 0.0, 1.0), std::clamp(mirrored_v + ripple * 2, 0.0, 1.0));
        c = mix(c, Rgb{0.05, 0.12, 0.22}, 0.25 + 0.45 * w);
        // Glints appear only where the noise passes 0.80, fade with distance from the sun's column
        // (to 0.37 at a tenth of the width) and vanish at the bottom.
        const double sparkle = smoothstep(0.80, 0.95, fbm(u * 90, w * 260, 77, 2)) *
                               std::exp(-std::abs(u - kSunU) * 10) * (1 - w);
        return mix(c, Rgb{1.0, 0.92, 0.75}, sparkle);
    }

private:
    struct Layer {
        double base, amplitude, frequency;
        uint32_t seed;
        Rgb colour;
        double haze;
    };
    // Far to near.
    static constexpr Layer kLayers[] = {
        {0.38, 0.16, 3.0, 11, {0.36, 0.42, 0.62}, 0.55},
        {0.26, 0.12, 5.0, 23, {0.22, 0.32, 0.40}, 0.30},
        {0.12, 0.07, 9.0, 37, {0.10, 0.22, 0.14}, 0.05},
    };
    static constexpr double kSunU = 0.68, kSunV = 0.62, kSunR = 0.055;

    // A ridge's height above the waterline (a fraction of it) at u.
    static double ridge(double u, const Layer& l) {
        return l.base + l.amplitude * (fbm(u * l.frequency, 0.5, l.seed, 5) - 0.5) * 2;
    }

    Rgb sky(double u, double v) const {
        const Rgb zenith{0.10, 0.22, 0.52}, middle{0.45, 0.55, 0.80}, horizon{1.00, 0.72, 0.45};
        Rgb c = v < 0.55 ? mix(zenith, middle, v / 0.55) : mix(middle, horizon, (v - 0.55) / 0.45);
        const double du = (u - kSunU) * m_aspect, dv = v - kSunV;
        const double d = std::sqrt(du * du + dv * dv);
        c = mix(c, Rgb{1.0, 0.85, 0.55}, std::min(1.0, std::exp(-d * 7) * 0.55));
        // Only the outer 15 percent of the radius blends into the glow, so the rim is soft, not
        // jagged.
        if (d < kSunR)
            c = mix(Rgb{1.0, 0.97, 0.85}, c, smoothstep(kSunR * 0.85, kSunR, d));
        // Clouds: thresholded noise, stretched sideways, thinning towards the horizon.
        if (v > 0.7)
            return c;
        // The last factor reaches 0 at v = 0.7, so the early return above leaves no edge in the
        // clouds.
        const double cloud = smoothstep(0.52, 0.75, fbm(u * 5 * m_aspect, v * 14, 7, 5)) * (1 - smoothstep(0.25, 0.7, v));
        const Rgb lit = mix(Rgb{1.0, 0.96, 0.92}, Rgb{1.0, 0.78, 0.70}, v / 0.7);
        return mix(c, lit, cloud * 0.85);
    }

    uint32_t m_columns;
    double m_aspect; // width / height above the waterline
    std::array<std::vector<double>, std::size(kLayers)> m_tops, m_slopes;
};

void paint_landscape(PageImage& image, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    const uint32_t above = h * 62 / 100;
    const Landscape scene(w, double(w) / above);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double u = (x + 0.5) / w;
            const Rgb c = y < above ? scene.scene(u, (y + 0.5) / above)
                                    : scene.water(u, (y - above + 0.5) / (h - above));
            put(image, x0 + x, y0 + y, c);
        }
}

void paint_colour_bars(PageImage& image, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    static constexpr Rgb bars[] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                   {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    const uint32_t n = std::size(bars);
    for (uint32_t i = 0; i < n; ++i) {
        // Both edges come from the same formula, so each bar starts where the last one ended and
        // the eighth ends at the full width: for w = 100 the edges are 0, 12, 25, 37 and so on to
        // 100.
        const uint32_t left = x0 + w * i / n, right = x0 + w * (i + 1) / n;
        fill(image, left, y0, right - left, h, bars[i]);
    }
}

// Takes t from 0 up to but not including 1. For 0.25, h is 1.5 and x is 0.5, which gives {0.5, 1,
// 0}, between yellow and green.
Rgb hue(double t) {
    const double h = t * 6;
    const double x = 1 - std::abs(std::fmod(h, 2) - 1);
    switch (int(h) % 6) {
    case 0: return {1, x, 0};
    case 1: return {x, 1, 0};
    case 2: return {0, 1, x};
    case 3: return {0, x, 1};
    case 4: return {x, 0, 1};
    default: return {1, 0, x};
    }
}

// Ramps from black to white, red, green and blue, then the hue circle.
void paint_ramps(PageImage& image, uint32_t x0, uint32_t y0, uint32_t w, uint32_t strip, uint32_t gap) {
    static constexpr Rgb ends[] = {{1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    uint32_t y = y0;
    for (const Rgb& end : ends) {
        for (uint32_t x = 0; x < w; ++x) {
            // Dividing by w - 1 gives the last column the full end colour; w must be more than 1.
            const Rgb c = mix(Rgb{0, 0, 0}, end, double(x) / (w - 1));
            for (uint32_t row = 0; row < strip; ++row)
                put(image, x0 + x, y + row, c);
        }
        y += strip + gap;
    }
    // Dividing by w leaves out t = 1, which would repeat the red of the first column.
    for (uint32_t x = 0; x < w; ++x)
        for (uint32_t row = 0; row < strip; ++row)
            put(image, x0 + x, y + row, hue(double(x) / w));
}

// Lies outside the box, so x0 and y0 must be at least the thickness, or the unsigned subtraction
// wraps.
void frame(PageImage& image, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t thickness) {
    const Rgb grey{0.25, 0.25, 0.25};
    fill(image, x0 - thickness, y0 - thickness, w + 2 * thickness, thickness, grey);
    fill(image, x0 - thickness, y0 + h, w + 2 * thickness, thickness, grey);
    fill(image, x0 - thickness, y0, thickness, h, grey);
    fill(image, x0 + w, y0, thickness, h, grey);
}

// Text is drawn with Qt into the image's own pixels, on an offscreen
// platform with its messages silenced (a terminal program shows none of them).
class TextPainter {
public:
    explicit TextPainter(PageImage& image) {
        if (!QGuiApplication::instance()) {
            // Qt picks its platform when the application is constructed, so the variable is set
            // first; a value already in the environment stays.
            if (!std::getenv("QT_QPA_PLATFORM"))
                ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
            m_app = std::make_unique<QGuiApplication>(m_argc, m_argv);
        }
        // The QImage draws into the page's own buffer, which must not be reallocated while it is
        // in use. The row length is given because Qt would otherwise assume rows padded to 4
        // bytes.
        m_image = std::make_unique<QImage>(image.rgb.data(), int(image.width), int(image.height),
                                           int(image.width * 3), QImage::Format_RGB888);
        m_painter = std::make_unique<QPainter>(m_image.get());
        m_painter->setRenderHint(QPainter::TextAntialiasing);
    }
    ~TextPainter() {
        m_painter.reset();
        m_image.reset();
        m_app.reset();
    }

    // Draws `text` in the box, aligned as `flags` say; `size` in pixels.
    void draw(const std::string& text, int x, int y, int w, int h, int size, bool bold, QColor colour,
              int flags = Qt::AlignLeft | Qt::AlignVCenter) {
        QFont font("DejaVu Sans");
        font.setPixelSize(size);
        font.setBold(bold);
        m_painter->setFont(font);
        m_painter->setPen(colour);
        m_painter->drawText(QRect(x, y, w, h), flags, QString::fromStdString(text));
    }

private:
    // QGuiApplication keeps references to these, so they are members and live as long as it does.
    int m_argc = 1;
    char m_name[8] = "qvrdemo";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QGuiApplication> m_app;
    std::unique_ptr<QImage> m_image;
    std::unique_ptr<QPainter> m_painter;
};

} // namespace

PageImage make_test_page(const std::string& caption, uint32_t width, uint32_t height) {
    PageImage page{width, height, std::vector<uint8_t>(size_t(width) * height * 3, 0xFF)};
    // Everything is placed in proportion to the width; the picture takes what
    // is left of the height.
    const uint32_t margin = width / 20;
    const uint32_t inner = width - 2 * margin;
    const uint32_t title_h = width / 12, caption_h = width / 24;
    const uint32_t bars_y = margin + title_h + caption_h + margin / 2, bars_h = width / 9;
    const uint32_t strip = width / 40, gap = strip / 4;
    const uint32_t ramps_y = bars_y + bars_h + margin / 2;
    const uint32_t photo_y = ramps_y + 5 * strip + 4 * gap + margin / 2 + 3;
    const uint32_t footer_h = width / 26;
    // At 1200 x 1800, photo_y is 614 and footer_h 46, which leaves 1800 - 614 - 60 - 46 - 3 =
    // 1077. The 3 here and the one in photo_y make room for the frame. A height too small for the
    // other bands would wrap round.
    const uint32_t photo_h = height - photo_y - margin - footer_h - 3;

    paint_colour_bars(page, margin, bars_y, inner, bars_h);
    frame(page, margin, bars_y, inner, bars_h, 2);
    paint_ramps(page, margin, ramps_y, inner, strip, gap);
    paint_landscape(page, margin, photo_y, inner, photo_h);
    frame(page, margin, photo_y, inner, photo_h, 3);

    TextPainter text(page);
    text.draw("VH Lumora Photo Printer", int(margin), int(margin), int(inner), int(title_h), int(title_h * 6 / 10),
              true, QColor(20, 40, 90));
    text.draw(caption, int(margin), int(margin + title_h), int(inner), int(caption_h), int(caption_h * 6 / 10),
              false, QColor(60, 60, 60));
    text.draw("colour bars  \u00b7  grey, red, green and blue ramps  \u00b7  hues  \u00b7  a painted lake",
              int(margin), int(height - margin - footer_h), int(inner), int(footer_h), int(footer_h * 6 / 10), false,
              QColor(60, 60, 60), Qt::AlignHCenter | Qt::AlignVCenter);
    return page;
}

Result<void> write_png(const PageImage& image, uint32_t dpi, const std::filesystem::path& path) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return Error::from_errno("cannot write " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back to this setjmp, which then returns non-zero, so a
    // failure in the libpng calls below ends in this one cleanup.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return Error::with(EIO, "libpng could not write " + path.string());
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // PNG stores pixels per metre: 300 dpi is 11811.02, rounded to 11811.
    const auto per_metre = png_uint_32(std::lround(dpi / 0.0254));
    png_set_pHYs(png, info, per_metre, per_metre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (uint32_t y = 0; y < image.height; ++y)
        png_write_row(png, image.rgb.data() + size_t(y) * image.width * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only now, so a full disk can first show in this result.
    if (std::fclose(file) != 0)
        return Error::from_errno("cannot write " + path.string());
    return {};
}

} // namespace qvr::demo
