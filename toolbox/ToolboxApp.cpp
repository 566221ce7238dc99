// The toolbox's application object: start-up, single instance, command
// line, the printer lookup and the application's services.
//
// Bounded here: the [Devices] section is read into 2000 bytes; a port read
// from the command line, [Devices], the profile or the options' list is
// LPT1 to LPT3 or refused; the options' port list is filled within its 2000
// bytes; a thread id read from the profile is checked as a number.

#include "toolbox/ToolboxApp.h"

#include "platform/files/Files.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/settings/Profile.h"
#include "platform/settings/Registry.h"
#include "platform/shell/Shell.h"
#include "platform/user/Message.h"
#include "platform/user/MessageBox.h"
#include "platform/user/Window.h"
#include "toolbox/StatusMonitor.h"
#include "toolbox/ToolboxInterface.h"
#include "toolbox/ToolboxResource.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

namespace kernel = qvr::kernel;

// The first instance owns this mutex while it runs. A later start finds it taken and forwards its
// wishes instead of coming up.
constexpr const char* kRunningMutex = "Is_Yorvane_Running";
// Guards the start-up and the thread id in the profile: the id is written and read only by a
// holder of this mutex.
constexpr const char* kPostThreadMutex = "Post_Thread_Id";
constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunValueName = "VH Photo Printer Toolbox";
constexpr const char* kRunValue = "QVRDESK.EXE /st 2";
constexpr const char* kDriverName = "QVRRAVL";
// GetOptions joins a printer's name and port with this text, and ApplyOptions splits the chosen
// item at it, so the list format depends on both using the same one.
constexpr const char* kOnLpt = " on LPT";
constexpr int kPageHowDoI = 0;
constexpr int kPageMaintenance = 1;
constexpr int kFirstPort = 1;
constexpr int kLastPort = 3;

constexpr const char* kWhiteSpace = " \t\n\v\f\r";

bool valid_port(int port) { return port >= kFirstPort && port <= kLastPort; }

// The port of the digit after an "LPT"; NoPort for anything but 1 to 3.
int port_of_digit(char digit) {
    return digit >= '0' + kFirstPort && digit <= '0' + kLastPort ? digit - '0' : CToolboxApp::NoPort;
}

std::string trim_left(std::string text) {
    text.erase(0, text.find_first_not_of(kWhiteSpace) == std::string::npos ? text.size()
                                                                             : text.find_first_not_of(kWhiteSpace));
    return text;
}

std::string trim_right(std::string text) {
    const size_t last = text.find_last_not_of(kWhiteSpace);
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
}

// The text after the first `option` in the line, its leading white space
// dropped; false when the option is absent.
bool option_text(const char* line, const char* option, std::string* text) {
    // A null line counts as one without options. The search is for plain text and is
    // case-sensitive, and the first occurrence wins.
    const char* at = line ? std::strstr(line, option) : nullptr;
    if (!at)
        return false;
    *text = trim_left(at + std::strlen(option));
    return true;
}

// An option's value: cut before the next "/" and trimmed.
bool option_value(const char* line, const char* option, std::string* value) {
    // For "/st 2 /mt 4" and the option "/st", the text "2 /mt 4" is cut to "2 " and trimmed to
    // "2". A value can therefore not hold a "/" of its own.
    std::string text;
    if (!option_text(line, option, &text))
        return false;
    *value = trim_right(text.substr(0, text.find('/')));
    return true;
}

// A decimal integer from the start: an optional sign and its digits, 0 when
// there are none. Values beyond an int are clamped to it.
int leading_integer(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Whether win.ini's section holds the key (also with an empty value): the
// default, a text no written value can be, answers when it is absent.
bool section_has_key(const std::string& section, const char* key) {
    // Eight bytes are enough, because only the first two characters are compared and a longer
    // value may be cut short.
    char value[8];
    GetProfileStringA(section.c_str(), key, "\x01", value, sizeof value);
    return !(value[0] == '\x01' && value[1] == '\0');
}

void debug_line(const std::string& text) { OutputDebugStringA(("qvrdesk: " + text + "\n").c_str()); }

} // namespace

CToolboxApp::CToolboxApp(ToolboxParts parts) : m_parts(std::move(parts)) {}

// Covers an application object that goes away without ExitInstance. After ExitInstance both
// handles are already null, so nothing is released twice.
CToolboxApp::~CToolboxApp() {
    close_startup_lock();
    if (m_runningMutex != kernel::kNullHandle) {
        (void)kernel::release_mutex(m_runningMutex);
        (void)kernel::close_handle(m_runningMutex);
    }
}

// ---------------------------------------------------------------------------
// Start-up and exit

