#pragma once
// The process's GDI objects behind the handles of Gdi.h. One lock guards the
// table; it is never held while a message is sent.

#include "platform/gdi/Surface.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace qvr::gdi {

struct BitmapObject {
    Surface surface;
    int bits_per_pixel = 24;
    uint32_t selected_in = 0;  // the memory context holding it, 0 when none
};
struct BrushObject {
    COLORREF color = 0;
    bool hollow = false;
};
struct PenObject {
    COLORREF color = 0;
};
struct FontObject {
    LOGFONT font{};
};
struct PaletteObject {
    std::vector<PALETTEENTRY> entries;
};
struct IconObject {
    Surface picture;  // 32 × 32
    bool system = false;
    std::string name;
};

enum class DcKind { Window, Memory };

struct DcObject {
    DcKind kind = DcKind::Memory;
    HWND hwnd = 0;
    uint32_t bitmap = 0;  // memory contexts: the selected bitmap
    uint32_t default_bitmap = 0;
    uint32_t brush = 0;
    uint32_t pen = 0;
    uint32_t font = 0;
    uint32_t palette = 0;
    int stretch_mode = BLACKONWHITE;
    COLORREF text_color = 0;
    COLORREF bk_color = 0xFFFFFF;
    int bk_mode = OPAQUE;
};

using Object = std::variant<BitmapObject, BrushObject, PenObject, FontObject, PaletteObject, IconObject, DcObject>;

struct WindowPaint {
    Surface surface;
    bool painted = false;
    bool update_pending = false;
    bool erase = false;
    RECT update{};
};

class ObjectTable {
public:
    static ObjectTable& get();

    std::mutex lock;
    std::map<uint32_t, Object> objects;
    std::map<HWND, WindowPaint> windows;
    uint32_t stock[20] = {};
    uint32_t sys_brushes[32] = {};
    uint32_t cursor = 0;
    uint32_t wait_cursor = 0;
    uint32_t arrow_cursor = 0;

    uint32_t add(Object o);
    template <typename T> T* find(uint32_t handle) {
        auto it = objects.find(handle);
        return it == objects.end() ? nullptr : std::get_if<T>(&it->second);
    }
    bool is_stock(uint32_t handle) const;
    size_t own_count() const;
    // The surface a context draws into (the caller holds the lock); null
    // when the context is gone.
    Surface* target_of(DcObject& dc);
    // The window's paint record, its surface sized to the client area.
    WindowPaint& window(HWND hwnd);

private:
    ObjectTable();
    uint32_t m_next = 0x100;
    uint32_t m_first_own = 0;
};

template <typename H> uint32_t id_of(H handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }
template <typename H> H handle_of(uint32_t id) { return reinterpret_cast<H>(static_cast<uintptr_t>(id)); }

void fill(Surface& s, const RECT& r, uint32_t rgb);

} // namespace qvr::gdi
