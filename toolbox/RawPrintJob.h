#pragma once
// The job a maintenance page is written into: a buffered writer over the
// spooler's printer functions, and what the page expander asks of a job.

#include "platform/base/WinTypes.h"

#include <cstdint>
#include <memory>
#include <string>

// Where the page expander writes a page.
class CPageJob {
public:
    virtual ~CPageJob() = default;
    // Bytes accepted.
    virtual uint32_t Write(const uint8_t* data, uint32_t count) = 0;
    // The driver's version as text ("4.0.0"): its length, 0 when not available.
    virtual int32_t GetDriverVersion(char* out, int32_t size) = 0;
};

// "%d.%d.%d" of a driver version (bits 8-15 as a signed byte, bits 4-7,
// bits 0-3) into out: its length; 0 when size cannot hold the longest text
// ("-128.15.15" and its terminator).
int32_t FormatDriverVersion(int32_t version, char* out, int32_t size);

class CRawPrintJob final : public CPageJob {
public:
    static constexpr int32_t kDefaultBufferSize = 64000;
    static constexpr int32_t kMaxBufferSize = 65000;
    enum class Datatype { Raw = 0, Emf = 1 };

    CRawPrintJob() = default;
    CRawPrintJob(const CRawPrintJob&) = delete;
    CRawPrintJob& operator=(const CRawPrintJob&) = delete;
    // Closes; when that fails the document is aborted and the printer closed anyway.
    ~CRawPrintJob() override;

    // 1; -1 no name; -2 the printer did not open; -3 no memory; -4 a
    // previous printer did not close.
    int32_t Open(const char* printer_name, int32_t size);
    // The spooler's job id, 0 when refused or failed.
    DWORD StartDoc(const char* document, const char* port, Datatype datatype);
    int32_t StartPage();
    uint32_t Write(const uint8_t* data, uint32_t count) override;
    int32_t EndPage();
    int32_t EndDoc();
    int32_t Close();
    int32_t GetDriverVersion(char* out, int32_t size) override;

    DWORD document() const { return m_document; }

private:
    // Writes out what is buffered; true when the buffer is empty afterwards.
    bool flush();

    HANDLE m_printer = nullptr;
    std::string m_doc_name, m_output, m_datatype;
    int32_t m_buffered = 0;
    int32_t m_buffer_size = kDefaultBufferSize;
    int32_t m_accepted = 0;
    int32_t m_chunk = 0;
    DWORD m_written = 0;
    DWORD m_document = 0;
    int32_t m_page_open = 0;
    std::unique_ptr<uint8_t[]> m_buffer;
    std::string m_printer_name;
};
