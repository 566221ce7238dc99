#pragma once
// A maintenance page template being written: a job of the printer's raster
// language, with the toolbox's own escapes where the toolbox fills a part in
// (the driver's version line, palette pictures, the colour-balance grid).
// Positions and sizes are the printer's 300-dpi pixels.

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

namespace qvr::templates {

class TemplateStream {
public:
    // The job's opening and its page's header, on letter paper.
    TemplateStream();

    // Black-and-white rows: a pixel darker than mid-grey is printed black.
    void mono(const QImage& image, int x, int y);
    // A picture of at most 256 colours, as a palette picture the toolbox
    // expands to 24-bit rows; run-length coded when `run_length`.
    void palette_picture(const QImage& image, int x, int y, bool run_length);
    // The line the toolbox replaces with the driver's version.
    void driver_version(int x, int y);
    // The 6 x 6 grid of colour-shifted copies of `photo`, one label bitmap a
    // grid row (6 x the photo's width, at least 45 rows; white bits on black).
    void colour_balance(const QImage& photo, const std::vector<QImage>& labels, int x, int y);

    // The page's end and the job's close; the stream is spent.
    std::string finish();

private:
    void position(int x, int y);
    void bytes(const std::string& s) { m_out += s; }
    std::string m_out;
};

} // namespace qvr::templates
