// GDI objects and drawing: the calls of Gdi.h but painting (Paint.cpp).

#include "platform/gdi/Objects.h"

#include "platform/modules/Resources.h"
#include "platform/settings/Registry.h"
#include "platform/user/Window.h"

#include <algorithm>
#include <utility>
#include <cstring>
#include <string>

namespace qvr::gdi {
namespace {

constexpr int kIconSide = 32;

// Answers a COLORREF, red in the low byte, so it must pass through rgb_of before it goes into a
// surface: COLOR_HIGHLIGHT is 0x800000 here and 0x000080 as a surface word. The text colours, and
// an index outside the list, come out black.
COLORREF system_color(int index) {
    switch (index) {
    case COLOR_WINDOW:
    case COLOR_BTNHIGHLIGHT:
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(192, 192, 192);
    case COLOR_BTNSHADOW:
    case COLOR_GRAYTEXT: return RGB(128, 128, 128);
    case COLOR_HIGHLIGHT: return RGB(0, 0, 128);
    default: return RGB(0, 0, 0);
    }
}

// The system's icons: a disc in the colour of the kind of message.
Surface system_icon_picture(uintptr_t id) {
    // These are surface words (0x00RRGGBB), not COLORREFs: 32513 gives red, 32515 yellow and other
    // ids blue.
    uint32_t color = 0x0000FF;
    if (id == 32513)
        color = 0xFF0000;
    else if (id == 32515)
        color = 0xFFFF00;
    Surface s(kIconSide, kIconSide, 0xC0C0C0);
    for (int y = 0; y < kIconSide; ++y)
        for (int x = 0; x < kIconSide; ++x) {
            // Centre (15, 15) and radius 14 make the disc span columns and rows 1 to 29, inside
            // the 32 × 32 picture.
            const int dx = x - 15, dy = y - 15;
            if (dx * dx + dy * dy <= 14 * 14)
                s.at(x, y) = color;
        }
    return s;
}

// The first picture of an .ico file: its DIB holds the colour image over
// the mask, so its height is twice the icon's.
std::optional<Surface> icon_from_file(std::span<const uint8_t> data) {
    // Six bytes of file header and one 16-byte directory entry must be there before the entry's
    // size (byte 14) and offset (byte 18) can be read.
    if (data.size() < 6 + 16)
        return std::nullopt;
    uint32_t size, offset;
    std::memcpy(&size, data.data() + 6 + 8, 4);
    std::memcpy(&offset, data.data() + 6 + 12, 4);
    // The offset is tested first so that the unsigned subtraction cannot wrap. With 1000 bytes of
    // data, offset 900 and size 200 are refused, as only 100 bytes remain.
    if (offset > data.size() || size > data.size() - offset)
        return std::nullopt;
    // A copy, because the header is changed below and `data` is read-only.
    std::vector<uint8_t> dib(data.begin() + offset, data.begin() + offset + size);
    if (dib.size() < sizeof(BITMAPINFOHEADER))
        return std::nullopt;
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib.data(), sizeof h);
    // A 32 × 32 icon states a height of 64. Halved, the header describes the colour image alone;
    // it has to be written back because the parser reads it from the bytes.
    h.biHeight /= 2;
    std::memcpy(dib.data(), &h, sizeof h);
    auto parsed = parse_packed_dib(dib);
    if (!parsed)
        return std::nullopt;
    return parsed->surface;
}

using Combine = uint32_t (*)(uint32_t destination, uint32_t source);

uint32_t take_source(uint32_t, uint32_t s) { return s; }

// The raster operations block transfers know: how a source pixel and the
// destination's combine (SRCCOPY, SRCPAINT, SRCAND, DSna).
Combine combine_of(DWORD rop) {
    switch (rop) {
    case SRCCOPY: return take_source;
    case SRCPAINT: return [](uint32_t d, uint32_t s) { return (d | s) & 0xFFFFFFu; };
    case SRCAND: return [](uint32_t d, uint32_t s) { return d & s; };
    case DSna: return [](uint32_t d, uint32_t s) { return d & ~s & 0xFFFFFFu; };
    default: return nullptr;
    }
}

// Scales by walking the destination and computing the source pixel for each place, so no
// destination pixel is left out when enlarging. Both rectangles are clipped pixel by pixel, so
// they may lie partly or wholly outside their surfaces. Pixels are written while others are still
// to be read: a caller copying within one surface must pass a copy as `src`.
void copy_rect(const Surface& src, int sx, int sy, int sw, int sh, Surface& dst, int x, int y, int w, int h,
               Combine combine = take_source) {
    // Nearest source pixel for each destination pixel: COLORONCOLOR.
    if (w == 0 || h == 0 || sw == 0 || sh == 0)
        return;
    for (int j = 0; j < std::abs(h); ++j) {
        // A negative size runs up or left from the starting edge, which mirrors the picture: x =
        // 10 with w = -4 writes columns 9, 8, 7, 6.
        const int dy = h > 0 ? y + j : y - 1 - j;
        const int syy = sy + static_cast<int>(static_cast<int64_t>(j) * sh / std::abs(h));
        for (int i = 0; i < std::abs(w); ++i) {
            const int dx = w > 0 ? x + i : x - 1 - i;
            // The product is formed in 64 bits so that large sizes cannot overflow. Stretching 4
            // pixels to 8, i = 5 reads source column 5 * 4 / 8 = 2; shrinking 8 to 4, i = 3 reads
            // column 6.
            const int sxx = sx + static_cast<int>(static_cast<int64_t>(i) * sw / std::abs(w));
            if (dst.contains(dx, dy) && src.contains(sxx, syy))
                dst.at(dx, dy) = combine(dst.at(dx, dy), src.at(sxx, syy));
        }
    }
}

} // namespace

