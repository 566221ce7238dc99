/*
 * Reads a template through the LZ expansion library into one buffer and hands it out as copies, as
 * blocks inside the buffer or as parsed numbers. The m_left bytes from m_position on are the ones
 * the caller has yet to get, so the library's place in the file runs ahead of the caller's by
 * m_left. Reads use up that rest before they refill, and Seek either moves inside the buffer or
 * corrects for m_left and drops it. Nothing can be read until Open succeeds; another Open or Close
 * ends the earlier template.
 */
#include "toolbox/TemplateFile.h"

#include "platform/files/Files.h"
#include "platform/lz/Lz.h"

#include <cstring>
#include <new>

namespace {

constexpr DWORD kDriveListSize = 100;
constexpr DWORD kPathSize = 260;

// The root ("D:\") of the first CD-ROM drive, or empty.
std::string first_cdrom_root() {
    char drives[kDriveListSize] = {};
    const DWORD n = GetLogicalDriveStringsA(kDriveListSize, drives);
    // When the list does not fit, the call returns the size it needs, so a count this large means
    // the array holds no list to walk.
    if (n == 0 || n >= kDriveListSize)
        return {};
    for (const char* root = drives; *root; root += std::strlen(root) + 1) {
        if (GetDriveTypeA(root) == DRIVE_CDROM)
            return std::string(1, root[0]) + ":\\";
    }
    return {};
}

} // namespace

int32_t CTemplateFile::Open(const char* name, const char* cdrom_folder, int32_t size) {
    Close();
    if (!name)
        return -2;
    if (!cdrom_folder) {
        m_handle = LZOpenFileA(name, nullptr, OF_READ | OF_SHARE_COMPAT);
    } else {
        const std::string root = first_cdrom_root();
        if (root.empty())
            return -2;
        char previous[kPathSize] = {};
        const DWORD kept = GetCurrentDirectoryA(kPathSize, previous);
        // The name is looked up from the current directory, so the folder is made current just for
        // the open. The former directory is set back whether or not the open worked, provided its
        // whole path fitted.
        if (SetCurrentDirectoryA((root + cdrom_folder).c_str())) {
            m_handle = LZOpenFileA(name, nullptr, OF_READ | OF_SHARE_EXCLUSIVE);
            if (m_handle > 0)
                m_folder = cdrom_folder;
        }
        if (kept > 0 && kept < kPathSize)
            SetCurrentDirectoryA(previous);
    }
    if (m_handle <= 0) {
        m_handle = 0;
        m_folder.clear();
        return -2;
    }
    m_file_name = name;
    m_buffer_size = size >= 1 && size <= kMaxBufferSize ? size : kDefaultBufferSize;
    m_buffer.reset(new (std::nothrow) uint8_t[size_t(m_buffer_size)]);
    drop_buffer();
    if (!m_buffer) {
        Close();
        return -3;
    }
    return 1;
}

void CTemplateFile::drop_buffer() {
    m_left = 0;
    m_position = m_buffer_size;
    m_stale = 1;
}

// One read of the file; a negative result is the LZ library's.
int32_t CTemplateFile::fill(uint8_t* into, int32_t count) {
    m_last_read = LZRead(m_handle, reinterpret_cast<LPSTR>(into), count);
    if (m_last_read >= 0)
        m_stale = 0;
    return m_last_read;
}

int32_t CTemplateFile::Read(uint8_t* out, int32_t count) {
    if (!is_open())
        return -2;
    if (count < 0)
        return -1;
    if (count == 0)
        return 0;
    if (!out)
        return -1;
    if (m_left >= count) {
        std::memcpy(out, m_buffer.get() + m_position, size_t(count));
        m_position += count;
        m_left -= count;
        return count;
    }
    int32_t delivered = m_left;
    std::memcpy(out, m_buffer.get() + m_position, size_t(m_left));
    m_position += m_left;
    m_left = 0;
    // With a 1000-byte buffer, 200 bytes left and a count of 2500, the rest gives 200, this loop
    // gives 1000 twice, and the last fill gives 300 and leaves 700 for the next call.
    while (count - delivered >= m_buffer_size) {
        const int32_t n = fill(m_buffer.get(), m_buffer_size);
        if (n < 0)
            return n;
        std::memcpy(out + delivered, m_buffer.get(), size_t(n));
        delivered += n;
        m_position = m_buffer_size;
        if (n < m_buffer_size)
            return delivered;
    }
    if (delivered < count) {
        const int32_t n = fill(m_buffer.get(), m_buffer_size);
        if (n < 0)
            return n;
        const int32_t take = std::min(n, count - delivered);
        std::memcpy(out + delivered, m_buffer.get(), size_t(take));
        delivered += take;
        m_position = take;
        m_left = n - take;
    }
    return delivered;
}

