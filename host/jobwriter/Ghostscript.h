#pragma once
// Renders a PDF or PostScript file to page images with Ghostscript ("gs" on
// the PATH), at a given resolution.
//
// Ghostscript runs as a child process from an argument vector (no shell),
// with -dSAFER, its input passed by absolute path as the one file it runs,
// its output into a private temporary folder (0700) that goes with the call,
// its standard streams on /dev/null (so nothing of it reaches a stream the
// caller writes a job to), and without GS_OPTIONS in its environment.

#include "host/jobwriter/PageImage.h"

namespace qvr::jobwriter {

// Calls `page` with each rendered page, in order (see read_pages).
Result<void> render_document(const std::filesystem::path& path, uint32_t dpi, const PageCallback& page);

} // namespace qvr::jobwriter