// The system font's character set follows the machine's code page, the
// registry's HKEY_LOCAL_MACHINE "System\CurrentControlSet\Control\Nls\CodePage"
// value "ACP": the far-eastern code pages give their sets, any other ANSI.
static BYTE system_character_set() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Nls\\CodePage", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return ANSI_CHARSET;
    char text[16] = {};
    // One byte less than the buffer is offered, so the last zero stays and `text` is terminated
    // whatever the value holds. A value that does not fit fails the query and gives ANSI_CHARSET.
    DWORD size = sizeof text - 1, type = 0;
    const LONG read = RegQueryValueExA(key, "ACP", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_SZ)
        return ANSI_CHARSET;
    const std::string page = text;
    return page == "932" ? SHIFTJIS_CHARSET : page == "949" ? HANGEUL_CHARSET : page == "936" ? GB2312_CHARSET
         : page == "950" ? CHINESEBIG5_CHARSET : ANSI_CHARSET;
}

// Built on first use, under the language's guard for static locals, and never destroyed, so
// destructors that run at exit can still make GDI calls.
ObjectTable& ObjectTable::get() {
    static ObjectTable* const t = new ObjectTable;
    return *t;
}

// Makes the objects that exist for the whole process. The registry is read here, so a code page
// changed later does not alter the stock font.
ObjectTable::ObjectTable() {
    const COLORREF grays[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64), 0};
    // The order of `grays` is that of the indexes WHITE_BRUSH (0) to BLACK_BRUSH (4).
    for (int i = 0; i < 5; ++i)
        stock[i] = add(BrushObject{grays[i], false});
    stock[NULL_BRUSH] = add(BrushObject{0, true});
    stock[WHITE_PEN] = add(PenObject{RGB(255, 255, 255)});
    stock[BLACK_PEN] = add(PenObject{0});
    LOGFONT f{};
    // A negative height asks for the em size, here 11 pixels, not the height of the character
    // cell.
    f.lfHeight = -11;
    f.lfWeight = FW_NORMAL;
    std::strcpy(f.lfFaceName, "MS Sans Serif");
    stock[ANSI_VAR_FONT] = add(FontObject{f});
    LOGFONT system = f;
    system.lfCharSet = system_character_set();
    stock[SYSTEM_FONT] = add(FontObject{system});
    stock[DEFAULT_GUI_FONT] = add(FontObject{f});
    stock[DEFAULT_PALETTE] = add(PaletteObject{});
    // Thirty-two brushes match the range GetSysColorBrush accepts and the COLOR_x + 1 values (1 to
    // 32) that FillRect and GetObject understand.
    for (int i = 0; i < 32; ++i)
        sys_brushes[i] = add(BrushObject{system_color(i), false});
    arrow_cursor = add(IconObject{Surface(kIconSide, kIconSide), true, "arrow"});
    wait_cursor = add(IconObject{Surface(kIconSide, kIconSide), true, "wait"});
    cursor = arrow_cursor;
    // Must stay last: whatever was added above has a smaller handle and counts as stock, which
    // DeleteObject and DestroyIcon refuse. An object added after this line could be deleted by a
    // program.
    m_first_own = m_next;
}