BOOL CToolboxApp::InitInstance() {
    SetRegistryKey("Varnholt", "QVRDESK");
    // The starting directory is kept for ExitInstance to set back. An empty text marks that it
    // could not be read, and then nothing is restored. From here on relative file names resolve in
    // the system directory.
    if (!GetCurrentDirectoryA(sizeof m_savedDirectory, m_savedDirectory))
        m_savedDirectory[0] = '\0';
    if (char system[MAX_PATH]; GetSystemDirectoryA(system, sizeof system))
        SetCurrentDirectoryA(system);

    // This comes before the printer, monitor and controller are made, so a second start ends
    // without having opened any of them.
    if (!ClaimSingleInstance()) {
        int startMode = StartModeUser;
        int request = RequestNone;
        int showCommand = SW_SHOWNORMAL;
        // The results stay in locals, since they are meant for the first instance. The three posts
        // that follow are handled in their order: show the sheet, start monitoring, then run the
        // request. Parsing also stores the printer it resolves as the last one used.
        ParseCommandLine(m_lpCmdLine, &startMode, &request, &showCommand);
        (void)ForwardToFirstInstance(3, showCommand);
        (void)ForwardToFirstInstance(1, startMode);
        (void)ForwardToFirstInstance(2, request);
        return FALSE;
    }
    // A first instance that cannot come up whole ends, so that it never
    // keeps the instance mutex without a window to take the later starts.
    auto fail = [this] {
        m_startFailed = true;
        release_startup_lock();
        return FALSE;
    };
    // The id is written while the start-up mutex is still held, so a second start waiting for that
    // mutex reads this instance's id and not one left from an earlier run.
    if (!PublishThreadId())
        return fail();

    int showCommand = SW_SHOWNORMAL;
    ParseCommandLine(m_lpCmdLine, &m_startMode, &m_request, &showCommand);
    // The status monitor (on its printer connection), then the controller.
    m_printer = m_parts.printer ? m_parts.printer() : nullptr;
    if (!m_printer)
        return fail();
    // The monitor keeps a reference to the printer connection, not ownership of it, so m_printer
    // has to outlive m_monitor.
    m_monitor = std::make_unique<CStatusMonitor>(*m_printer);
    m_controller = m_parts.controller ? m_parts.controller() : nullptr;
    if (!m_controller)
        return fail();
    // The controller gets the application and the monitor, and the monitor gets the controller's
    // seam. Both links are in place before CreateSheet runs.
    m_controller->SetInterfaces(this, m_monitor.get());
    m_monitor->Attach(m_controller->Seam(), this);
    if (!m_controller->CreateSheet(nullptr, showCommand) || !m_controller->Sheet())
        return fail();
    m_controller->SelectPage(kPageHowDoI);
    m_pMainWnd = m_controller->Sheet();

    if (m_startMode == StartModeMonitor || m_startMode == StartModeMonitorShown)
        (void)StartMonitoring(0, 0, "");
    if (GetProfileInt(kProfileSection, "EnableSounds", 1) == 1)
        m_controller->SoundsOn();
    else
        m_controller->SoundsOff();
    (void)RunMaintenanceRequest(m_request);
    // Starts that have been waiting go on from here. By now the sheet exists and the command
    // line's own request has been run, so what they forward comes after it.
    release_startup_lock();
    return TRUE;
}

int CToolboxApp::ExitInstance() {
    if (m_savedDirectory[0])
        SetCurrentDirectoryA(m_savedDirectory);
    close_startup_lock();
    if (m_runningMutex != kernel::kNullHandle) {
        (void)kernel::release_mutex(m_runningMutex);
        (void)kernel::close_handle(m_runningMutex);
        m_runningMutex = kernel::kNullHandle;
    }
    // The monitor goes before the printer connection it refers to. Resetting m_printer first would
    // leave that reference dangling while the monitor is being destroyed.
    m_monitor.reset();
    m_controller.reset();
    m_printer.reset();
    m_pMainWnd = nullptr;
    return m_startFailed ? 1 : 0;
}

// The first instance keeps its handle of "Post_Thread_Id" open once it has
// released it, so that the mutex lives as long as the instance does and the
// later starts find it.
void CToolboxApp::release_startup_lock() {
    // The flag lets every exit path call this freely: a second call does nothing, while releasing
    // a mutex the thread does not own would fail.
    if (!m_holdsPostThreadMutex)
        return;
    (void)kernel::release_mutex(m_postThreadMutex);
    m_holdsPostThreadMutex = false;
}

void CToolboxApp::close_startup_lock() {
    release_startup_lock();
    if (m_postThreadMutex != kernel::kNullHandle)
        (void)kernel::close_handle(m_postThreadMutex);
    m_postThreadMutex = kernel::kNullHandle;
}

