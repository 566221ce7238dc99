/*
 * Sends a document to the Windows spooler through a buffer that gathers small writes. The calls
 * nest: Open, StartDoc, StartPage and Write, then EndPage, EndDoc and Close. StartDoc, StartPage
 * and Write return 0 when the level around them is not open. Each closing call first closes the
 * level inside it, so Close alone can end everything. A closing call that returns 0 leaves its
 * level open and may be tried again.
 */
#include "toolbox/RawPrintJob.h"

#include "platform/files/Files.h"
#include "platform/spooler/Spooler.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {
// The longest version text, "-128.15.15", and its terminator.
constexpr int32_t kVersionTextSize = 11;
} // namespace

int32_t FormatDriverVersion(int32_t version, char* out, int32_t size) {
    if (!out || size < kVersionTextSize)
        return 0;
    // The major number is signed: 0x0400 gives "4.0.0", while 0x8012 gives "-128.1.2".
    const int n = std::snprintf(out, size_t(size), "%d.%d.%d", int(int8_t((version >> 8) & 0xFF)),
                                int((version >> 4) & 0xF), int(version & 0xF));
    return n > 0 && n < size ? n : 0;
}

CRawPrintJob::~CRawPrintJob() {
    // Close also returns 1 when no printer was open, so an unused or already closed job leaves
    // here.
    if (Close() == 1 || !m_printer)
        return;
    // The page or the document would not end: give the job up rather than
    // leave it open in the spooler.
    if (m_document != 0)
        AbortPrinter(m_printer);
    ClosePrinter(m_printer);
    m_printer = nullptr;
}

int32_t CRawPrintJob::Open(const char* printer_name, int32_t size) {
    if (!printer_name)
        return -1;
    if (m_printer && Close() != 1)
        return -4;
    HANDLE h = nullptr;
    if (!OpenPrinterA(const_cast<LPSTR>(printer_name), &h, nullptr))
        return -2;
    // Stored before the buffer is allocated, so that Close can release the handle if memory runs
    // out.
    m_printer = h;
    // A size outside 1 to 65000 is replaced, not clamped: both 0 and 70000 give 64000.
    m_buffer_size = size >= 1 && size <= kMaxBufferSize ? size : kDefaultBufferSize;
    m_buffered = 0;
    m_buffer.reset(new (std::nothrow) uint8_t[size_t(m_buffer_size)]);
    if (!m_buffer) {
        Close();
        return -3;
    }
    m_printer_name = printer_name;
    return 1;
}

DWORD CRawPrintJob::StartDoc(const char* document, const char* port, Datatype datatype) {
    if (!m_printer || m_document != 0 || !document || !port)
        return 0;
    // DOC_INFO_1A takes writable char pointers, so the texts are copied into members and the
    // structure points at those.
    m_doc_name = document;
    m_output = port;
    m_datatype = datatype == Datatype::Raw ? "RAW" : "EMF";
    DOC_INFO_1A info{m_doc_name.data(), m_output.data(), m_datatype.data()};
    m_document = StartDocPrinterA(m_printer, 1, reinterpret_cast<LPBYTE>(&info));
    if (m_document == 0)
        m_doc_name.clear(), m_output.clear(), m_datatype.clear();
    return m_document;
}

int32_t CRawPrintJob::StartPage() {
    if (!m_printer || m_document == 0 || m_page_open)
        return 0;
    if (!StartPagePrinter(m_printer))
        return 0;
    m_page_open = 1;
    return 1;
}

bool CRawPrintJob::flush() {
    if (m_buffered > 0) {
        m_written = 0;
        if (!WritePrinter(m_printer, m_buffer.get(), DWORD(m_buffered), &m_written))
            m_written = 0;
        // The spooler may take only part. If it takes 600 of 1000 bytes, the other 400 move to the
        // front for the next flush, and the result is false.
        const int32_t taken = int32_t(std::min<DWORD>(m_written, DWORD(m_buffered)));
        std::memmove(m_buffer.get(), m_buffer.get() + taken, size_t(m_buffered - taken));
        m_buffered -= taken;
    }
    return m_buffered == 0;
}

uint32_t CRawPrintJob::Write(const uint8_t* data, uint32_t count) {
    m_accepted = 0;
    if (!data || !m_page_open)
        return 0;
    // A block larger than the whole buffer goes straight to the spooler. What is buffered has to
    // leave first, or the bytes would arrive out of order.
    if (count > uint32_t(m_buffer_size)) {
        if (!flush())
            return 0;
        m_written = 0;
        if (!WritePrinter(m_printer, const_cast<uint8_t*>(data), count, &m_written))
            m_written = 0;
        m_accepted = int32_t(std::min(m_written, DWORD(count)));
        return uint32_t(m_accepted);
    }
    // With a 64000-byte buffer holding 60000, a write of 10000 stores 4000, flushes, then stores
    // the other 6000 at the front. If the flush fails, 4000 is returned and the caller still holds
    // the rest.
    m_chunk = int32_t(std::min<uint32_t>(count, uint32_t(m_buffer_size - m_buffered)));
    std::memcpy(m_buffer.get() + m_buffered, data, size_t(m_chunk));
    m_buffered += m_chunk;
    m_accepted = m_chunk;
    if (uint32_t(m_accepted) == count)
        return count;
    if (flush()) {
        m_chunk = int32_t(std::min<uint32_t>(count - uint32_t(m_accepted), uint32_t(m_buffer_size)));
        std::memcpy(m_buffer.get(), data + m_accepted, size_t(m_chunk));
        m_buffered = m_chunk;
        m_accepted += m_chunk;
    }
    return uint32_t(m_accepted);
}

int32_t CRawPrintJob::EndPage() {
    if (m_page_open) {
        // Clears any older error, so that the cancel test below sees only what this attempt
        // reports. A cancelled job counts as a closed page; otherwise EndDoc and Close could never
        // get past it.
        SetLastError(ERROR_SUCCESS);
        if (flush() && EndPagePrinter(m_printer))
            m_page_open = 0;
        else if (GetLastError() == ERROR_PRINT_CANCELLED)
            m_page_open = 0;
    }
    return m_page_open ? 0 : 1;
}

int32_t CRawPrintJob::EndDoc() {
    // Without a document this is skipped and 1 is returned, which lets Close work straight after
    // Open.
    if (m_document != 0 && EndPage() == 1 && EndDocPrinter(m_printer)) {
        m_document = 0;
        m_doc_name.clear(), m_output.clear(), m_datatype.clear();
    }
    return m_document == 0 ? 1 : 0;
}

int32_t CRawPrintJob::Close() {
    // The handle and the buffer are given up only once the spooler has closed the printer; until
    // then a failed Close keeps both.
    if (m_printer && EndDoc() == 1 && ClosePrinter(m_printer)) {
        m_printer = nullptr;
        m_buffer.reset();
        m_buffered = 0;
        m_printer_name.clear();
    }
    return m_printer ? 0 : 1;
}

int32_t CRawPrintJob::GetDriverVersion(char* out, int32_t size) {
    if (m_printer_name.empty() || !out || size < kVersionTextSize)
        return 0;
    const int version = DeviceCapabilitiesA(m_printer_name.c_str(), nullptr, DC_DRIVER, nullptr, nullptr);
    // -1 is the failure value of DeviceCapabilities; formatted, it would pass for version
    // "-1.15.15".
    return version == -1 ? 0 : FormatDriverVersion(version, out, size);
}