// Takes no lock itself; callers hold the table's lock, apart from the constructor. Handles count
// upwards and a removed object's number is not handed out again, so a stale handle finds nothing
// instead of a newer object.
uint32_t ObjectTable::add(Object o) {
    const uint32_t h = m_next++;
    objects.emplace(h, std::move(o));
    return h;
}

// One comparison is enough because handles only grow. System colour brushes and the two cursors
// count as stock too, and so does 0.
bool ObjectTable::is_stock(uint32_t handle) const { return handle < m_first_own; }

// Counts device contexts as well as drawing objects. A memory context adds two, itself and its 1 ×
// 1 bitmap, and DeleteDC takes both away again.
size_t ObjectTable::own_count() const {
    return std::count_if(objects.begin(), objects.end(), [&](const auto& kv) { return !is_stock(kv.first); });
}

// Finds the window's surface, making the entry on first use, and fits it to the present client
// size. Resizing is done lazily here, so code that draws must come through this call rather than
// keep a surface's dimensions. The lock must be held.
WindowPaint& ObjectTable::window(HWND hwnd) {
    WindowPaint& w = windows[hwnd];
    RECT r{};
    GetClientRect(hwnd, &r);
    if (w.surface.width != r.right || w.surface.height != r.bottom) {
        Surface grown(r.right, r.bottom, rgb_of(system_color(COLOR_BTNFACE)));
        // Source and destination sizes are equal, so this is a plain copy of the shared top left
        // part. Going from 100 × 80 to 120 × 60 keeps 100 × 60 pixels, and the 20 new columns show
        // the button face colour.
        copy_rect(w.surface, 0, 0, std::min<int>(w.surface.width, r.right), std::min<int>(w.surface.height, r.bottom),
                  grown, 0, 0, std::min<int>(w.surface.width, r.right), std::min<int>(w.surface.height, r.bottom));
        w.surface = std::move(grown);
    }
    return w;
}

// The one way from a context to its pixels. For a window it also sets the flag that window_painted
// reports, even when the caller only reads, as GetPixel does. Null means that a memory context's
// bitmap is not in the table. The pointer may be used only while the lock is held.
Surface* ObjectTable::target_of(DcObject& dc) {
    if (dc.kind == DcKind::Window) {
        WindowPaint& w = window(dc.hwnd);
        w.painted = true;
        return &w.surface;
    }
    BitmapObject* b = find<BitmapObject>(dc.bitmap);
    return b ? &b->surface : nullptr;
}

std::string resource_name(const char* name) { return qvr::modules::resource_name(name); }

// Returns a copy, so the caller can look at the pixels after the lock is released. It goes to
// window() and not through target_of, so looking does not mark the window as painted.
std::optional<Surface> window_surface(HWND hwnd) {
    if (!IsWindow(hwnd))
        return std::nullopt;
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    return t.window(hwnd).surface;
}

bool window_painted(HWND hwnd) {
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    // A lookup with find, since indexing would create an entry for a window nobody has drawn on.
    auto it = t.windows.find(hwnd);
    return it != t.windows.end() && it->second.painted;
}

std::optional<Surface> bitmap_surface(HBITMAP bitmap) {
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    BitmapObject* b = t.find<BitmapObject>(id_of(bitmap));
    return b ? std::optional(b->surface) : std::nullopt;
}

std::optional<Surface> icon_surface(HICON icon) {
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    IconObject* i = t.find<IconObject>(id_of(icon));
    return i ? std::optional(i->picture) : std::nullopt;
}

std::optional<Surface> dc_surface(HDC hdc) {
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    DcObject* dc = t.find<DcObject>(id_of(hdc));
    // Goes through target_of, so for a window's context this does set the painted flag.
    Surface* s = dc ? t.target_of(*dc) : nullptr;
    return s ? std::optional(*s) : std::nullopt;
}

std::vector<PALETTEENTRY> palette_entries(HPALETTE palette) {
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    PaletteObject* p = t.find<PaletteObject>(id_of(palette));
    return p ? p->entries : std::vector<PALETTEENTRY>{};
}

std::optional<LOGFONT> font_of(HFONT font) {
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    FontObject* f = t.find<FontObject>(id_of(font));
    return f ? std::optional(f->font) : std::nullopt;
}

size_t live_object_count() {
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    return t.own_count();
}

bool wait_cursor_shown() {
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    return t.cursor == t.wait_cursor;
}