// Every start takes "Post_Thread_Id" before it looks at "Is_Yorvane_Running",
// and the first instance keeps it until it is up. A second instance that
// starts while the first one is coming up therefore waits for it, and finds
// its thread id written, instead of finding no mutex and losing its requests.
bool CToolboxApp::ClaimSingleInstance() {
    // Created without ownership and then waited for, because Windows ignores a request for initial
    // ownership when the mutex already exists. The wait takes it in both cases.
    auto post = kernel::create_mutex(kPostThreadMutex, kernel::InitialOwner::No);
    if (!post)
        return false;
    auto taken = kernel::wait_for_single(post->handle, kStartupWaitMs);
    if (!taken || taken->status == kernel::WaitStatus::TimedOut) {
        (void)kernel::close_handle(post->handle);
        return false;
    }
    m_postThreadMutex = post->handle;
    m_holdsPostThreadMutex = true;
    auto running = kernel::create_mutex(kRunningMutex, kernel::InitialOwner::No);
    if (running) {
        // A wait of 0 only asks whether the mutex is free. One abandoned by an instance that ended
        // without releasing it is granted as well, so a crashed instance does not block the next
        // start.
        auto claimed = kernel::wait_for_single(running->handle, 0);
        if (claimed && claimed->status != kernel::WaitStatus::TimedOut) {
            m_runningMutex = running->handle;
            return true;
        }
        (void)kernel::close_handle(running->handle);
    }
    // The losing start gives the mutex up before it returns. ForwardToFirstInstance opens it again
    // by name for each message it posts.
    close_startup_lock();
    return false;
}

bool CToolboxApp::PublishThreadId() {
    // Without the mutex another start could be reading or writing the same profile entry, so
    // nothing is written then.
    if (!m_holdsPostThreadMutex)
        return false;
    const std::string id = std::to_string(static_cast<unsigned long>(m_nThreadID ? m_nThreadID
                                                                                 : kernel::current_thread_id()));
    return WriteProfileString(kProfileSection, "FirstInstance", id.c_str()) != FALSE;
}

bool CToolboxApp::ForwardToFirstInstance(WPARAM wParam, LPARAM lParam) {
    // Opened and not created: when no instance keeps the mutex there is nobody to forward to, and
    // the call answers false.
    auto post = kernel::open_mutex(kPostThreadMutex);
    if (!post)
        return false;
    auto taken = kernel::wait_for_single(*post, kStartupWaitMs);
    if (!taken || taken->status == kernel::WaitStatus::TimedOut) {
        (void)kernel::close_handle(*post);
        return false;
    }
    bool posted = false;
    const std::string id = GetProfileString(kProfileSection, "FirstInstance", "Empty");
    char* end = nullptr;
    const unsigned long thread = std::strtoul(id.c_str(), &end, 10);
    // The whole text must be a nonzero number that fits a thread id. This turns away the default
    // "Empty", an empty entry and a number with other text behind it, such as "12x".
    if (id != "Empty" && !id.empty() && end && *end == '\0' && thread != 0 && thread <= 0xFFFFFFFFul)
        posted = PostThreadMessage(static_cast<DWORD>(thread), InstanceForwardMessage, wParam, lParam) != FALSE;
    (void)kernel::release_mutex(*post);
    (void)kernel::close_handle(*post);
    return posted;
}

BOOL CToolboxApp::PreTranslateMessage(MSG* msg) {
    // Forwarded requests are posted to the thread and not to a window, so they arrive with a null
    // hwnd. They are handled here because dispatching would drop a message without a window.
    if (msg->hwnd || msg->message != InstanceForwardMessage)
        return CWinApp::PreTranslateMessage(msg);
    switch (msg->wParam) {
    case 1:
        // Mode 1 resolves the printer from an empty line, as m_lpCmdLine belongs to this instance
        // and not to the start that sent the message. The sender has already stored its printer as
        // the last one, which the lookup falls back on.
        if (msg->lParam == StartModeMonitor || msg->lParam == StartModeMonitorShown)
            (void)StartMonitoring(1, 0, "");
        break;
    case 2:
        if (msg->lParam != RequestNone) {
            (void)RunMaintenanceRequest(static_cast<int>(msg->lParam));
            if (m_controller)
                m_controller->SelectPage(kPageMaintenance);
        }
        break;
    case 3:
        if (m_controller) {
            CWnd* sheet = m_controller->Sheet();
            const HWND hwnd = sheet ? sheet->GetSafeHwnd() : 0;
            // A sheet of normal size is shown as it stands and the sender's show command is
            // ignored. The command is applied only when the sheet is minimized or maximized, or
            // has no window.
            if (hwnd && !::IsIconic(hwnd) && !::IsZoomed(hwnd))
                m_controller->Seam()->ShowSheet(SW_SHOW);
            else
                m_controller->Seam()->ShowSheet(static_cast<int>(msg->lParam));
        }
        break;
    default:
        break;
    }
    return TRUE;
}

void CToolboxApp::OnHelp() {
    if (m_controller)
        m_controller->LaunchHelp("h20");
}

// ---------------------------------------------------------------------------
// The command line

