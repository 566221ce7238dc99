// The printer connection (PrinterStatus.h). Back-end records come from the
// language monitor's shared area: each field read is bounded by the
// record's length first, and a raster row's pixel count by the bytes the
// record holds behind its header.

#include "toolbox/PrinterStatus.h"

#include "toolbox/MaintenanceDialogs.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr uint8_t kRead = 1, kWrite = 2, kNotify = 4;
constexpr const char* kProductNumber = "K7702R";
// The objects whose traps connecting enables, in order.
constexpr uint16_t kWatchedKeys[] = {0, 1, 2, 3, 5, 6, 7, 8, 10, 31, 17, 19};
// The bits of the condition object a trap reports, in the order told.
struct ConditionBit {
    int bit;
    int (CStatusInterface::*report)(int);
};
constexpr ConditionBit kConditionBits[] = {
    {9, &CStatusInterface::OnInTrayNotIn},   {1, &CStatusInterface::OnPaperJam},
    {17, &CStatusInterface::OnPaperMisfeed}, {12, &CStatusInterface::OnExitJam},
    {5, &CStatusInterface::OnNoPaperManual}, {14, &CStatusInterface::OnNoPaperInTray},
    {13, &CStatusInterface::OnWrongPaperSize}, {25, &CStatusInterface::OnPaperSkewed},
    {22, &CStatusInterface::OnOutTrayNotOut}, {11, &CStatusInterface::OnManualFeedJam},
    {0, &CStatusInterface::OnDoorOpen},
};
constexpr int32_t kUnreadableHint = -30;
constexpr int32_t kTrapReadFailed = -40;
constexpr int kAlignmentStep = 12;

uint32_t u32_at(const BackEndRecord* record, size_t offset) {
    uint32_t v = 0;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(record) + offset, sizeof v);
    return v;
}

} // namespace

// Key, OID, type, access.
const PmlObjectDeclaration PmlObjectTable[kPmlObjectCount] = {
    {0, {1, 1, 2, 2}, 4, PmlTypeCollection, kRead | kNotify},
    {1, {1, 4, 1, 2, 1}, 5, PmlTypeCollection, kRead | kNotify},
    {2, {1, 4, 1, 2, 4}, 5, PmlTypeCollection, kRead | kNotify},
    {3, {1, 4, 1, 5, 1, 4}, 6, PmlTypeCollection, kRead | kWrite | kNotify},
    {5, {1, 4, 1, 5, 2, 3}, 6, PmlTypeCollection, kRead | kNotify},
    {6, {1, 4, 1, 5, 2, 4}, 6, PmlTypeCollection, kRead | kNotify},
    {7, {1, 4, 1, 5, 2, 7}, 6, PmlTypeCollection, kRead | kNotify},
    {8, {1, 4, 1, 5, 2, 11}, 6, PmlTypeCollection, kRead | kNotify},
    {9, {1, 1, 2, 4}, 4, PmlTypeCollection, kRead},
    {10, {1, 4, 1, 2, 2}, 5, PmlTypeCollection, kRead | kNotify},
    {12, {1, 1, 6, 1, 2}, 5, PmlTypeSignedInteger, kWrite},
    {14, {1, 4, 1, 2, 5}, 5, PmlTypeSignedInteger, kRead | kNotify},
    {17, {1, 4, 1, 2, 17}, 5, PmlTypeSignedInteger, kRead | kNotify},
    {19, {1, 4, 1, 4, 3, 1, 5}, 7, PmlTypeSignedInteger, kRead | kNotify},
    {16, {1, 4, 1, 2, 15}, 5, PmlTypeSignedInteger, kRead},
    {21, {1, 4, 1, 5, 3, 1, 7}, 7, PmlTypeSignedInteger, kRead | kWrite},
    {23, {1, 4, 1, 5, 3, 2, 6}, 7, PmlTypeSignedInteger, kRead | kWrite},
    {13, {1, 1, 11, 1, 2}, 5, PmlTypeSignedInteger, kRead},
    {25, {1, 1, 2, 17}, 4, PmlTypeBinary, kRead | kWrite},
    {26, {1, 1, 2, 6}, 4, PmlTypeEnumeration, kWrite},
    {27, {1, 1, 2, 11}, 4, PmlTypeEnumeration, kWrite},
    {29, {1, 1, 5, 1}, 4, PmlTypeEnumeration, kRead | kWrite},
    {30, {1, 3, 3, 1, 5}, 5, PmlTypeEnumeration, kWrite},
    {31, {1, 3, 3, 2, 2}, 5, PmlTypeEnumeration, kRead | kNotify},
    {33, {1, 4, 1, 5, 1, 1}, 6, PmlTypeEnumeration, kRead | kWrite},
    {34, {1, 4, 1, 2, 9, 1}, 6, PmlTypeEnumeration, kRead},
    {35, {1, 4, 1, 2, 9, 3}, 6, PmlTypeEnumeration, kRead},
    {36, {1, 1, 3, 1}, 4, PmlTypeString, kRead},
    {37, {1, 1, 3, 2}, 4, PmlTypeString, kRead},
    {38, {1, 1, 3, 3}, 4, PmlTypeString, kRead},
    {39, {1, 1, 3, 6}, 4, PmlTypeString, kRead},
    {40, {1, 4, 1, 5, 3, 1, 1}, 7, PmlTypeString, kRead},
    {41, {1, 4, 1, 5, 3, 2, 1}, 7, PmlTypeString, kRead},
};