// Called with the lock held: fills a rectangle of a context's surface.
void fill(Surface& s, const RECT& r, uint32_t rgb) {
    // Right and bottom edges are excluded, and clipping makes empty or reversed rectangles paint
    // nothing. On an 8 × 8 surface, {-5, 0, 10, 4} fills columns 0 to 7 of rows 0 to 3.
    const int l = std::max<int>(0, r.left), tp = std::max<int>(0, r.top);
    const int rt = std::min<int>(s.width, r.right), b = std::min<int>(s.height, r.bottom);
    for (int y = tp; y < b; ++y)
        for (int x = l; x < rt; ++x)
            s.at(x, y) = rgb;
}

} // namespace qvr::gdi

using namespace qvr::gdi;

namespace {

// Runs `f` on a context with the lock held for the whole call. A handle that is not a context
// gives the zero value of f's return type: null, FALSE or 0. References passed to `f` must not
// outlive it, as another thread may then remove the context.
template <typename F> auto with_dc(HDC hdc, F&& f) -> decltype(f(std::declval<ObjectTable&>(), std::declval<DcObject&>())) {
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    DcObject* dc = t.find<DcObject>(id_of(hdc));
    if (!dc)
        return {};
    return f(t, *dc);
}

} // namespace

extern "C" {

// Each call makes a new context with default settings: two contexts of one window share its
// surface but not their colours, font or modes. Each stays in the table until ReleaseDC removes
// it.
HDC GetDC(HWND hwnd) {
    if (hwnd && !IsWindow(hwnd))
        return nullptr;
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    DcObject dc;
    dc.kind = DcKind::Window;
    dc.hwnd = hwnd;
    dc.brush = t.stock[WHITE_BRUSH];
    dc.pen = t.stock[BLACK_PEN];
    dc.font = t.stock[SYSTEM_FONT];
    dc.palette = t.stock[DEFAULT_PALETTE];
    return handle_of<HDC>(t.add(dc));
}

int ReleaseDC(HWND, HDC hdc) {
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    DcObject* dc = t.find<DcObject>(id_of(hdc));
    // Memory contexts are refused, since they own a bitmap that only DeleteDC removes. The window
    // argument is not looked at.
    if (!dc || dc->kind != DcKind::Window)
        return 0;
    // Only the context goes; the pixels belong to the window's entry and remain.
    t.objects.erase(id_of(hdc));
    return 1;
}

HDC CreateCompatibleDC(HDC) {
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    DcObject dc;
    dc.kind = DcKind::Memory;
    // Context and bitmap name each other, so this takes three steps: the bitmap is added first to
    // get its handle, then the context that holds it, and last the bitmap's selected_in is set to
    // the context's handle.
    dc.default_bitmap = t.add(BitmapObject{Surface(1, 1), 24, 0});
    dc.bitmap = dc.default_bitmap;
    dc.brush = t.stock[WHITE_BRUSH];
    dc.pen = t.stock[BLACK_PEN];
    dc.font = t.stock[SYSTEM_FONT];
    dc.palette = t.stock[DEFAULT_PALETTE];
    const uint32_t h = t.add(dc);
    t.find<BitmapObject>(dc.default_bitmap)->selected_in = h;
    return handle_of<HDC>(h);
}

BOOL DeleteDC(HDC hdc) {
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    DcObject* dc = t.find<DcObject>(id_of(hdc));
    if (!dc || dc->kind != DcKind::Memory)
        return FALSE;
    // Lets go of the program's bitmap, which would otherwise count as selected for ever:
    // DeleteObject would refuse it and no other context could take it.
    if (BitmapObject* b = t.find<BitmapObject>(dc->bitmap))
        b->selected_in = 0;
    // The default bitmap is erased first because `dc` points into the entry that the next line
    // removes. It goes even when another bitmap was selected at the end.
    t.objects.erase(dc->default_bitmap);
    t.objects.erase(id_of(hdc));
    return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
    switch (index) {
    case BITSPIXEL: return 24;
    case PLANES: return 1;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case RASTERCAPS: return 0;  // a true-colour screen: no RC_PALETTE
    case SIZEPALETTE: return 0;
    default: return 0;
    }
}

// The kind of the object decides which slot of the context changes. Programs keep the returned
// handle and select it back before deleting their bitmap, as DeleteObject refuses one that is
// still selected. Palettes get null here and go through SelectPalette.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    const uint32_t h = id_of(object);
    return with_dc(hdc, [&](ObjectTable& t, DcObject& dc) -> HGDIOBJ {
        auto it = t.objects.find(h);
        if (it == t.objects.end())
            return nullptr;
        uint32_t old = 0;
        if (auto* b = std::get_if<BitmapObject>(&it->second)) {
            // A window's context takes no bitmap, and a bitmap held by another context is refused.
            // Selecting the one this context already holds is allowed.
            if (dc.kind != DcKind::Memory || (b->selected_in && b->selected_in != id_of(hdc)))
                return nullptr;
            old = dc.bitmap;
            // The old bitmap is released before the new one is marked. When both are the same
            // bitmap, the reverse order would leave it selected but marked as free.
            if (BitmapObject* ob = t.find<BitmapObject>(old))
                ob->selected_in = 0;
            b->selected_in = id_of(hdc);
            dc.bitmap = h;
        } else if (std::holds_alternative<BrushObject>(it->second)) {
            old = std::exchange(dc.brush, h);
        } else if (std::holds_alternative<PenObject>(it->second)) {
            old = std::exchange(dc.pen, h);
        } else if (std::holds_alternative<FontObject>(it->second)) {
            old = std::exchange(dc.font, h);
        } else {
            return nullptr;
        }
        return handle_of<HGDIOBJ>(old);
    });
}