int CToolboxApp::ParsePortOption(const char* text) {
    std::string port;
    // NoPort is returned quietly when the option is absent or its text does not begin with "LPT";
    // only an "LPT" without a digit from 1 to 3 is reported. For "/p LPT2 /st 2" the fourth
    // character gives 2.
    if (!option_text(text, "/p", &port) || port.rfind("LPT", 0) != 0)
        return NoPort;
    const int value = port.size() > 3 ? port_of_digit(port[3]) : NoPort;
    if (value == NoPort)
        debug_line("\"/p " + port.substr(0, 4) + "\" names no port LPT1 to LPT3; the printer is looked up without it");
    return value;
}

std::string CToolboxApp::ParseNameOption(const char* text) {
    std::string name;
    if (!option_value(text, "/fn", &name))
        return "";
    // The value is expected in quotes, and its first and last characters are dropped unchecked.
    // From /fn "Photo 1" /st 2 the nine characters "Photo 1" with their quotes remain after the
    // cut, and the middle seven are the name.
    if (name.size() >= 2)
        name = name.substr(1, name.size() - 2);
    return name;
}

bool CToolboxApp::ParseStartOption(const char* text, int* value) {
    std::string option;
    if (!option_value(text, "/st", &option))
        return false;
    *value = leading_integer(option);
    return true;
}

bool CToolboxApp::ParseTaskOption(const char* text, int* value) {
    std::string option;
    if (!option_value(text, "/mt", &option))
        return false;
    *value = leading_integer(option);
    return true;
}

void CToolboxApp::ParseCommandLine(const char* text, int* startMode, int* request, int* showCommand) {
    *showCommand = SW_SHOWNORMAL;
    int port = NoPort;
    std::string name;
    (void)ResolvePrinter(text, &port, &name);
    // An absent option gives the default, but an option without digits gives 0, since
    // ParseStartOption answers true for it. The same holds for the task option below.
    if (!ParseStartOption(text, startMode))
        *startMode = StartModeUser;
    if (*startMode == StartModeMonitor)
        *showCommand = SW_SHOWMINIMIZED;
    if (!ParseTaskOption(text, request))
        *request = RequestNone;
}

// ---------------------------------------------------------------------------
// The printer in [Devices]

bool CToolboxApp::ResolvePrinter(const char* text, int* port, std::string* name) {
    int found = ParsePortOption(text);
    std::string foundName = ParseNameOption(text);
    // On failure neither output is touched and the stored last printer stays. On success the
    // printer found replaces it, so a mere lookup already writes the profile.
    if (!FindPrinter(&found, &foundName))
        return false;
    (void)SetLastPort(found, foundName);
    *port = found;
    *name = foundName;
    return true;
}

bool CToolboxApp::ReadDevices(char* buffer) {
    buffer[0] = buffer[1] = '\0';
    (void)GetProfileSectionA("Devices", buffer, kDevicesSize);
    // The section is a run of null-terminated entries closed by an empty one. Forcing the last two
    // bytes to zero gives the walk over it an end even when the section filled the buffer.
    buffer[kDevicesSize - 2] = buffer[kDevicesSize - 1] = '\0';
    return buffer[0] != '\0';
}

// The port is read from the entry's value (the printer's port), never from
// its name: a name holding "LPT" would give another port, or none.
bool CToolboxApp::ParseDevicesEntry(const char* entry, int* port, std::string* name) {
    const std::string text = entry ? entry : "";
    const size_t equals = text.find('=');
    if (text.find(kDriverName) == std::string::npos || equals == std::string::npos)
        return false;
    // "Photo=QVRRAVL,LPT2:" gives port 2 and the name "Photo". "Photo=QVRRAVL,FILE:" has no "LPT"
    // in its value and is passed over.
    const size_t lpt = text.find("LPT", equals + 1);
    if (lpt == std::string::npos)
        return false;
    const int value = lpt + 3 < text.size() ? port_of_digit(text[lpt + 3]) : NoPort;
    if (value == NoPort) {
        debug_line("[Devices] \"" + text + "\" is on no port LPT1 to LPT3; passed over");
        return false;
    }
    *port = value;
    *name = text.substr(0, equals);
    return true;
}

namespace {

// Calls `visit` for each entry of [Devices] the toolbox accepts, in order,
// until it answers false.
template <typename Visit>
void for_each_printer(Visit visit) {
    // Each walk reads win.ini afresh, so a printer added or removed while the toolbox runs is seen
    // at the next lookup.
    std::vector<char> devices(CToolboxApp::kDevicesSize);
    if (!CToolboxApp::ReadDevices(devices.data()))
        return;
    for (const char* entry = devices.data(); *entry && entry < devices.data() + devices.size();
         entry += std::strlen(entry) + 1) {
        int port = CToolboxApp::NoPort;
        std::string name;
        if (CToolboxApp::ParseDevicesEntry(entry, &port, &name) && !visit(port, name))
            return;
    }
}

} // namespace

