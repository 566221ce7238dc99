#pragma once
// CPrinterStatus: the toolbox's connection to one printer. It owns the PML
// client (CPmlSession, with the printer objects of PmlObjectTable) and the
// back-end receiver, turns PML traps and back-end records into calls of the
// status monitor's CStatusInterface, and answers the monitor's questions and
// commands with typed PML reads and writes.
//
// A connect attempt stops at its first PML request that times out: a
// printer whose link is up but which does not answer management requests
// costs one request time-out, not one per object.
//
// Used on the user-interface thread only.

#include "toolbox/BackEndReceiver.h"
#include "toolbox/PmlSession.h"
#include "toolbox/StatusInterface.h"

#include <cstdint>

// The keys of PmlObjectTable that the toolbox uses.
enum PmlObjectKey : uint16_t {
    PmlKeyErrorBits = 0,
    PmlKeyConditionBits = 1,
    PmlKeyMechanismBits = 2,
    PmlKeyCartridgesChanged = 3,
    PmlKeyCartridgesMissing = 5,
    PmlKeyCartridgesIncorrect = 6,
    PmlKeyCartridgesMisinstalled = 7,
    PmlKeyCartridgesFailed = 8,
    PmlKeyBusyBits = 9,
    PmlKeyDryingBits = 10,
    PmlKeyEject = 12,
    PmlKeyErrorCode = 13,
    PmlKeyDryingTime = 16,
    PmlKeyHintOn = 17,
    PmlKeyHintOff = 19,
    PmlKeyAlignment = 23,
    PmlKeyClock = 25,
    PmlKeyContinue = 26,
    PmlKeyRestart = 27,
    PmlKeyNotResponding = 31,
    PmlKeyClean = 33,
    PmlKeyProductNumber = 36,
};

// One object that connecting declares.
struct PmlObjectDeclaration {
    uint16_t key;
    uint8_t oid[12];
    uint8_t oid_length;
    uint8_t type;
    uint8_t access;
};
constexpr int kPmlObjectCount = 33;
extern const PmlObjectDeclaration PmlObjectTable[kPmlObjectCount];

class CPrinterStatus : public CPmlEventSink, public CBackEndSink {
public:
    // Link status values.
    static constexpr int kLinkConnected = 1;
    static constexpr int kLinkNone = 0;
    static constexpr int kLinkOtherPrinter = -39;

    // `monitor_library` is the language monitor the receiver loads.
    explicit CPrinterStatus(const char* monitor_library = "QVRMON.DLL");
    ~CPrinterStatus() override;

    int Connect(int port, CStatusInterface* status);
    void Disconnect();
    int EndPolitely();
    // 0 restart, 1 continue, 2 and 4 eject, 3 eject and cancel, 5 cancel.
    int DoAction(int action);
    int ContinueUnless(int flag) { return flag == 0 ? DoAction(1) : 0; }

    int IsCarriageStalled();
    int IsPaperJam();
    int IsExitJam();
    int IsPaperMisfeed();
    int IsManualFeedJam();
    int IsOutTrayNotOut();
    int IsInTrayNotIn();
    int IsWrongPaperSize();
    int IsNoPaperInTray();
    int IsNoPaperManual();
    int IsInternalError();
    int IsDoorOpen();
    int IsCartridgeTooHot();
    int IsPaperSkewed();
    int IsDrying();
    int GetBusyState();
    int GetFailedCartridges();
    int GetMissingCartridges();
    int GetIncorrectCartridges();
    int GetMisinstalledCartridges();
    int GetChangedCartridges();
    int IsNotResponding();
    int GetDryingSeconds();
    int GetErrorCode();
    int GetHintOnValue();
    int GetHintOffValue();
    int IsEjectAvailable();

    int32_t GetAlignment(int kind, int32_t* value);
    int32_t SetAlignment(int kind, int32_t value);
    // The cartridge-changed answer 0-3, written with bits 0 and 1 swapped.
    int32_t SetCartridgeState(int answer);
    int32_t SetCleanLevel(int level);
    // Prints the template as a RAW job on the connected port, "Preparing
    // Maintenance Page." shown meanwhile: the expander's result; -36 when not
    // connected; 0 when the job did not start; -2 or -3 from the template's
    // open.
    int32_t SendMaintenancePage(const char* template_name, const char* printer_name, const char* cdrom_folder);
    void HoldAcknowledgement() { m_receiver.HoldAcknowledgement(); }
    void Acknowledge() { m_receiver.Acknowledge(); }
    int GetConnectedPort() const { return m_link_status > 0 ? m_session.port() : -1; }

    void OnTrap(int event) override;
    void OnBackEndRecord(uint32_t length, const BackEndRecord* record) override;

    int link_status() const { return m_link_status; }
    bool page_active() const { return m_page_active; }
    CPmlSession& session() { return m_session; }
    CBackEndReceiver& receiver() { return m_receiver; }

private:
    // 1 the product number is this printer's, 0 another's (or the printer's
    // failure outcome for it), else the read's result.
    int32_t CheckProductNumber();
    bool request_timed_out() const { return m_session.last_failure() == PmlErrTimedOut; }
    // The integer of an object; `unreadable` when it cannot be read.
    int32_t value_of(uint16_t key, int32_t unreadable = 0);
    int bit_of(uint16_t key, int bit);
    int32_t set_integer(uint16_t key, int32_t value);
    void dispatch_trap(int16_t key, const PmlValue& old_value, const PmlValue& new_value);
    void clear_page();

    CPmlSession m_session;
    CBackEndReceiver m_receiver;
    int m_link_status = kLinkNone;
    bool m_page_active = false;
    uint32_t m_page_copy = 0;
    uint32_t m_page_number = 0;
    uint32_t m_page_length = 0;
    uint32_t m_page_width = 0;
    uint32_t m_page_minutes = 0;
    CStatusInterface* m_status = nullptr;
};
