/*
 * Opens files for reading under numbered handles and serves their bytes from memory. An open finds
 * the host file, reads it whole and, when it begins with the SZDD magic, has libmspack expand it
 * from one memory buffer into another; the result goes into a process-wide table under a fresh
 * handle. Reads and seeks look the handle up there and work on the stored bytes and position, and
 * a close drops the entry. One mutex guards the table and the next handle number, and stays held
 * for the whole of a read or seek.
 */
#include "platform/lz/Lz.h"

#include "platform/files/Files.h"
#include "platform/files/SharedFile.h"
#include "platform/files/WindowsPath.h"

#include <mspack.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

using qvr::files::SharedFile;
namespace share = qvr::files::share;

constexpr unsigned char kSzddMagic[8] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};
constexpr size_t kSzddHeaderSize = 14;
constexpr INT kFirstHandle = 0x400;
constexpr DWORD kErrorReadFault = 30; // ERROR_READ_FAULT

// An open file: its expanded bytes, how many of them are sound, and the
// position.
struct LzFile {
    SharedFile file;
    std::vector<unsigned char> data;
    bool damaged = false; // data ends where the expansion failed
    size_t position = 0;
};

struct Table {
    std::mutex lock;
    std::map<INT, std::unique_ptr<LzFile>> files;
    INT next = kFirstHandle;
};

Table& table() {
    // Allocated and never deleted, so calls made while static objects are being destroyed at exit
    // still find the table and its lock.
    static Table* t = new Table;
    return *t;
}

// libmspack reads and writes through a system of our own over memory: the
// "file names" it is given are the addresses of these.
struct MemoryFile {
    const std::vector<unsigned char>* in = nullptr;
    std::vector<unsigned char>* out = nullptr;
    size_t position = 0;
};

mspack_file* memory_open(mspack_system*, const char* name, int) {
    return reinterpret_cast<mspack_file*>(const_cast<char*>(name));
}
void memory_close(mspack_file*) {}
int memory_read(mspack_file* f, void* buffer, int bytes) {
    auto* m = reinterpret_cast<MemoryFile*>(f);
    if (!m->in || bytes < 0)
        return -1;
    // The position cannot pass the end, since seeks are bounded and reads add only what was there,
    // so the subtraction does not wrap. At the end n is 0, which libmspack takes as the end of the
    // file.
    const size_t n = std::min<size_t>(static_cast<size_t>(bytes), m->in->size() - m->position);
    std::memcpy(buffer, m->in->data() + m->position, n);
    m->position += n;
    return static_cast<int>(n);
}
int memory_write(mspack_file* f, void* buffer, int bytes) {
    auto* m = reinterpret_cast<MemoryFile*>(f);
    if (!m->out || bytes < 0)
        return -1;
    const auto* p = static_cast<const unsigned char*>(buffer);
    m->out->insert(m->out->end(), p, p + bytes);
    return bytes;
}
int memory_seek(mspack_file* f, off_t offset, int mode) {
    auto* m = reinterpret_cast<MemoryFile*>(f);
    const off_t size = static_cast<off_t>(m->in ? m->in->size() : m->out->size());
    const off_t base = mode == MSPACK_SYS_SEEK_START ? 0 : mode == MSPACK_SYS_SEEK_CUR ? off_t(m->position) : size;
    if (base + offset < 0 || base + offset > size)
        return -1;
    m->position = static_cast<size_t>(base + offset);
    return 0;
}
off_t memory_tell(mspack_file* f) { return static_cast<off_t>(reinterpret_cast<MemoryFile*>(f)->position); }
void memory_message(mspack_file*, const char*, ...) {}
void* memory_alloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void memory_free(void* p) { std::free(p); }
// libmspack passes the source first and the destination second, the reverse of memmove.
void memory_copy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

// Filled by position, so the order must stay that of the fields in mspack_system.
mspack_system memory_system = {memory_open, memory_close, memory_read,    memory_write, memory_seek,
                               memory_tell, memory_message, memory_alloc, memory_free,  memory_copy, nullptr};