// True only when both port and name match. Otherwise *foundPort tells whether the port alone did:
// with "A" and "B" both on LPT1, asking for "C" on port 1 returns false, but with port 1 and "A".
// Asking with NoPort finds nothing, whatever the name, because the accepted entries all have a
// port.
bool CToolboxApp::MatchPrinter(int port, const std::string& name, int* foundPort, std::string* foundName) {
    *foundPort = NoPort;
    bool exact = false;
    for_each_printer([&](int entryPort, const std::string& entryName) {
        if (entryPort != port)
            return true;
        if (*foundPort == NoPort) {
            *foundPort = entryPort;
            *foundName = entryName;
        }
        if (entryName == name) {
            *foundName = entryName;
            exact = true;
            return false;
        }
        return true;
    });
    return exact;
}

bool CToolboxApp::FirstPrinter(int* port, std::string* name) {
    bool found = false;
    for_each_printer([&](int entryPort, const std::string& entryName) {
        *port = entryPort;
        *name = entryName;
        found = true;
        return false;
    });
    return found;
}

bool CToolboxApp::GetLastPort(int* port, std::string* name) {
    *port = static_cast<int>(GetProfileInt(kProfileSection, "LastLPTx", 0));
    *name = GetProfileString(kProfileSection, "LastFN", "");
    // The outputs are filled even when the answer is false, and GetOptions and settings_section
    // use them without looking at it.
    return valid_port(*port) && !name->empty();
}

bool CToolboxApp::SetLastPort(int port, const std::string& name) {
    // Both entries are written before the results are combined, so a failed port write does not
    // keep the name from being stored.
    const bool portWritten = WriteProfileInt(kProfileSection, "LastLPTx", port) != FALSE;
    const bool nameWritten = WriteProfileString(kProfileSection, "LastFN", name.c_str()) != FALSE;
    return portWritten && nameWritten;
}

// Tries the printer asked for, then the last one used, then the first one in [Devices]. In the
// first two steps an entry on the right port is enough, even under another name. The arguments
// change only when something was found.
bool CToolboxApp::FindPrinter(int* port, std::string* name) {
    int foundPort = NoPort;
    std::string foundName;
    bool found = MatchPrinter(*port, *name, &foundPort, &foundName) || foundPort != NoPort;
    if (!found) {
        int lastPort = NoPort;
        std::string lastName;
        if (GetLastPort(&lastPort, &lastName))
            found = MatchPrinter(lastPort, lastName, &foundPort, &foundName) || foundPort != NoPort;
    }
    if (!found)
        found = FirstPrinter(&foundPort, &foundName);
    if (!found)
        return false;
    *port = foundPort;
    *name = foundName;
    return true;
}

// ---------------------------------------------------------------------------
// Monitoring and the maintenance requests

void CToolboxApp::show_refusal() {
    ::MessageBox(0, AfxLoadString(IDS_NOT_ON_LPT).c_str(), AfxLoadString(IDS_TOOLBOX_CAPTION).c_str(),
                 MB_TASKMODAL | MB_OK);
}

// Modes 0 to 2 start monitoring the printer the lookup finds: 0 reads the command line and asks
// the monitor for a delay, 1 serves a forwarded start, and 2 leaves the current page selected.
// Mode 3 changes to the given printer. False means a bad mode or no printer found.
bool CToolboxApp::StartMonitoring(int mode, int port, const char* name) {
    if (mode < 0 || mode > 3)
        return false;
    if (mode == 3) {
        if (!valid_port(port))
            return true;
        const std::string printer = name ? name : "";
        (void)SetLastPort(port, printer);
        // Before monitoring has begun, a change of printer is only stored; the next start then
        // finds it as the last one used.
        if (m_monitoringStarted && m_monitor) {
            m_monitoredPort = port;
            m_monitoredName = printer;
            if (m_controller)
                m_controller->SelectPage(kStatusPage);
            // Ports are 1 to 3 in this class, but the monitor takes an index from 0, so LPT1 is
            // passed as 0.
            if (m_monitor->Start(port - 1, printer.c_str(), m_controller ? m_controller->Seam() : nullptr, this, 0))
                WriteProfileInt(kProfileSection, "FirstRun", 0);
        }
        return true;
    }
    // Once monitoring, the printer stays the one being monitored: a later
    // start does not look the printer up again (and so rewrites nothing).
    if (m_monitoringStarted)
        return true;
    int found = NoPort;
    std::string printer;
    if (!ResolvePrinter(mode == 0 ? m_lpCmdLine : "", &found, &printer)) {
        // Modes 0 to 2 all show this message when no printer is found, so callers need not show
        // one of their own.
        show_refusal();
        return false;
    }
    // Monitoring counts as started whatever Start returns. Its result decides only whether
    // FirstRun is cleared.
    m_monitoringStarted = 1;
    m_monitoredPort = found;
    m_monitoredName = printer;
    if (mode != 2 && m_controller)
        m_controller->SelectPage(kStatusPage);
    if (m_monitor &&
        m_monitor->Start(found - 1, printer.c_str(), m_controller ? m_controller->Seam() : nullptr, this, mode == 0))
        WriteProfileInt(kProfileSection, "FirstRun", 0);
    return true;
}

