#pragma once
// The reader of the maintenance pages' templates: a buffered reader over the
// LZ expansion library, with the number reading and the in-buffer blocks the
// page expander needs.

#include "platform/base/WinTypes.h"

#include <cstdint>
#include <memory>
#include <string>

class CTemplateFile {
public:
    static constexpr int32_t kDefaultBufferSize = 64000;
    static constexpr int32_t kMaxBufferSize = 65000;
    // ReadNumber's result for a number above INT32 (its digits are consumed).
    static constexpr int32_t kNumberTooLarge = -100;

    CTemplateFile() = default;
    CTemplateFile(const CTemplateFile&) = delete;
    CTemplateFile& operator=(const CTemplateFile&) = delete;
    ~CTemplateFile() { Close(); }

    // Opens `name` from the current directory, or, with a folder, from that
    // folder of the first CD-ROM drive (opened exclusively). 1; -2 not
    // opened; -3 no memory. `size` 1 to 65000 sets the buffer, else 64000.
    int32_t Open(const char* name, const char* cdrom_folder, int32_t size);

    // Bytes read (fewer at the end), 0 for a count of 0, -1 for a negative
    // count, -2 not open, or the LZ library's negative result.
    int32_t Read(uint8_t* out, int32_t count);

    // The address of *got contiguous bytes in the buffer (fewer than asked at
    // the end); null when not open, for a negative count or a count above
    // the buffer size.
    const uint8_t* TakeBytes(int32_t count, int32_t* got);

    // A decimal number, with an optional sign ('+' or '-', given in *sign,
    // else 0). 1 and the value (0 when no digit came); at the end of the
    // template 0 and value 0; a read's negative result; kNumberTooLarge.
    // The byte after the number is left to be read.
    int32_t ReadNumber(int32_t* value, char* sign = nullptr);

    // origin 0 start, 1 current, 2 end: not negative on success; -1 bad
    // origin; -2 not open; an LZ error.
    int32_t Seek(int32_t offset, int32_t origin);

    void Close();

    bool is_open() const { return m_handle > 0; }
    int32_t buffer_size() const { return m_buffer_size; }
    const std::string& file_name() const { return m_file_name; }
    const std::string& folder() const { return m_folder; }

private:
    int32_t fill(uint8_t* into, int32_t count);
    void drop_buffer();

    INT m_handle = 0;
    int32_t m_last_read = 0;
    int32_t m_left = 0;
    int32_t m_buffer_size = kDefaultBufferSize;
    std::unique_ptr<uint8_t[]> m_buffer;
    const uint8_t* m_last_chunk = nullptr;
    std::string m_file_name;
    std::string m_folder;
    int32_t m_position = 0;
    int32_t m_stale = 1;
};
