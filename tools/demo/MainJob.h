#pragma once
// qvrdemo's main job: it makes the test page, shows the printer's status read
// through PML, prints the page with qvrprint (when it is installed beside
// qvrdemo), shows the status again and the page the printer drew, compared
// with the test page.

namespace qvr::demo {

// 0 the job went through (also when qvrprint is not installed: that is
// said, and the page is not printed); 1 the printer's status could not be
// read; 2 the test page could not be made, the print failed, or the page
// the printer drew differs from the test page.
int run_main_job();

} // namespace qvr::demo