BOOL DeleteObject(HGDIOBJ object) {
    const uint32_t h = id_of(object);
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(h);
    // Contexts have their own calls, ReleaseDC and DeleteDC, which also tidy up what belongs to
    // them.
    if (it == t.objects.end() || t.is_stock(h) || std::holds_alternative<DcObject>(it->second))
        return FALSE;
    if (auto* b = std::get_if<BitmapObject>(&it->second); b && b->selected_in)
        return FALSE;
    t.objects.erase(it);
    return TRUE;
}

HGDIOBJ GetStockObject(int index) {
    if (index < 0 || index >= 20)
        return nullptr;
    ObjectTable& t = ObjectTable::get();
    // A slot holding 0 has no object, so indexes between the listed ones answer null.
    return t.stock[index] ? handle_of<HGDIOBJ>(t.stock[index]) : nullptr;
}

int GetObject(HGDIOBJ object, int size, void* out) {
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    const uint32_t h = id_of(object);
    if (BitmapObject* b = t.find<BitmapObject>(h)) {
        if (size < static_cast<int>(sizeof(BITMAP)) || !out)
            return 0;
        // Rows of a BITMAP are padded to 16 bits: 10 pixels of 24 bits are 240 bits, or 30 bytes.
        // The depth is the one recorded for the bitmap, which may differ from the 24-bit surface,
        // and bmBits is null because the pixels are not handed out.
        BITMAP bm{0, b->surface.width, b->surface.height, ((b->surface.width * b->bits_per_pixel + 15) / 16) * 2, 1,
                  static_cast<WORD>(b->bits_per_pixel), nullptr};
        std::memcpy(out, &bm, sizeof bm);
        return sizeof bm;
    }
    if (BrushObject* b = t.find<BrushObject>(h)) {
        if (size < static_cast<int>(sizeof(LOGBRUSH)) || !out)
            return 0;
        const LOGBRUSH lb{b->hollow ? 1u : 0u, b->color, 0};
        std::memcpy(out, &lb, sizeof lb);
        return sizeof lb;
    }
    // A value from 1 to 32 is read as COLOR_x + 1, so 16 describes COLOR_BTNFACE, (192, 192, 192).
    if (h > 0 && h <= 32 && size >= static_cast<int>(sizeof(LOGBRUSH)) && out) {
        const LOGBRUSH lb{0, system_color(static_cast<int>(h - 1)), 0};
        std::memcpy(out, &lb, sizeof lb);
        return sizeof lb;
    }
    if (FontObject* f = t.find<FontObject>(h)) {
        if (size < static_cast<int>(sizeof(LOGFONT)) || !out)
            return 0;
        std::memcpy(out, &f->font, sizeof f->font);
        return sizeof f->font;
    }
    return 0;
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
    // The limit bounds the memory of one bitmap: 16384 × 16384 pixels of four bytes are already 1
    // GiB.
    if (width < 0 || height < 0 || width > 16384 || height > 16384)
        return nullptr;
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    return handle_of<HBITMAP>(t.add(BitmapObject{Surface(width, height), 24, 0}));
}