bool is_szdd(const std::vector<unsigned char>& raw) {
    return raw.size() >= sizeof kSzddMagic && std::memcmp(raw.data(), kSzddMagic, sizeof kSzddMagic) == 0;
}

// Expands an SZDD file into `file`: 1, or an LZERROR_ result for a file that
// cannot be expanded at all. Damage after the header keeps what came before it.
INT expand_szdd(const std::vector<unsigned char>& raw, LzFile& file) {
    // The magic alone is 8 bytes, so a file of 10 can pass is_szdd and still lack the fields read
    // below. It is refused, not read as a plain file.
    if (raw.size() < kSzddHeaderSize)
        return LZERROR_BADVALUE;
    if (raw[8] != 'A')
        return LZERROR_UNKNOWNALG;
    // The expanded length stands in bytes 10 to 13, lowest first, so the loop begins with the
    // highest. Bytes 10 27 00 00 (hex) make length 0, 0, 0x27 and then 0x2710, which is 10000.
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | raw[10 + i];
    msszdd_decompressor* d = mspack_create_szdd_decompressor(&memory_system);
    if (!d)
        return LZERROR_GLOBALLOC;
    MemoryFile in{&raw, nullptr, 0};
    MemoryFile out{nullptr, &file.data, 0};
    const int err = d->decompress(d, reinterpret_cast<const char*>(&in), reinterpret_cast<const char*>(&out));
    mspack_destroy_szdd_decompressor(d);
    if (err == MSPACK_ERR_NOMEMORY)
        return LZERROR_GLOBALLOC;
    if (file.data.size() > length)
        file.data.resize(length);
    // Fewer bytes than the header promises count as damage even when libmspack reports no error,
    // so a cut file is not taken for a shorter whole one.
    file.damaged = err != MSPACK_ERR_OK || file.data.size() < length;
    return 1;
}

// Turns what the style denies to others into what is shared with them: denying writes leaves
// reading. Mode bits that match no case, such as 0x50, give nullopt, and the open is refused.
std::optional<uint32_t> share_mode_of(WORD style) {
    switch (style & 0x70) {
    case OF_SHARE_COMPAT:
    case OF_SHARE_DENY_NONE:
        return share::kRead | share::kWrite;
    case OF_SHARE_EXCLUSIVE:
        return 0;
    case OF_SHARE_DENY_WRITE:
        return share::kRead;
    case OF_SHARE_DENY_READ:
        return share::kWrite;
    default:
        return std::nullopt;
    }
}

bool read_all(int fd, std::vector<unsigned char>& raw) {
    unsigned char chunk[65536];
    for (;;) {
        // The bytes gathered so far give the offset of the next read, so the descriptor's own
        // position is neither used nor moved.
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(raw.size()));
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        raw.insert(raw.end(), chunk, chunk + n);
    }
}

INT fail_open(DWORD error) {
    SetLastError(error);
    return LZERROR_BADINHANDLE;
}

// Runs `use` on the file of a handle under the table's lock;
// LZERROR_BADINHANDLE for a handle that is not open.
template <typename Use> auto with_file(INT handle, Use use) -> decltype(use(std::declval<LzFile&>())) {
    Table& t = table();
    // Held while `use` runs, so an LZClose on another thread cannot destroy the file in the middle
    // of a read. The mutex is not recursive: `use` must not call an LZ function itself.
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.files.find(handle);
    return it == t.files.end() ? LZERROR_BADINHANDLE : use(*it->second);
}

