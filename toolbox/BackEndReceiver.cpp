#include "toolbox/BackEndReceiver.h"

#include "platform/framework/App.h"
#include "platform/kernel/Clock.h"

#include <atomic>
#include <string>

namespace {

// The receivers of the process, counted: each one's number is its window's name.
std::atomic<int> g_receivers{0};

// The timer that ends a forced end's wait for its End record.
constexpr UINT kEndWaitTimer = 1;

} // namespace

BEGIN_MESSAGE_MAP(CBackEndReceiver, CWnd)
    ON_MESSAGE(BackEndRecordMessage, &CBackEndReceiver::OnRecord)
    ON_MESSAGE(BackEndControlMessage, &CBackEndReceiver::OnControl)
    ON_WM_TIMER()
END_MESSAGE_MAP()

CBackEndReceiver::CBackEndReceiver(const char* library) : m_instance(++g_receivers) {
    m_library = LoadLibraryA(library);
    (void)CheckVersion();
}

CBackEndReceiver::~CBackEndReceiver() {
    if (m_library) {
        end_channel();
        FreeLibrary(m_library);
        m_library = nullptr;
    }
    DestroyWindow();
}

template <typename F> F CBackEndReceiver::monitor_function(const char* name) const {
    if (!m_library)
        return nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(m_library, name)));
}

int CBackEndReceiver::CheckVersion() {
    int found = 0;
    if (auto version = monitor_function<decltype(&BackEndVersionInfo)>("BackEndVersionInfo")) {
        BackEndVersionRecord record{};
        (void)version(0, &record);
        if (record.version == BackEndInterfaceVersion)
            return 1;
        found = record.version;
    }
    char text[512] = {};
    (void)AfxFormatResource(text, sizeof text, IDS_MONITOR_VERSION, found, int{BackEndInterfaceVersion});
    AfxMessageBox(text, MB_OK);
    PostQuitMessage(0);
    // Nothing more of a library of another interface is called.
    if (m_library) {
        FreeLibrary(m_library);
        m_library = nullptr;
    }
    return 0;
}

bool CBackEndReceiver::make_window() {
    if (m_hWnd)
        return true;
    static const char* const class_name = AfxRegisterWndClass(CS_BYTEALIGNCLIENT | CS_BYTEALIGNWINDOW);
    const RECT rect{1, 1, 2, 2};
    return CreateEx(WS_EX_TRANSPARENT, class_name, std::to_string(m_instance).c_str(), WS_DISABLED, rect, nullptr,
                    0) != FALSE;
}

int CBackEndReceiver::Start(int port, CBackEndSink* sink) {
    m_hold = false;
    m_pending = false;
    if (m_channel) {
        if (m_ending)
            return 0;
        if (port == m_port && sink == m_sink)
            return 1;
        // Held for another port or sink: no new channel until this one has ended.
        ForceEnd();
        return 0;
    }
    if (!make_window())
        return 0;
    auto init = monitor_function<decltype(&InitReceiveBackEnd)>("InitReceiveBackEnd");
    if (!init || port < 0 || port > 0xFF)
        return 0;
    BackEndInfo* channel = init(static_cast<uint32_t>(m_hWnd), BackEndRecordMessage, static_cast<uint8_t>(port));
    if (!channel)
        return 0;
    m_channel = channel;
    m_port = port;
    m_sink = sink;
    return 1;
}

LRESULT CBackEndReceiver::OnRecord(WPARAM length, LPARAM address) {
    // The record's address is an arena address, the same in every process.
    const auto* record = reinterpret_cast<const BackEndRecord*>(static_cast<uintptr_t>(static_cast<uint32_t>(address)));
    if (!record || length < sizeof(BackEndRecord) || length > sizeof(BackEndRasterRowRecord))
        return 0;
    // A record that comes once the channel has ended (it was on its way while
    // the channel was ended) names memory the channel no longer holds.
    if (!m_channel)
        return 0;
    switch (record->kind) {
    case RecordKindInit:
        if (auto ready = monitor_function<decltype(&ReceiverReady)>("ReceiverReady"); ready && m_channel)
            (void)ready(m_channel);
        return 1;
    case RecordKindEnd:
        stop_waiting_for_end();
        end_channel();
        return 1;
    default:
        break;
    }
    m_pending = true;
    // A hold is the sink's answer to this record only.
    m_hold = false;
    const bool taken = m_sink != nullptr;
    if (m_sink)
        m_sink->OnBackEndRecord(length, record);
    if (!m_hold && m_library) {
        if (auto processed = monitor_function<decltype(&BackEndDataProcessed)>("BackEndDataProcessed");
            processed && m_channel)
            processed(m_channel);
        m_pending = false;
    }
    return taken ? 1 : 0;
}

void CBackEndReceiver::HoldAcknowledgement() { m_hold = true; }

void CBackEndReceiver::Acknowledge() {
    if (m_hold && m_pending && m_channel) {
        if (auto processed = monitor_function<decltype(&BackEndDataProcessed)>("BackEndDataProcessed")) {
            processed(m_channel);
            m_pending = false;
        }
    }
    m_hold = false;
}

int CBackEndReceiver::AskEnd() {
    auto ask = monitor_function<decltype(&AskEndReceiveBackEnd)>("AskEndReceiveBackEnd");
    if (!ask || !m_channel)
        return 1;
    const int agreed = ask(m_channel);
    if (agreed)
        PostMessage(BackEndControlMessage, ControlEndNow, 0);
    return agreed;
}

LRESULT CBackEndReceiver::OnControl(WPARAM control, LPARAM) {
    switch (control) {
    case ControlEndNow:
        end_channel();
        m_port = -1;
        m_sink = nullptr;
        return 1;
    case ControlWaitForEnd:
        if (!m_ending)
            return 0;
        // Time is up without the End record: the channel ends without it.
        if (static_cast<int32_t>(qvr::kernel::get_tick_count() - m_end_deadline) >= 0) {
            stop_waiting_for_end();
            end_channel();
        }
        return 1;
    default:
        return 0;
    }
}

void CBackEndReceiver::OnTimer(UINT id) {
    if (id == kEndWaitTimer)
        (void)OnControl(ControlWaitForEnd, 0);
}

void CBackEndReceiver::ForceEnd() {
    auto force = monitor_function<decltype(&ForceEndReceiveBackEnd)>("ForceEndReceiveBackEnd");
    if (!force || !m_channel)
        return;
    (void)force(m_channel);
    m_ending = true;
    m_end_deadline = qvr::kernel::get_tick_count() + kForcedEndWaitMs;
    // The End record comes among the window's messages; the timer ends the
    // wait when it does not.
    SetTimer(kEndWaitTimer, kForcedEndWaitMs);
    m_port = -1;
    m_sink = nullptr;
}

int CBackEndReceiver::Cancel(int flag, int) {
    if (!m_channel || flag != 0)
        return 0;
    auto cancel = monitor_function<decltype(&ReceiverCancelSender)>("ReceiverCancelSender");
    if (!cancel)
        return 0;
    cancel(m_channel);
    return 1;
}

void CBackEndReceiver::end_channel() {
    m_hold = false;
    m_pending = false;
    if (!m_channel)
        return;
    if (auto end = monitor_function<decltype(&EndReceiveBackEnd)>("EndReceiveBackEnd"))
        (void)end(m_channel);
    m_channel = nullptr;
}

void CBackEndReceiver::stop_waiting_for_end() {
    if (m_ending && m_hWnd)
        KillTimer(kEndWaitTimer);
    m_ending = false;
}
