#pragma once
// CBackEndReceiver: the toolbox's end of the language monitor's back-end
// channel. A hidden window of the user-interface thread that QVRMON's feeder
// thread (a thread of this process) hands one record at a time; each data
// record goes to the CBackEndSink and is acknowledged, at once or, when the
// sink holds it, later by Acknowledge, so at most one record is pending.
//
// QVRMON is loaded by name at construction and kept for the receiver's life;
// its exports are looked up by name at every use, never kept, and one that is
// missing makes the operation that needs it do nothing.
//
// Ending: AskEnd ends the channel only when nothing is queued (through a
// message posted to the window); ForceEnd has QVRMON drop its queue and send
// the End record, and Start fails until that record has come. A forced end
// whose End record does not come within kForcedEndWaitMs (machine time) ends
// the channel without it, so a later Start registers anew.
//
// Every record is bounded before it is read: its length must be that of a
// header at least and of the largest record at most; the sink bounds the
// fields it reads by that length.
//
// Used on the user-interface thread only.

#include "platform/framework/Wnd.h"
#include "platform/modules/Modules.h"
#include "qvrbackend.h"

#include <cstdint>

// Receives the data records of the channel (never the Init and End records).
class CBackEndSink {
public:
    virtual ~CBackEndSink() = default;
    // `length` is the record's length, at least sizeof(BackEndRecord) and at
    // most sizeof(BackEndRasterRowRecord); the record lives for the call.
    virtual void OnBackEndRecord(uint32_t length, const BackEndRecord* record) = 0;
};

constexpr UINT BackEndControlMessage = 0x481;
// The string of the box shown for a language monitor of another version.
constexpr UINT IDS_MONITOR_VERSION = 125;

class CBackEndReceiver : public CWnd {
public:
    // wParam of BackEndControlMessage.
    enum Control : WPARAM { ControlEndNow = 1, ControlWaitForEnd = 2 };
    // How long a forced end waits for its End record (machine time).
    static constexpr uint32_t kForcedEndWaitMs = 10000;

    // Loads the language monitor (`library`, QVRMON's by default) and checks
    // its interface version (CheckVersion).
    explicit CBackEndReceiver(const char* library = "QVRMON.DLL");
    // Ends the channel when one is held and frees the library.
    ~CBackEndReceiver() override;

    // 1 when the language monitor reports BackEndInterfaceVersion; otherwise
    // it shows string IDS_MONITOR_VERSION with the version found (0 for none)
    // and the expected one, posts the quit message and returns 0.
    int CheckVersion();
    // 1 when the channel of `port` is registered with `sink` as its receiver
    // (or was already); 0 while an end is in progress, when the window cannot
    // be made or the language monitor refuses the port. A channel held for
    // another port or sink is ended by force first, and the result is then 0.
    int Start(int port, CBackEndSink* sink);
    // Non-zero when the channel will end (or there is none); 0 when records
    // are still queued, and the channel stays.
    int AskEnd();
    // Has the language monitor drop what is queued and end the channel by its
    // End record; forgets the port and the sink at once.
    void ForceEnd();
    // 1 when the cancel went to the language monitor; 0 for a non-zero flag,
    // without a channel or without the function. The second argument is not read.
    int Cancel(int flag, int unused = 0);
    // Called while the sink handles a record: its acknowledgement waits for
    // Acknowledge.
    void HoldAcknowledgement();
    // Acknowledges the held record, once.
    void Acknowledge();

    // BackEndRecordMessage: 1 for Init and End records, and for data records
    // a sink took; otherwise 0.
    LRESULT OnRecord(WPARAM length, LPARAM record);
    // BackEndControlMessage: 1 handled, 0 ignored.
    LRESULT OnControl(WPARAM control, LPARAM unused);

    int port() const { return m_port; }
    bool has_channel() const { return m_channel != nullptr; }
    bool is_ending() const { return m_ending; }
    bool is_pending() const { return m_pending; }

protected:
    void OnTimer(UINT id);
    DECLARE_MESSAGE_MAP()

private:
    // The export `name` of the library now, or null.
    template <typename F> F monitor_function(const char* name) const;
    bool make_window();
    // Ends the channel held (EndReceiveBackEnd) and forgets it.
    void end_channel();
    void stop_waiting_for_end();

    int m_port = -1;
    bool m_hold = false;
    bool m_pending = false;
    CBackEndSink* m_sink = nullptr;
    BackEndInfo* m_channel = nullptr;
    int m_instance = 0;
    // A forced end waits for its End record until the machine's tick count
    // reaches m_end_deadline.
    bool m_ending = false;
    uint32_t m_end_deadline = 0;
    HMODULE m_library = nullptr;
};