CPrinterStatus::CPrinterStatus(const char* monitor_library) : m_receiver(monitor_library) {}

CPrinterStatus::~CPrinterStatus() {
    (void)m_session.Unregister();
    (void)m_session.RemoveAllObjects();
}

void CPrinterStatus::clear_page() {
    m_page_copy = m_page_number = m_page_length = m_page_width = m_page_minutes = 0;
}

int CPrinterStatus::Connect(int port, CStatusInterface* status) {
    m_page_active = false;
    clear_page();
    if (m_status)
        Disconnect();
    m_session.clear_last_failure();
    bool ok = m_receiver.Start(port, this) == 1;
    if (ok) {
        int declared = 0;
        for (const PmlObjectDeclaration& row : PmlObjectTable) {
            // A PmlItem: type 0 and the OID's length, then the OID.
            uint8_t item[2 + sizeof row.oid] = {row.oid_length, 0};
            std::memcpy(item + 2, row.oid, row.oid_length);
            declared += m_session.AddObject(row.key, item, row.access, row.type);
        }
        ok = declared == kPmlObjectCount && m_session.Register(port, this) >= 1;
    }
    if (ok) {
        int enabled = 0;
        for (uint16_t key : kWatchedKeys) {
            enabled += m_session.EnableNotification(key);
            if (request_timed_out())
                break;
        }
        ok = enabled > 11;
    }
    if (ok && CheckProductNumber() == 1) {
        m_link_status = kLinkConnected;
        m_status = status;
        return 1;
    }
    // A printer that lets a request time out is not asked again.
    const int32_t product = request_timed_out() ? PmlErrTimedOut : CheckProductNumber();
    Disconnect();
    m_link_status = product == 0 ? kLinkOtherPrinter : kLinkNone;
    return 0;
}

int32_t CPrinterStatus::CheckProductNumber() {
    PmlValue value;
    const int32_t result = m_session.GetValue(PmlKeyProductNumber, value);
    if (result >= 1)
        return value.text == kProductNumber ? 1 : 0;
    return result == PmlErrPrinterError ? 0 : result;
}

void CPrinterStatus::Disconnect() {
    m_link_status = kLinkNone;
    m_page_active = false;
    m_receiver.ForceEnd();
    (void)m_session.Unregister();
    m_status = nullptr;
}

int CPrinterStatus::EndPolitely() {
    if (m_receiver.AskEnd() == 0)
        return 0;
    m_link_status = kLinkNone;
    m_page_active = false;
    (void)m_session.Unregister();
    m_status = nullptr;
    return 1;
}

int32_t CPrinterStatus::set_integer(uint16_t key, int32_t value) {
    PmlValue v;
    v.integer = value;
    return m_session.SetValue(key, v);
}

int CPrinterStatus::DoAction(int action) {
    switch (action) {
    case 0:
        return set_integer(PmlKeyRestart, 1);
    case 1:
        return set_integer(PmlKeyContinue, 1);
    case 2:
    case 4:
        return set_integer(PmlKeyEject, 0);
    case 3: {
        const int32_t ejected = set_integer(PmlKeyEject, 0);
        const int cancelled = m_receiver.Cancel(0);
        return ejected > 0 && cancelled > 0 ? 1 : 0;
    }
    case 5:
        return m_receiver.Cancel(0);
    default:
        return 0;
    }
}

int32_t CPrinterStatus::value_of(uint16_t key, int32_t unreadable) {
    PmlValue value;
    return m_session.GetValue(key, value) > 0 ? value.integer : unreadable;
}

int CPrinterStatus::bit_of(uint16_t key, int bit) {
    PmlValue value;
    return m_session.GetValue(key, value) > 0 ? TestValueBit(value.integer, bit) : 0;
}

