// qvrdesk, the toolbox program: its application object with the printer
// connection and the controller window, on the screen when there is a
// display (headless else).

#include "platform/framework/ScreenMain.h"
#include "toolbox/PrinterStatusPrinter.h"
#include "toolbox/ToolboxApp.h"
#include "toolbox/ToolboxWnd.h"

namespace {

// The application's controller: the toolbox's controller window.
class CToolboxWndController : public CAppController {
public:
    CControllerSeam* Seam() override { return &m_window; }
    void SetInterfaces(CAppInterface* application, CMonitorInterface* monitor) override {
        m_window.SetInterfaces(application, monitor);
    }
    BOOL CreateSheet(CWnd* parent, int showCommand) override { return m_window.CreateSheet(parent, showCommand); }
    CWnd* Sheet() override { return m_window.sheet().GetSafeHwnd() ? &m_window.sheet() : nullptr; }
    void SelectPage(int page) override { (void)m_window.SelectPage(page); }
    void SoundsOn() override { m_window.SoundsOn(); }
    void SoundsOff() override { m_window.SoundsOff(); }
    void LaunchHelp(const char* topic) override { m_window.LaunchHelp(topic); }

private:
    CToolboxWnd m_window;
};

CToolboxApp theApp{ToolboxParts{
    [] { return std::unique_ptr<CMonitorPrinter>(new CPrinterStatusPrinter); },
    [] { return std::unique_ptr<CAppController>(new CToolboxWndController); },
}};

} // namespace

int main(int argc, char** argv) { return qvr::framework::run_on_screen(argc, argv); }
