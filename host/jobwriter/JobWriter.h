#pragma once
// JobWriter: renders page images into the printer's job stream, as the
// printer driver does for the spooler.
//
// A job is a PJL job in the raster language:
//
//   ESC %-12345X  @PJL ENTER LANGUAGE=RAVL  ESC E
//   per page:  [@PJL LANDSCAPE=1] [@PJL COPIES=n]
//              ESC & l <paper> A  ESC & l -2 H  ESC * g 8 W <configuration>
//              ESC * b <n> W <row> ...  ESC & l 0 H
//   ESC E  ESC %-12345X
//
// Rows are 24-bit pixels in the order red, green, blue: at 300 dpi one
// printer pixel each (raster format 0), at 150 dpi 2 x 2 printer pixels each
// (raster format 2). A row ends at its last pixel that is not white; the
// paper is white beyond it. The PJL lines come before every page because the
// language monitor replays one page per COPIES line, and generates one
// landscape page per LANDSCAPE line.

#include "host/jobwriter/PageImage.h"

#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace qvr::jobwriter {

enum class Orientation { Portrait, Landscape };

struct JobOptions {
    uint32_t copies = 1; // of each page, 1 to kMaxCopies
    Orientation orientation = Orientation::Portrait;
    uint32_t resolution = 300; // dots per inch: 300 or 150
};

inline constexpr uint32_t kMaxCopies = 999;
inline constexpr uint32_t kPrinterDpi = 300;

// Whether the options can be written; the reason when not.
Result<void> check_options(const JobOptions& options);

// A sheet of the printer: its code in ESC & l n A and its size in 300-dpi pixels.
struct Paper {
    int32_t code;
    uint32_t width, length;
    const char* name;
};

// A page as the job carries it: the sheet it goes on and the image as laid
// on it from the top left corner (turned a quarter turn anticlockwise for
// landscape), in pixels of the job's resolution.
struct LaidOutPage {
    Paper paper;
    PageImage image;
    std::string change; // what became of the page to fit the sheet; empty when nothing did
};
// An image that fits a sheet (letter, else A4) lies on the first that holds
// it, at the job's resolution, from the sheet's top left corner; white beyond
// the sheet is left off. A larger one is scaled down to fit the sheet that
// keeps it largest, and centred on it, and `change` says so.
LaidOutPage lay_out(const PageImage& image, const JobOptions& options);

class JobWriter {
public:
    // Takes the stream piece by piece; false stops the job.
    using Output = std::function<bool(std::span<const uint8_t>)>;

    // The options must have passed check_options.
    JobWriter(JobOptions options, Output output);
    JobWriter(const JobWriter&) = delete;
    JobWriter& operator=(const JobWriter&) = delete;

    // Each returns false once the output has refused a piece. `change`, when
    // given, is told what became of the page to fit its sheet (or "").
    [[nodiscard]] bool begin_job();
    [[nodiscard]] bool page(const PageImage& image, std::string* change = nullptr);
    [[nodiscard]] bool end_job();

    uint32_t pages() const { return m_pages; }

private:
    void put(std::string_view text);
    void put_escape(std::string_view rest);
    void row(const PageImage& image, uint32_t y);
    bool flush();
    bool flush_when_full();

    JobOptions m_options;
    Output m_output;
    std::vector<uint8_t> m_pending;
    uint32_t m_pages = 0;
    bool m_failed = false;
};

// What stopped write_files: a file that cannot be read, or the output.
struct JobFailure {
    enum class Kind { Input, Output } kind;
    std::filesystem::path file; // the input file (Kind::Input)
    std::string why;
};

// Pages one after another that were changed alike to fit their sheet: their
// file, their numbers in the file (from 1) and what became of them.
struct PageRange {
    uint32_t first = 0, last = 0;
    std::string text() const; // "page 3", "pages 3 to 17"
};
using PageNotice =
    std::function<void(const std::filesystem::path& file, const PageRange& pages, const std::string& change)>;

// Writes one job of every page of the files, in order, to `output`; the pages
// written (each once, whatever the copies), or why it stopped. `notice` hears
// of each page changed to fit.
std::variant<uint32_t, JobFailure> write_files(const std::vector<std::filesystem::path>& files,
                                               const JobOptions& options, const JobWriter::Output& output,
                                               const PageNotice& notice = {});

// The command line the job writer's programs share:
//   [--copies N] [--landscape] [--resolution DPI] [-o OUT] FILE...
// `-o` is read only when `with_output`, and then required.
struct CommandLine {
    JobOptions options;
    std::string output;
    std::vector<std::filesystem::path> files;
};
Result<CommandLine> parse_command_line(int argc, char** argv, bool with_output);

} // namespace qvr::jobwriter
