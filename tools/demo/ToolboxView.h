#pragma once
// What the demo shows of the toolbox while its job prints: the language
// monitor starts the toolbox (qvrdesk) at the job's first page header, and
// the demo finds its window, opens it as a person would (a second start of
// the toolbox restores the minimised window), and saves pictures of it in
// <machine>/demo/: toolbox-before.png as it came up, toolbox-during.png
// with the page's live preview, toolbox-after.png once the job has ended.
// At the end it closes the toolbox as a person does.
//
// The pictures are taken by the toolbox's own process (its screen), which
// the demo asks with kSavePictureMessage; without a screen there (no display
// and no QT_QPA_PLATFORM) none is taken, and the demo says so and goes on.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qvr::demo {

class ToolboxView {
public:
    // Called while the job prints: finds the toolbox, and takes the
    // pictures of its window.
    void watch();
    // The job has ended: the last picture, then the toolbox is closed.
    // False when the toolbox never came, a picture could not be taken or
    // it did not end when closed.
    bool finish();

private:
    bool find_window();
    bool save(const std::filesystem::path& file);
    bool save_after();

    uint32_t m_window = 0;
    uint32_t m_process = 0;
    bool m_opened = false;
    unsigned m_shots = 0;
    // The pictures taken while the toolbox shows the page printing; the
    // middle one is kept.
    std::vector<std::filesystem::path> m_during;
    bool m_screenless = false;
};

} // namespace qvr::demo