BOOL CToolboxApp::RunMaintenanceRequest(int request) {
    if (request < RequestPerformancePage || request > RequestDryTimeQuit)
        return FALSE;
    CAppInterface& services = *this;
    // The order must follow that of the request codes, because the code is turned straight into an
    // index. The codes that quit afterwards repeat the same six in the same order.
    int (CAppInterface::*const actions[])() = {
        &CAppInterface::PrintPerformancePage, &CAppInterface::CleanCartridges, &CAppInterface::AlignCartridges,
        &CAppInterface::RunCableTest,         &CAppInterface::ColorBalance,    &CAppInterface::AdjustDryTime,
    };
    const bool quits = request >= RequestPerformancePageQuit;
    // The remainder folds both groups onto the table: offsets 1 and 7 from RequestPerformancePage
    // both give index 1, CleanCartridges.
    const int index = (request - RequestPerformancePage) % 6;
    const int result = (services.*actions[index])();
    if (!quits)
        return TRUE;
    // The cable test does not start monitoring, so its request quits through policy 3, which does
    // not stop the monitor first.
    if (request == RequestCableTestQuit) {
        if (result > 0)
            (void)QuitPolicy(3);
        return TRUE;
    }
    // The other requests quit only after success, except the dry time, which quits whatever its
    // result. Conditions the monitor still holds keep the toolbox running, so their alerts are not
    // cut off.
    if ((result > 0 || request == RequestDryTimeQuit) && m_monitor && !m_monitor->HasConditions())
        (void)QuitPolicy(0);
    return TRUE;
}

// ---------------------------------------------------------------------------
// The quit policy

bool CToolboxApp::quit() {
    m_monitoringStarted = 0;
    PostQuitMessage(0);
    return true;
}

// The order matters: quit runs only when there is a monitor and its Stop answers nonzero, so a
// refused stop leaves the toolbox and its monitoring flag as they were.
bool CToolboxApp::stop_and_quit() { return m_monitor && m_monitor->Stop() && quit(); }

// Returns 1 when the action was carried out and 0 when it was held back. Type 2 is the one that
// ends monitoring but not the application; the others post the quit message when they succeed.
int CToolboxApp::QuitPolicy(int type) {
    CControllerSeam* seam = m_controller ? m_controller->Seam() : nullptr;
    const bool activateAlways = GetProfileInt(kProfileSection, "ActivateAlways", 0) != 0;
    switch (type) {
    case 0:
        if (!m_monitor)
            return 0;
        if (stop_and_quit())
            return 1;
        // The monitor would not stop, so the toolbox stays alive out of sight. Types 1 and 5 look
        // for just such a hidden sheet and try the stop again.
        if (seam)
            seam->ShowSheet(SW_HIDE);
        return 0;
    case 1:
        if (seam && !seam->IsSheetVisible())
            return stop_and_quit() ? 1 : 0;
        // A minimized sheet counts as unused only in an instance started in monitor mode, and not
        // when the user chose to keep the toolbox active.
        if (!activateAlways && seam && seam->IsSheetMinimized() && m_startMode == StartModeMonitor)
            return stop_and_quit() ? 1 : 0;
        return 0;
    case 2:
        if (!m_monitor || !m_monitor->Stop())
            return 0;
        // The monitor is attached again so that it can be used further, and with the flag cleared
        // the next StartMonitoring looks the printer up and starts afresh.
        m_monitor->Attach(seam, this);
        m_monitoringStarted = 0;
        return 1;
    case 3:
        PostQuitMessage(0);
        return 1;
    // Like type 3, this quits without stopping the monitor, but it gives way to the setting that
    // keeps the toolbox active.
    case 4:
        if (activateAlways)
            return 0;
        PostQuitMessage(0);
        return 1;
    case 5:
        return seam && !seam->IsSheetVisible() && stop_and_quit() ? 1 : 0;
    default:
        return 0;
    }
}

int CToolboxApp::QuitCheck() { return QuitPolicy(0); }

// ---------------------------------------------------------------------------
// The options record