HBITMAP CreateDIBitmap(HDC, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT) {
    if (!header || header->biWidth <= 0 || header->biHeight == 0)
        return nullptr;
    const int width = header->biWidth;
    // A negative height marks a top-down bitmap; the surface needs the number of rows.
    const int height = header->biHeight > 0 ? header->biHeight : -header->biHeight;
    Surface s(width, height);
    if (init & CBM_INIT) {
        if (!bits || !info)
            return nullptr;
        const BITMAPINFOHEADER& ih = info->bmiHeader;
        // Up to 8 bits a pixel is an index into a colour table, and biClrUsed = 0 means a full
        // one: 16 entries for 4 bits, 256 for 8. Deeper formats have none.
        const size_t colors = ih.biBitCount <= 8 ? (ih.biClrUsed ? ih.biClrUsed : (1u << ih.biBitCount)) : 0;
        // DIB rows are padded to 32 bits, unlike those GetObject reports: 10 pixels of 24 bits
        // take 32 bytes. The call carries no buffer length, so the caller must supply stride *
        // rows readable bytes.
        const size_t stride = ((static_cast<size_t>(ih.biWidth) * ih.biBitCount + 31) / 32) * 4;
        const size_t rows = ih.biHeight > 0 ? ih.biHeight : -static_cast<int64_t>(ih.biHeight);
        auto decoded = decode_dib(ih, info->bmiColors, colors, static_cast<const uint8_t*>(bits), stride * rows);
        if (!decoded)
            return nullptr;
        // The decoded surface replaces the blank one, so the size now follows `info`, while the
        // recorded depth is still taken from `header`.
        s = std::move(*decoded);
    }
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    return handle_of<HBITMAP>(t.add(BitmapObject{std::move(s), header->biBitCount, 0}));
}

HBITMAP LoadBitmap(HINSTANCE instance, const char* name) {
    if (!name)
        return nullptr;
    auto data = qvr::modules::find_binary(reinterpret_cast<HMODULE>(instance), "BITMAP", resource_name(name));
    if (!data)
        return nullptr;
    // A BITMAP resource is a packed DIB: header, colour table and pixels in a row, without the
    // BITMAPFILEHEADER of a .bmp file. Decoding comes before the lock is taken, so other threads
    // can draw meanwhile.
    auto dib = parse_packed_dib(*data);
    if (!dib)
        return nullptr;
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    return handle_of<HBITMAP>(t.add(BitmapObject{std::move(dib->surface), dib->bits_per_pixel, 0}));
}

HBRUSH CreateSolidBrush(COLORREF color) {
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    return handle_of<HBRUSH>(t.add(BrushObject{color & 0xFFFFFF, false}));
}

DWORD GetSysColor(int index) { return system_color(index); }

HBRUSH GetSysColorBrush(int index) {
    if (index < 0 || index >= 32)
        return nullptr;
    // These brushes are shared and count as stock; DeleteObject answers FALSE for them.
    return handle_of<HBRUSH>(ObjectTable::get().sys_brushes[index]);
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    if (!rect)
        return 0;
    // A brush argument of COLOR_x + 1 stands for that system colour.
    uintptr_t b = reinterpret_cast<uintptr_t>(brush);
    return with_dc(hdc, [&](ObjectTable& t, DcObject& dc) -> int {
        COLORREF color;
        if (b > 0 && b <= 32)
            color = system_color(static_cast<int>(b - 1));
        else if (BrushObject* br = t.find<BrushObject>(static_cast<uint32_t>(b)))
            color = br->color;
        else
            return 0;
        // A hollow brush succeeds without painting. This comes before target_of, so the window is
        // not marked as painted either.
        if (BrushObject* br = t.find<BrushObject>(static_cast<uint32_t>(b)); br && br->hollow)
            return 1;
        Surface* s = t.target_of(dc);
        if (!s)
            return 0;
        fill(*s, *rect, rgb_of(color));
        return 1;
    });
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    return with_dc(hdc, [&](ObjectTable& t, DcObject& dc) -> COLORREF {
        Surface* s = t.target_of(dc);
        if (!s || !s->contains(x, y))
            return 0xFFFFFFFF;
        // COLORREF and surface words hold red and blue in opposite places: RGB(255, 0, 0) is
        // 0x0000FF as an argument and 0xFF0000 in the surface. GetPixel converts back.
        s->at(x, y) = rgb_of(color);
        return color & 0xFFFFFF;
    });
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    return with_dc(hdc, [&](ObjectTable& t, DcObject& dc) -> COLORREF {
        Surface* s = t.target_of(dc);
        if (!s || !s->contains(x, y))
            return 0xFFFFFFFF;
        return colorref_of(s->at(x, y));
    });
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    // The setters of colours and modes hand back the former value so that a caller can restore it
    // after drawing.
    return with_dc(hdc, [&](ObjectTable&, DcObject& dc) { return std::exchange(dc.text_color, color); });
}