int CPrinterStatus::IsCarriageStalled() { return bit_of(PmlKeyMechanismBits, 1); }
int CPrinterStatus::IsPaperJam() { return bit_of(PmlKeyConditionBits, 1); }
int CPrinterStatus::IsExitJam() { return bit_of(PmlKeyConditionBits, 12); }
int CPrinterStatus::IsPaperMisfeed() { return bit_of(PmlKeyConditionBits, 17); }
int CPrinterStatus::IsManualFeedJam() { return bit_of(PmlKeyConditionBits, 11); }
int CPrinterStatus::IsOutTrayNotOut() { return bit_of(PmlKeyConditionBits, 22); }
int CPrinterStatus::IsInTrayNotIn() { return bit_of(PmlKeyConditionBits, 9); }
int CPrinterStatus::IsWrongPaperSize() { return bit_of(PmlKeyConditionBits, 13); }
int CPrinterStatus::IsNoPaperInTray() { return bit_of(PmlKeyConditionBits, 14); }
int CPrinterStatus::IsNoPaperManual() { return bit_of(PmlKeyConditionBits, 5); }
int CPrinterStatus::IsInternalError() { return bit_of(PmlKeyErrorBits, 7); }
int CPrinterStatus::IsDoorOpen() { return bit_of(PmlKeyConditionBits, 0); }
int CPrinterStatus::IsCartridgeTooHot() { return bit_of(PmlKeyMechanismBits, 8); }
int CPrinterStatus::IsPaperSkewed() { return bit_of(PmlKeyConditionBits, 25); }
int CPrinterStatus::IsDrying() { return bit_of(PmlKeyDryingBits, 0); }
int CPrinterStatus::GetBusyState() { return value_of(PmlKeyBusyBits); }
int CPrinterStatus::GetFailedCartridges() { return value_of(PmlKeyCartridgesFailed); }
int CPrinterStatus::GetMissingCartridges() { return value_of(PmlKeyCartridgesMissing); }
int CPrinterStatus::GetIncorrectCartridges() { return value_of(PmlKeyCartridgesIncorrect); }
int CPrinterStatus::GetMisinstalledCartridges() { return value_of(PmlKeyCartridgesMisinstalled); }
int CPrinterStatus::GetChangedCartridges() {
    PmlValue value;
    return m_session.GetValue(PmlKeyCartridgesChanged, value) > 0 ? value.integer ^ 3 : 0;
}
int CPrinterStatus::IsNotResponding() { return value_of(PmlKeyNotResponding) == 2 ? 1 : 0; }
int CPrinterStatus::GetDryingSeconds() { return value_of(PmlKeyDryingTime); }
int CPrinterStatus::GetErrorCode() { return value_of(PmlKeyErrorCode); }
int CPrinterStatus::GetHintOnValue() { return value_of(PmlKeyHintOn, kUnreadableHint); }
int CPrinterStatus::GetHintOffValue() { return value_of(PmlKeyHintOff, kUnreadableHint); }
int CPrinterStatus::IsEjectAvailable() {
    const int on = GetHintOnValue();
    const int off = GetHintOffValue();
    return on >= 0 && off >= 0 && off < on ? 1 : 0;
}

int32_t CPrinterStatus::GetAlignment(int kind, int32_t* value) {
    if (kind != 1)
        return 0;
    PmlValue v;
    const int32_t result = m_session.GetValue(PmlKeyAlignment, v);
    if (result > 0 && value)
        *value = v.integer / kAlignmentStep;
    return result;
}

int32_t CPrinterStatus::SetAlignment(int kind, int32_t value) {
    return kind == 1 ? set_integer(PmlKeyAlignment, value * kAlignmentStep) : 0;
}

int32_t CPrinterStatus::SetCartridgeState(int answer) {
    static constexpr int32_t kSwapped[] = {0, 2, 1, 3};
    return answer >= 0 && answer <= 3 ? set_integer(PmlKeyCartridgesChanged, kSwapped[answer]) : 0;
}

int32_t CPrinterStatus::SendMaintenancePage(const char* template_name, const char* printer_name,
                                            const char* cdrom_folder) {
    CPreparingPageSite site(GetConnectedPort());
    return ::SendMaintenancePage(site, template_name, printer_name, cdrom_folder);
}

int32_t CPrinterStatus::SetCleanLevel(int level) {
    if (level == 0)
        return set_integer(PmlKeyClean, 100);
    if (level == 1)
        return set_integer(PmlKeyClean, 200);
    return 0;
}

void CPrinterStatus::OnTrap(int event) {
    if (!m_status)
        return;
    if (event == 0) {
        m_link_status = kLinkNone;
        (void)m_status->OnLinkChanged(1);
        return;
    }
    int16_t key = 0;
    PmlValue old_value, new_value;
    int32_t result = 0;
    while ((result = m_session.ReadTrap(&key, old_value, new_value)) > 0) {
        dispatch_trap(key, old_value, new_value);
        // A call may have disconnected us.
        if (!m_status)
            return;
    }
    if (result < 0)
        (void)m_status->OnReserved(kTrapReadFailed, 1);
}

