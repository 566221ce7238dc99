#pragma once
// The cable test program: one instance per port (the named mutex
// "CableTestMutex<port index>"), started with the port index digit and the
// mode digit ("01" from the toolbox: LPT1, the wizard from its first
// branch). Mode 0 runs the forward test silently first and ends at once when
// it passes; otherwise the wizard runs, on the second branch.

#include "cable_test/CableLink.h"
#include "platform/framework/App.h"

#include <cstdint>

namespace qvr::cable {

struct CommandLine {
    uint8_t port = 0;
    uint8_t mode = 1;
};
// The first character gives the port index, the second the mode (0 when
// there is none); an empty command line gives port index 0 and mode 1.
CommandLine parse_command_line(const char* text);

class CCableTestApp : public CWinApp {
public:
    explicit CCableTestApp(const CableLink& link) : CWinApp("VH Lumora Photo Printer Cable Test"), m_link(link) {}
    BOOL InitInstance() override;

    // How the last run ended: the wizard's result, or what kept it from showing.
    enum class Outcome { NotRun, AlreadyRunning, SilentPass, Wizard };
    Outcome outcome() const { return m_outcome; }
    int wizard_result() const { return m_wizard_result; }

private:
    const CableLink& m_link;
    Outcome m_outcome = Outcome::NotRun;
    int m_wizard_result = 0;
};

} // namespace qvr::cable