const uint8_t* CTemplateFile::TakeBytes(int32_t count, int32_t* got) {
    int32_t none = 0;
    int32_t& given = got ? *got : none;
    given = 0;
    if (!is_open() || count < 0 || count > m_buffer_size)
        return nullptr;
    if (m_left >= count) {
        m_last_chunk = m_buffer.get() + m_position;
        m_position += count;
        m_left -= count;
        given = count;
        return m_last_chunk;
    }
    std::memmove(m_buffer.get(), m_buffer.get() + m_position, size_t(m_left));
    // There is room for at least one byte here, because m_left is below count and count is at most
    // the buffer size. The move and the fill overwrite earlier bytes, so a pointer from a previous
    // call does not outlast this one.
    const int32_t n = fill(m_buffer.get() + m_left, m_buffer_size - m_left);
    const int32_t held = m_left + std::max(n, 0);
    given = std::min(count, held);
    m_position = given;
    m_left = held - given;
    m_last_chunk = m_buffer.get();
    return m_last_chunk;
}

int32_t CTemplateFile::ReadNumber(int32_t* value, char* sign) {
    int32_t none = 0;
    int32_t& v = value ? *value : none;
    char no_sign = 0;
    char& s = sign ? *sign : no_sign;
    v = 0;
    s = 0;
    int64_t magnitude = 0;
    bool too_large = false;
    for (bool first = true;; first = false) {
        uint8_t b = 0;
        const int32_t r = Read(&b, 1);
        if (r != 1) {
            v = 0;
            s = 0;
            return r;
        }
        if (first && (b == '+' || b == '-')) {
            s = char(b);
            continue;
        }
        if (b < '0' || b > '9') {
            Seek(-1, 1);
            break;
        }
        magnitude = magnitude * 10 + (b - '0');
        // Holding the magnitude at the limit keeps the next multiplication inside 64 bits while
        // the remaining digits are consumed. -2147483648 also counts as too large, since the
        // magnitude is tested without its sign.
        if (magnitude > INT32_MAX) {
            too_large = true;
            magnitude = INT32_MAX;
        }
    }
    if (too_large) {
        s = 0;
        return kNumberTooLarge;
    }
    v = int32_t(s == '-' ? -magnitude : magnitude);
    return 1;
}

int32_t CTemplateFile::Seek(int32_t offset, int32_t origin) {
    if (!is_open())
        return -2;
    if (origin < 0 || origin > 2)
        return -1;
    if (origin == 1 && !m_stale && (offset < 0 ? m_position >= -int64_t(offset) : m_left >= offset)) {
        m_position += offset;
        m_left -= offset;
        return offset < 0 ? -offset : offset;
    }
    // From the file's own place, which is ahead of ours by what the buffer
    // still held.
    const int64_t file_offset = origin == 1 ? int64_t(offset) - m_left : offset;
    // The offset above needs m_left before it is cleared here. With the file at 64000 and 63000
    // bytes left, a move of 63500 becomes 500 from the file's place and ends at 64500, which is
    // the caller's 1000 plus 63500.
    drop_buffer();
    if (file_offset < INT32_MIN || file_offset > INT32_MAX)
        return -1;
    return LZSeek(m_handle, LONG(file_offset), origin);
}

void CTemplateFile::Close() {
    if (m_handle > 0)
        LZClose(m_handle);
    m_handle = 0;
    m_buffer.reset();
    m_last_chunk = nullptr;
    m_file_name.clear();
    m_folder.clear();
    m_left = 0;
    m_position = 0;
    m_stale = 1;
}