void CPrinterStatus::dispatch_trap(int16_t key, const PmlValue& old_value, const PmlValue& new_value) {
    const int32_t was = old_value.integer;
    const int32_t now = new_value.integer;
    const auto changed = [&](int bit) { return TestValueBit(was ^ now, bit) != 0; };
    CStatusInterface& s = *m_status;
    switch (key) {
    case PmlKeyErrorBits:
        if (changed(7))
            (void)s.OnInternalError(TestValueBit(now, 7));
        break;
    case PmlKeyConditionBits:
        for (const ConditionBit& c : kConditionBits)
            if (changed(c.bit))
                (void)(s.*c.report)(TestValueBit(now, c.bit));
        break;
    case PmlKeyMechanismBits:
        if (changed(1))
            (void)s.OnCarriageStalled(TestValueBit(now, 1));
        if (changed(8))
            (void)s.OnCartridgeTooHot(TestValueBit(now, 8));
        break;
    case PmlKeyCartridgesChanged:
        (void)s.OnCartridgeChanged(now ^ 3);
        break;
    case PmlKeyCartridgesMissing:
        (void)s.OnCartridgeMissing(now);
        break;
    case PmlKeyCartridgesIncorrect:
        (void)s.OnCartridgeIncorrect(now);
        break;
    case PmlKeyCartridgesMisinstalled:
        (void)s.OnCartridgeMisinstalled(now);
        break;
    case PmlKeyCartridgesFailed:
        (void)s.OnCartridgeFailed(now);
        break;
    case PmlKeyDryingBits:
        if (changed(0))
            (void)s.OnDrying(TestValueBit(now, 0));
        break;
    case PmlKeyHintOn: {
        const int off = GetHintOffValue();
        if (off >= 0 && off < now)
            (void)s.OnEjectAvailable(1);
        break;
    }
    case PmlKeyHintOff:
        (void)s.OnEjectAvailable(0);
        break;
    case PmlKeyNotResponding:
        if (now == 2)
            (void)s.OnNotResponding(1);
        else if (now == 1)
            (void)s.OnNotResponding(0);
        break;
    default:
        break;
    }
}

void CPrinterStatus::OnBackEndRecord(uint32_t length, const BackEndRecord* record) {
    if (!m_status || !record)
        return;
    const uint32_t tick = record->queued_tick;
    switch (record->kind) {
    case RecordKindPageStart:
        if (length < sizeof(BackEndPageStartRecord))
            return;
        m_page_active = true;
        m_page_number = u32_at(record, 12);
        m_page_copy = u32_at(record, 16);
        m_page_length = u32_at(record, 20);
        m_page_width = u32_at(record, 24);
        m_page_minutes = u32_at(record, 28);
        (void)m_status->OnPageStarted(m_page_number, m_page_copy, m_page_length, m_page_width, m_page_minutes, tick);
        break;
    case RecordKindPageEnd:
        if (length < sizeof(BackEndPageEndRecord))
            return;
        clear_page();
        (void)m_status->OnPageEnded(u32_at(record, 12), tick);
        break;
    case RecordKindProgress:
        if (length < offsetof(BackEndProgressRecord, reserved))
            return;
        m_page_active = true;
        (void)m_status->OnProgress(u32_at(record, 12), tick);
        break;
    case RecordKindRasterRow: {
        const size_t pixels_at = offsetof(BackEndRasterRowRecord, pixels);
        if (length < pixels_at)
            return;
        const auto& row = *reinterpret_cast<const BackEndRasterRowRecord*>(record);
        const uint32_t bits = row.bits_per_pixel;
        // The pixels must lie within the record, whatever the job said.
        const uint64_t held = length - pixels_at;
        if (bits == 0 || bits > 32 || (uint64_t{row.pixel_count} * bits + 7) / 8 > held)
            return;
        (void)m_status->OnRasterRow(row.row, row.start, row.pixel_count, bits, row.divisor, row.pixels, tick);
        break;
    }
    case RecordKindJobEnd:
        if (length < offsetof(BackEndJobEndRecord, status) + 1)
            return;
        m_page_active = false;
        (void)m_status->OnJobEnded(reinterpret_cast<const BackEndJobEndRecord*>(record)->status, tick);
        break;
    case RecordKindGenerating:
        if (length < sizeof(BackEndGeneratingRecord))
            return;
        (void)m_status->OnGenerating(u32_at(record, 12), u32_at(record, 16), u32_at(record, 20));
        break;
    default:
        break;
    }
}