int CToolboxApp::GetOptions(char** portList, int* selection, int* sounds, int* activateAlways, int* mediaWindow) {
    *selection = 0;
    // The initial selection is remembered so that ApplyOptions can tell whether the user chose
    // another printer.
    m_portListSelection = 0;
    *sounds = 1;
    *activateAlways = 0;
    *portList = new char[kPortListSize]();
    int lastPort = NoPort;
    std::string lastName;
    (void)GetLastPort(&lastPort, &lastName);
    std::vector<char> devices(kDevicesSize);
    if (!ReadDevices(devices.data()))
        return 0;

    // Items go in while each fits with the list's closing empty item.
    char* list = *portList;
    size_t used = 0;
    int index = 0;
    for_each_printer([&](int port, const std::string& name) {
        const std::string item = name + kOnLpt + std::to_string(port);
        // The two extra bytes are the item's own terminator and the empty item that closes the
        // list. "Photo on LPT1" has 13 characters, so it goes in only when at least 15 bytes are
        // free.
        if (used + item.size() + 1 + 1 > kPortListSize) {
            debug_line("the options' printer list is full; later printers of [Devices] are not listed");
            return false;
        }
        std::memcpy(list + used, item.c_str(), item.size() + 1);
        used += item.size() + 1;
        if (port == lastPort && name == lastName)
            *selection = m_portListSelection = index;
        ++index;
        return true;
    });
    if (index == 0) {
        const std::string none = AfxLoadString(IDS_NO_PRINTER_PORT);
        // Two bytes are kept back for the terminators, so a long text is cut short and the list
        // still ends properly.
        const size_t length = std::min(none.size(), kPortListSize - 2);
        std::memcpy(list, none.data(), length);
        list[length] = list[length + 1] = '\0';
    } else {
        list[used] = '\0';
    }
    *sounds = static_cast<int>(GetProfileInt(kProfileSection, "EnableSounds", 1));
    *activateAlways = static_cast<int>(GetProfileInt(kProfileSection, "ActivateAlways", 0));
    // The profile stores the disabling of the media window while the options show its enabling, so
    // the value is flipped: a stored 0, also the default, gives 1. ApplyOptions flips it back.
    bool onPort = false;
    *mediaWindow = GetProfileIntA(settings_section(&onPort).c_str(), "DisableMediaWindow", 0) ^ 1;
    return 1;
}

int CToolboxApp::EndOptions(int operation, char** portList, int* selection, int* sounds, int* activateAlways,
                            int* mediaWindow) {
    // The list allocated by GetOptions is given back here. Operation 0 applies the options, and
    // ApplyOptions frees the list; operation 1 discards them. Any other value frees nothing, and
    // the list stays with the caller.
    if (operation == 0) {
        const int result = ApplyOptions(*portList, *selection, *sounds, *activateAlways, *mediaWindow);
        *portList = nullptr;
        return result;
    }
    if (operation == 1) {
        delete[] *portList;
        *portList = nullptr;
        return 1;
    }
    return 0;
}

int CToolboxApp::ApplyOptions(char* portList, int selection, int sounds, int activateAlways, int mediaWindow) {
    int result = 1;
    WriteProfileInt(kProfileSection, "EnableSounds", sounds);
    if (m_controller) {
        if (sounds == 1)
            m_controller->SoundsOn();
        else
            m_controller->SoundsOff();
    }
    if (activateAlways)
        (void)AddRunValue();
    else
        (void)RemoveRunValue();

    // An unchanged selection is left alone, since applying it would start the monitor again for
    // the printer it already has.
    if (portList && selection != m_portListSelection) {
        // The item at the selection, or the last one past the end.
        const char* item = nullptr;
        int index = 0;
        for (const char* at = portList; *at && at < portList + kPortListSize; at += std::strlen(at) + 1, ++index) {
            item = at;
            if (index == selection)
                break;
        }
        if (item) {
            // "Photo on LPT2" splits at 5: the name is "Photo", and the character at 5 + 7 = 12
            // gives port 2. An item that cannot be split makes the result 0, but the other options
            // are still saved.
            const std::string text = item;
            const size_t on = text.find(kOnLpt);
            if (on == std::string::npos)
                result = 0;
            else {
                const size_t digit = on + std::strlen(kOnLpt);
                const int port = digit < text.size() ? port_of_digit(text[digit]) : NoPort;
                if (port == NoPort)
                    result = 0;
                else
                    (void)StartMonitoring(3, port, text.substr(0, on).c_str());
            }
        }
    }
    // The media window setting is written after the change of printer, so it goes to the section
    // of the newly chosen printer and not to that of the former one.
    delete[] portList;
    (void)write_setting("DisableMediaWindow", mediaWindow > 0 ? 0 : 1, "DisableMediaWindow");
    return result;
}

namespace {

// Sets the Run value (the toolbox's start at log-on) or deletes it (null);
// true when done. The key is made when missing.
bool change_run_value(const char* value) {
    HKEY key = nullptr;
    char keyClass[] = "String";
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kRunKey, 0, keyClass, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The size counts the terminating null, as REG_SZ data should. Deleting a value that is not
    // there fails, so false may just mean that nothing was set.
    const LONG done = value ? RegSetValueExA(key, kRunValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                             static_cast<DWORD>(std::strlen(value) + 1))
                            : RegDeleteValueA(key, kRunValueName);
    RegCloseKey(key);
    return done == ERROR_SUCCESS;
}

} // namespace