COLORREF GetTextColor(HDC hdc) {
    return with_dc(hdc, [&](ObjectTable&, DcObject& dc) { return dc.text_color; });
}

COLORREF GetBkColor(HDC hdc) {
    return with_dc(hdc, [&](ObjectTable&, DcObject& dc) { return dc.bk_color; });
}

int GetBkMode(HDC hdc) {
    // An unknown context gives 0, which is neither TRANSPARENT (1) nor OPAQUE (2).
    return with_dc(hdc, [&](ObjectTable&, DcObject& dc) { return dc.bk_mode; });
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
    return with_dc(hdc, [&](ObjectTable&, DcObject& dc) { return std::exchange(dc.bk_color, color); });
}

int SetBkMode(HDC hdc, int mode) {
    return with_dc(hdc, [&](ObjectTable&, DcObject& dc) { return std::exchange(dc.bk_mode, mode); });
}

// Both contexts are looked up under one lock, so with_dc, which finds a single context, is not
// used. Success is reported even when clipping leaves nothing to draw.
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int swidth, int sheight,
                DWORD rop) {
    const Combine combine = combine_of(rop);
    if (!combine)
        return FALSE;
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    DcObject* d = t.find<DcObject>(id_of(dest));
    DcObject* s = t.find<DcObject>(id_of(source));
    if (!d || !s)
        return FALSE;
    Surface* ds = t.target_of(*d);
    Surface* ss = t.target_of(*s);
    if (!ds || !ss)
        return FALSE;
    // Copy the source first: the two may be one surface.
    const Surface src = *ss;
    copy_rect(src, sx, sy, swidth, sheight, *ds, x, y, width, height, combine);
    return TRUE;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop) {
    // Equal sizes on both sides make the scaling in StretchBlt a one-to-one copy.
    return StretchBlt(dest, x, y, width, height, source, sx, sy, width, height, rop);
}

int StretchDIBits(HDC hdc, int x, int y, int width, int height, int sx, int sy, int swidth, int sheight,
                  const void* bits, const BITMAPINFO* info, UINT, DWORD rop) {
    if (!bits || !info || rop != SRCCOPY)
        return 0;
    const BITMAPINFOHEADER& ih = info->bmiHeader;
    const size_t colors = ih.biBitCount <= 8 ? (ih.biClrUsed ? ih.biClrUsed : (1u << ih.biBitCount)) : 0;
    // A negative width counts as 0 here; converted to an unsigned size as it is, it would become a
    // huge number.
    const size_t stride = ((static_cast<size_t>(std::max<LONG>(ih.biWidth, 0)) * ih.biBitCount + 31) / 32) * 4;
    const size_t rows = ih.biHeight > 0 ? ih.biHeight : -static_cast<int64_t>(ih.biHeight);
    auto src = decode_dib(ih, info->bmiColors, colors, static_cast<const uint8_t*>(bits), stride * rows);
    if (!src)
        return 0;
    // Source y of a bottom-up bitmap counts from its bottom row.
    const int top = ih.biHeight > 0 ? src->height - sy - sheight : sy;
    return with_dc(hdc, [&](ObjectTable& t, DcObject& dc) -> int {
        Surface* s = t.target_of(dc);
        if (!s)
            return 0;
        copy_rect(*src, sx, top, swidth, sheight, *s, x, y, width, height);
        // The answer counts source rows, whatever the destination height and however much was
        // clipped.
        return std::abs(sheight);
    });
}

int SetStretchBltMode(HDC hdc, int mode) {
    if (mode < BLACKONWHITE || mode > HALFTONE)
        return 0;
    // The mode is only remembered for GetStretchBltMode; copy_rect does not consult it.
    return with_dc(hdc, [&](ObjectTable&, DcObject& dc) { return std::exchange(dc.stretch_mode, mode); });
}

int GetStretchBltMode(HDC hdc) {
    return with_dc(hdc, [&](ObjectTable&, DcObject& dc) { return dc.stretch_mode; });
}

HPALETTE CreatePalette(const LOGPALETTE* palette) {
    if (!palette || palette->palVersion != 0x300 || palette->palNumEntries == 0)
        return nullptr;
    PaletteObject p;
    // palPalEntry is declared with one element but palNumEntries of them follow in memory; the
    // caller must have allocated them all.
    p.entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    return handle_of<HPALETTE>(t.add(std::move(p)));
}

HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL) {
    return with_dc(hdc, [&](ObjectTable& t, DcObject& dc) -> HPALETTE {
        // Checked first, so a handle of another kind leaves the context's palette as it was.
        if (!t.find<PaletteObject>(id_of(palette)))
            return nullptr;
        return handle_of<HPALETTE>(std::exchange(dc.palette, id_of(palette)));
    });
}

UINT RealizePalette(HDC hdc) {
    return with_dc(hdc, [&](ObjectTable& t, DcObject& dc) -> UINT {
        PaletteObject* p = t.find<PaletteObject>(dc.palette);
        return p ? static_cast<UINT>(p->entries.size()) : 0;
    });
}

UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries) {
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    PaletteObject* p = t.find<PaletteObject>(id_of(palette));
    // A start at or past the end is refused first, which keeps the subtraction below from
    // wrapping. With 256 entries, start 250 and count 10 give 6.
    if (!p || start >= p->entries.size())
        return 0;
    const UINT n = std::min<UINT>(count, static_cast<UINT>(p->entries.size()) - start);
    // With a null buffer the count is still returned, so a caller can ask how many entries there
    // are.
    if (entries)
        std::copy_n(p->entries.begin() + start, n, entries);
    return n;
}

HFONT CreateFontIndirect(const LOGFONT* font) {
    if (!font)
        return nullptr;
    FontObject f{*font};
    // The caller may have filled all 32 bytes of the name; the forced zero cuts it to 31
    // characters so it can be read as a string.
    f.font.lfFaceName[LF_FACESIZE - 1] = 0;
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    return handle_of<HFONT>(t.add(f));
}

HICON LoadIcon(HINSTANCE instance, const char* name) {
    if (!name)
        return nullptr;
    const auto id = reinterpret_cast<uintptr_t>(name);
    ObjectTable& t = ObjectTable::get();
    // System icons are asked for without an instance and by number. Each call draws a new object,
    // which is not stock, so DestroyIcon can remove it. With an instance, the same number is
    // looked up among the module's resources.
    if (!instance && id >= 32512 && id <= 32516) {
        std::lock_guard guard(t.lock);
        return handle_of<HICON>(t.add(IconObject{system_icon_picture(id), true, resource_name(name)}));
    }
    auto data = qvr::modules::find_binary(reinterpret_cast<HMODULE>(instance), "ICON", resource_name(name));
    if (!data)
        return nullptr;
    auto picture = icon_from_file(*data);
    if (!picture)
        return nullptr;
    std::lock_guard guard(t.lock);
    return handle_of<HICON>(t.add(IconObject{std::move(*picture), false, resource_name(name)}));
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    IconObject* i = t.find<IconObject>(id_of(icon));
    DcObject* dc = t.find<DcObject>(id_of(hdc));
    Surface* s = dc ? t.target_of(*dc) : nullptr;
    if (!i || !s)
        return FALSE;
    // Pictures of other sizes are scaled: each pixel of a 16 × 16 icon becomes a 2 × 2 block.
    copy_rect(i->picture, 0, 0, i->picture.width, i->picture.height, *s, x, y, kIconSide, kIconSide);
    return TRUE;
}

BOOL DestroyIcon(HICON icon) {
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    // Cursors are icon objects as well, so the stock test keeps the shared arrow and wait cursors
    // from being destroyed.
    if (!t.find<IconObject>(id_of(icon)) || t.is_stock(id_of(icon)))
        return FALSE;
    t.objects.erase(id_of(icon));
    return TRUE;
}

HCURSOR LoadCursor(HINSTANCE, const char* name) {
    ObjectTable& t = ObjectTable::get();
    // The name is compared as a pointer value, not as text: IDC_WAIT is a number in a pointer's
    // place. Other names, null included, give the arrow. The handles are shared, so repeated calls
    // add no objects.
    return handle_of<HCURSOR>(name == IDC_WAIT ? t.wait_cursor : t.arrow_cursor);
}

HCURSOR SetCursor(HCURSOR cursor) {
    ObjectTable& t = ObjectTable::get();
    uint32_t old;
    {
        // The lock covers only the exchange. It is released before the observer is told, so an
        // observer can ask wait_cursor_shown, which takes the same lock, and see the new cursor.
        std::lock_guard guard(t.lock);
        old = std::exchange(t.cursor, id_of(cursor));
    }
    if (auto* o = qvr::user::window_observer())
        o->window_changed(0);
    return handle_of<HCURSOR>(old);
}

HCURSOR GetCursor() { return handle_of<HCURSOR>(ObjectTable::get().cursor); }

} // extern "C"
