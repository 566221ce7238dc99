#pragma once
// Renders a PDF or PostScript file to page images with Ghostscript ("gs" on
// the PATH), at a given resolution.
//
// Ghostscript runs as a child process from an argument vector (no shell),
// with -dSAFER, its input passed by absolute path as the one file it runs,
// in a private temporary folder (0700) of its own that is also its TMPDIR and
// holds nothing else, without GS_* variables in its environment. Its pages
// come one after another through a pipe and are taken as they come, so
// nothing of them lands on disk; a page's size is checked from its header
// before its pixels are read (a page too large is refused and Ghostscript
// ended). It is bounded by resource limits: CPU time (RenderLimits, more for
// each page it has given), the size of any file it writes, its memory.
// Its messages and PostScript's own output go to a file in its folder, from
// which an error of Ghostscript's is told.

#include "host/jobwriter/PageImage.h"

namespace qvr::jobwriter {

struct RenderLimits {
    uint32_t cpu_seconds_per_page = 60; // before the first page, and more for each page
    uint32_t max_pages = 1000;
};

// Calls `page` with each rendered page, in order (see read_pages); the pages
// before a failure have been handed on.
Result<void> render_document(const std::filesystem::path& path, uint32_t dpi, const PageCallback& page,
                             const RenderLimits& limits = {});

} // namespace qvr::jobwriter
