/*
 * Adapts CPrinterStatus to the CMonitorPrinter interface, so that its user can work without
 * knowing the PML and back-end side. Calls are forwarded with their arguments and results
 * unchanged; Read alone needs a switch, and SendMaintenancePage fills in one argument itself.
 */
#pragma once
// The status monitor's printer, served by a CPrinterStatus of its own.

#include "toolbox/MonitorPrinter.h"
#include "toolbox/PrinterStatus.h"

class CPrinterStatusPrinter : public CMonitorPrinter {
public:
    explicit CPrinterStatusPrinter(const char* monitor_library = "QVRMON.DLL") : m_status(monitor_library) {}
    int Connect(int port, CStatusInterface* status) override { return m_status.Connect(port, status); }
    void Disconnect() override { m_status.Disconnect(); }
    int EndPolitely() override { return m_status.EndPolitely(); }
    int DoAction(int action) override { return m_status.DoAction(action); }
    int Read(PrinterReading reading) override;
    int32_t SetAlignment(int kind, int32_t value) override { return m_status.SetAlignment(kind, value); }
    int32_t SetCartridgeState(int answer) override { return m_status.SetCartridgeState(answer); }
    void HoldAcknowledgement() override { m_status.HoldAcknowledgement(); }
    void Acknowledge() override { m_status.Acknowledge(); }
    int link_status() const override { return m_status.link_status(); }
    bool page_active() const override { return m_status.page_active(); }
    int32_t SendMaintenancePage(const char* template_name, const char* printer_name) override {
        // The interface has no CD-ROM folder parameter, so none is passed on this route.
        return m_status.SendMaintenancePage(template_name, printer_name, nullptr);
    }
    int32_t SetCleanLevel(int level) override { return m_status.SetCleanLevel(level); }
    int32_t GetAlignment(int kind, int32_t* value) override { return m_status.GetAlignment(kind, value); }
    // The reference points into this object and must not be used after it is destroyed.
    CPrinterStatus& status() { return m_status; }

private:
    // Held by value, so the connection object is built and destroyed together with this adapter.
    CPrinterStatus m_status;
};