// LZOpenFileA without its guard against running out of memory.
INT open_file(LPCSTR lpFileName, WORD wStyle) {
    const std::optional<uint32_t> share_mode = share_mode_of(wStyle);
    // Whatever is left outside the share bits must be plain OF_READ. Style 0x0021 has a valid
    // share mode, but 0x0001 remains and the open is refused.
    if (!lpFileName || !share_mode || (wStyle & ~0x70) != OF_READ)
        return fail_open(ERROR_INVALID_PARAMETER);
    qvr::Result<qvr::files::HostPlace> place = qvr::files::to_host_place(lpFileName);
    if (!place)
        return fail_open(static_cast<DWORD>(place.error().code));
    qvr::Result<SharedFile> opened = SharedFile::open_beneath(place->drive_folder, place->path,
                                                              qvr::files::access::kRead, *share_mode,
                                                              qvr::files::Creation::OpenExisting);
    if (!opened)
        return fail_open(static_cast<DWORD>(opened.error().code));
    auto file = std::make_unique<LzFile>(LzFile{std::move(opened.value()), {}, false, 0});
    std::vector<unsigned char> raw;
    if (!read_all(file->file.fd(), raw))
        return fail_open(kErrorReadFault);
    if (is_szdd(raw)) {
        // These results go back as they are, without setting the last error; leaving the function
        // also closes the file.
        if (const INT r = expand_szdd(raw, *file); r < 0)
            return r;
    } else {
        file->data = std::move(raw);
    }
    // Locked only now, so reading and expanding a large file does not hold up calls on other
    // handles.
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    // Handles are not given again while open; after the last one they start over.
    while (t.files.count(t.next))
        t.next = t.next == INT32_MAX ? kFirstHandle : t.next + 1;
    const INT handle = t.next;
    // Moves on at each open, so a handle just closed is not given to the next file: if 0x400 is
    // opened and closed, the next open gets 0x401 and a late use of 0x400 fails.
    t.next = t.next == INT32_MAX ? kFirstHandle : t.next + 1;
    t.files.emplace(handle, std::move(file));
    return handle;
}

} // namespace

extern "C" {

INT LZOpenFileA(LPCSTR lpFileName, LPOFSTRUCT, WORD wStyle) {
    try {
        return open_file(lpFileName, wStyle);
    } catch (const std::bad_alloc&) {
        return LZERROR_GLOBALLOC;
    }
}

INT LZRead(INT hFile, LPSTR lpBuffer, INT cbRead) {
    return with_file(hFile, [&](LzFile& f) -> INT {
        if (!lpBuffer || cbRead < 0)
            return LZERROR_BADVALUE;
        const size_t left = f.data.size() - std::min(f.position, f.data.size());
        // Sound bytes are handed out first and the damage is told once they are used up. With 1500
        // sound bytes and reads of 1000, the results are 1000, 500 and LZERROR_READ. A read of 0
        // bytes still gives 0.
        if (left == 0 && f.damaged && cbRead > 0)
            return LZERROR_READ;
        const size_t n = std::min(left, static_cast<size_t>(cbRead));
        if (n > 0) // an empty file has no bytes to copy from
            std::memcpy(lpBuffer, f.data.data() + f.position, n);
        f.position += n;
        return static_cast<INT>(n);
    });
}

LONG LZSeek(INT hFile, LONG lOffset, INT iOrigin) {
    return with_file(hFile, [&](LzFile& f) -> LONG {
        if (iOrigin < 0 || iOrigin > 2)
            return LZERROR_BADVALUE;
        const int64_t base = iOrigin == 0 ? 0 : iOrigin == 1 ? int64_t(f.position) : int64_t(f.data.size());
        // Added in 64 bits, so a large offset is compared with the bounds as it is and not
        // wrapped. The end itself is a valid place; a refused seek leaves the position alone.
        const int64_t target = base + lOffset;
        if (target < 0 || target > static_cast<int64_t>(f.data.size()))
            return LZERROR_BADVALUE;
        f.position = static_cast<size_t>(target);
        return static_cast<LONG>(target);
    });
}

// Erasing the entry frees the bytes and lets go of the open file, which ends its share mode. A
// handle that is not in the table changes nothing.
void LZClose(INT hFile) {
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    t.files.erase(hFile);
}

} // extern "C"