bool CToolboxApp::AddRunValue() {
    // The profile entry is what QuitPolicy and GetOptions read, and it is written even if the
    // registry change then fails.
    WriteProfileInt(kProfileSection, "ActivateAlways", 1);
    return change_run_value(kRunValue);
}

bool CToolboxApp::RemoveRunValue() {
    WriteProfileInt(kProfileSection, "ActivateAlways", 0);
    return change_run_value(nullptr);
}

// Does nothing and answers 1 while monitoring is already on. After QuitPolicy(2) has cleared the
// flag, it looks the printer up and starts again.
int CToolboxApp::Reconnect() { return StartMonitoring(2, 0, "") ? 1 : 0; }

// ---------------------------------------------------------------------------
// The printer's win.ini section

std::string CToolboxApp::settings_section(bool* onPort) {
    int port = NoPort;
    std::string name;
    // The monitored printer comes first, so the settings stay with it even if the last printer in
    // the profile changes meanwhile. Only without one is a lookup made, which also stores its
    // result as the last printer.
    if (m_monitoringStarted && valid_port(m_monitoredPort)) {
        port = m_monitoredPort;
        name = m_monitoredName;
        *onPort = true;
    } else if (ResolvePrinter("", &port, &name)) {
        *onPort = true;
    } else {
        (void)GetLastPort(&port, &name);
        *onPort = false;
        // With no printer on a port, the last known name is combined with FILE:, and onPort tells
        // the caller that this section may not exist.
        return name + ",FILE:";
    }
    // For "Photo" on port 2 the section is "Photo,LPT2:".
    return name + ",LPT" + std::to_string(port) + ":";
}

std::string CToolboxApp::PrinterSection() {
    bool onPort = false;
    return settings_section(&onPort);
}

int CToolboxApp::write_setting(const char* key, int value, const char* probe) {
    bool onPort = false;
    const std::string section = settings_section(&onPort);
    // Without a port the write is allowed only into a section that already holds the probe key, so
    // no section is made for a printer that was never set up. Otherwise the user sees the refusal
    // and the result is 0.
    if (!onPort && !section_has_key(section, probe)) {
        show_refusal();
        return 0;
    }
    return WriteProfileStringA(section.c_str(), key, std::to_string(value).c_str()) ? 1 : 0;
}

int CToolboxApp::GetDryTime(int* setting) {
    bool onPort = false;
    *setting = static_cast<int>(GetProfileIntA(settings_section(&onPort).c_str(), "DryTimeSetting", 1));
    return 1;
}

int CToolboxApp::SetDryTime(int setting) { return write_setting("DryTimeSetting", setting, "DryTimeSetting"); }

int CToolboxApp::GetBalanceImage(int* image) {
    bool onPort = false;
    *image = static_cast<int>(GetProfileIntA(settings_section(&onPort).c_str(), "BalanceImage", 21));
    return 1;
}

// The probe is the dry time's key and not its own: a section with a DryTimeSetting accepts the
// image even before any BalanceImage was written.
int CToolboxApp::SetBalanceImage(int image) { return write_setting("BalanceImage", image, "DryTimeSetting"); }

int CToolboxApp::GetFirstRun() { return static_cast<int>(GetProfileInt(kProfileSection, "FirstRun", 1)); }

// ---------------------------------------------------------------------------
// The maintenance entries

int CToolboxApp::run_monitored(int (CStatusMonitor::*procedure)()) {
    // Mode 2 starts monitoring if it is not yet on and does not switch to the status page. When no
    // printer is found, the user has already been told and the procedure is not run.
    if (!StartMonitoring(2, 0, "") || !m_monitor)
        return 0;
    return ((*m_monitor).*procedure)();
}

int CToolboxApp::PrintPerformancePage() { return run_monitored(&CStatusMonitor::PrintPerformancePage); }
int CToolboxApp::CleanCartridges() { return run_monitored(&CStatusMonitor::CleanCartridges); }
int CToolboxApp::AlignCartridges() { return run_monitored(&CStatusMonitor::AlignCartridges); }
int CToolboxApp::ColorBalance() { return run_monitored(&CStatusMonitor::ColorBalance); }

// Needs only a port and does not start monitoring, unlike the entries that go through
// run_monitored. The monitor takes the port as an index, so LPT1 is passed as 0.
int CToolboxApp::RunCableTest() {
    int port = NoPort;
    std::string name;
    // The printer being monitored, else the one the lookup finds.
    if (m_monitoringStarted && valid_port(m_monitoredPort)) {
        port = m_monitoredPort;
    } else if (!ResolvePrinter("", &port, &name)) {
        show_refusal();
        return 0;
    }
    return m_monitor ? m_monitor->RunCableTest(port - 1) : 0;
}

// Goes straight to the monitor without a printer lookup or a start of monitoring; the result is 0
// when there is no monitor.
int CToolboxApp::AdjustDryTime() { return m_monitor ? m_monitor->SetDryTime() : 0; }
