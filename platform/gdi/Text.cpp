// Text on GDI surfaces: the DC's font picks the nearest face of the glyphs
// made at build time (glyphs/Glyphs.h), and each character's coverage
// blends the text colour into the surface; an opaque background fills the
// character cells first. Characters outside printable ASCII draw as '?'.

#include "platform/gdi/Gdi.h"

#include "platform/gdi/Objects.h"
#include "platform/gdi/glyphs/Glyphs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qvr::gdi {
namespace {

// Draws and measures text for the GDI calls below from ready-made glyph bitmaps. The calls that
// draw or measure go through with_text, which takes the object table's lock, finds the context and
// passes the callback its face and colours as a TextState. Measuring adds up glyph advances;
// drawing blends glyph coverage into the context's surface in draw_run. DrawTextA first strips
// prefixes and splits lines, so its measured and drawn sizes come from the same lines. CreateFontA
// only fills a LOGFONT, and the face is picked again on each call.
uint32_t rgb(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

// Mixes each 8-bit channel on its own; the 127 rounds to nearest. Alpha 0 gives `under` and 255
// gives `over` exactly; black under white at alpha 128 gives (255 * 128 + 127) / 255 = 128. The
// top byte of the result is 0.
uint32_t blend(uint32_t under, uint32_t over, unsigned alpha) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const unsigned a = (under >> shift) & 0xFF, b = (over >> shift) & 0xFF;
        out |= ((a * (255 - alpha) + b * alpha + 127) / 255) << shift;
    }
    return out;
}

// The face for a font: the nearest em height, bold from FW_SEMIBOLD on.
const GlyphFace& face_for(const LOGFONT& f) {
    // A negative height is the em itself, a positive one the whole cell, of which the em is taken
    // as 85%: -11 gives 11, 16 gives 13. Zero asks for the default, 13.
    const int em = f.lfHeight < 0 ? -f.lfHeight : f.lfHeight > 0 ? f.lfHeight * 85 / 100 : 13;
    const bool bold = f.lfWeight >= 600;
    const GlyphFace* best = &glyph_faces()[0];
    // The first face of the wanted weight replaces the starting one whatever its size; after that
    // only a strictly nearer size wins, so a tie keeps the earlier face. With no face of that
    // weight, the first face stays.
    for (const GlyphFace& g : glyph_faces())
        if (g.bold == bold && (best->bold != bold || std::abs(g.pixels - em) < std::abs(best->pixels - em)))
            best = &g;
    return *best;
}

// The cast keeps bytes above 127 from becoming negative indices. The table starts at character 32,
// so 'A' (65) is entry 33, and a line feed takes entry 31, the '?'.
const Glyph& glyph_of(const GlyphFace& face, char c) {
    const auto u = static_cast<unsigned char>(c);
    return face.glyphs[(u >= 32 && u < 127 ? u : '?') - 32];
}

// Adds the same advances draw_run steps by, so a measured width matches the drawn one.
int width_of(const GlyphFace& face, std::string_view text) {
    int w = 0;
    for (char c : text)
        w += glyph_of(face, c).advance;
    return w;
}

// The DC's face and colours, read under the table's lock.
struct TextState {
    const GlyphFace* face = nullptr;
    COLORREF text = 0;
    COLORREF back = 0xFFFFFF;
    int mode = OPAQUE;
};

TextState text_state(ObjectTable& t, DcObject& dc) {
    LOGFONT f{};
    // Used when the context's font handle finds no font object, such as 0: an 11 pixel em of
    // regular weight.
    f.lfHeight = -11;
    if (FontObject* font = t.find<FontObject>(dc.font))
        f = font->font;
    return {&face_for(f), dc.text_color, dc.bk_color, dc.bk_mode};
}

// Holds the lock while `f` runs, so `f` must not call anything that takes it again: std::mutex is
// not recursive. True means the context was found, even if `f` had no surface to draw into.
template <typename F> bool with_text(HDC hdc, F&& f) {
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    DcObject* dc = t.find<DcObject>(id_of(hdc));
    if (!dc)
        return false;
    f(t, *dc, text_state(t, *dc));
    return true;
}

// `x` and `y` are the top-left of the first cell, not the baseline. Pixels off the surface or
// outside `clip` (right and bottom exclusive) are skipped one by one, so a glyph cut by an edge
// still shows its visible part.
void draw_run(Surface& s, const TextState& st, int x, int y, std::string_view text, const RECT* clip) {
    const GlyphFace& face = *st.face;
    for (char c : text) {
        const Glyph& g = glyph_of(face, c);
        for (int row = 0; row < face.height; ++row)
            for (int col = 0; col < g.advance; ++col) {
                const int px = x + col, py = y + row;
                if (!s.contains(px, py) ||
                    (clip && (px < clip->left || px >= clip->right || py < clip->top || py >= clip->bottom)))
                    continue;
                uint32_t& dst = s.at(px, py);
                // The background goes in before the blend, so partly covered edge pixels mix with
                // it and not with what was there before.
                if (st.mode == OPAQUE)
                    dst = rgb(st.back);
                dst = blend(dst, rgb(st.text), face.coverage[g.offset + row * g.advance + col]);
            }
        x += g.advance;
    }
}

// The text without its '&' marks ("&&" is one '&').
std::string without_prefixes(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Skipping the mark and appending what follows turns "&File" into "File" and "a&&b" into
        // "a&b". A '&' at the very end has nothing after it and is kept.
        if (text[i] == '&' && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

// Lines of the text within `width` (a word that does not fit alone stands on its own line).
std::vector<std::string> lines_of(const GlyphFace& face, const std::string& text, UINT format, int width) {
    std::vector<std::string> out;
    size_t start = 0;
    // `<=` lets an empty text give one empty line, and "a\n" give "a" and an empty line.
    while (start <= text.size()) {
        size_t end = (format & DT_SINGLELINE) ? std::string::npos : text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!(format & DT_WORDBREAK) || width_of(face, line) <= width) {
            out.push_back(line);
        } else {
            std::string current;
            size_t i = 0;
            while (i < line.size()) {
                const size_t space = line.find(' ', i);
                const std::string word = line.substr(i, space == std::string::npos ? std::string::npos : space - i);
                const std::string tried = current.empty() ? word : current + " " + word;
                // Lines are filled greedily, and the space at a break is dropped. With width 50,
                // two words of 30 each go on separate lines. The test for an empty `current` keeps
                // an overlong word from leaving an empty line before it.
                if (!current.empty() && width_of(face, tried) > width) {
                    out.push_back(current);
                    current = word;
                } else {
                    current = tried;
                }
                i = space == std::string::npos ? line.size() : space + 1;
            }
            out.push_back(current);
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

} // namespace
} // namespace qvr::gdi

using namespace qvr::gdi;

extern "C" {

HFONT CreateFontA(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                  DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                  DWORD iQuality, DWORD iPitchAndFamily, LPCSTR pszFaceName) {
    LOGFONT f{};
    f.lfHeight = cHeight;
    f.lfWidth = cWidth;
    f.lfEscapement = cEscapement;
    f.lfOrientation = cOrientation;
    f.lfWeight = cWeight;
    f.lfItalic = static_cast<BYTE>(bItalic);
    f.lfUnderline = static_cast<BYTE>(bUnderline);
    f.lfStrikeOut = static_cast<BYTE>(bStrikeOut);
    f.lfCharSet = static_cast<BYTE>(iCharSet);
    f.lfOutPrecision = static_cast<BYTE>(iOutPrecision);
    f.lfClipPrecision = static_cast<BYTE>(iClipPrecision);
    f.lfQuality = static_cast<BYTE>(iQuality);
    f.lfPitchAndFamily = static_cast<BYTE>(iPitchAndFamily);
    // Copies at most LF_FACESIZE - 1 characters; the zeroed struct supplies the terminator for
    // longer names.
    if (pszFaceName)
        std::strncpy(f.lfFaceName, pszFaceName, LF_FACESIZE - 1);
    return CreateFontIndirect(&f);
}

// The count sets the length, so the string needs no terminator. A negative count is refused
// because as size_t it would become huge.
BOOL TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c) {
    if (!lpString || c < 0)
        return FALSE;
    return with_text(hdc, [&](ObjectTable& t, DcObject& dc, const TextState& st) {
        if (Surface* s = t.target_of(dc))
            draw_run(*s, st, x, y, std::string_view(lpString, static_cast<size_t>(c)), nullptr);
    });
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, SIZE* psizl) {
    if (!lpString || c < 0 || !psizl)
        return FALSE;
    return with_text(hdc, [&](ObjectTable&, DcObject&, const TextState& st) {
        psizl->cx = width_of(*st.face, std::string_view(lpString, static_cast<size_t>(c)));
        psizl->cy = st.face->height;
    });
}

BOOL GetTextMetricsA(HDC hdc, TEXTMETRICA* tm) {
    if (!tm)
        return FALSE;
    return with_text(hdc, [&](ObjectTable&, DcObject&, const TextState& st) {
        const GlyphFace& f = *st.face;
        *tm = TEXTMETRICA{};
        tm->tmHeight = f.height;
        tm->tmAscent = f.ascent;
        tm->tmDescent = f.descent;
        // What the cell has beyond the em.
        tm->tmInternalLeading = f.height - f.pixels;
        tm->tmExternalLeading = f.external_leading;
        tm->tmAveCharWidth = f.average_width;
        tm->tmMaxCharWidth = f.max_width;
        tm->tmWeight = f.bold ? FW_BOLD : FW_NORMAL;
        tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
        // The range and default character agree with what glyph_of can draw.
        tm->tmFirstChar = 32;
        tm->tmLastChar = 126;
        tm->tmDefaultChar = '?';
        tm->tmBreakChar = ' ';
        tm->tmPitchAndFamily = 0x20 | 0x02; // Swiss, variable pitch
    });
}

int DrawTextA(HDC hdc, LPCSTR lpchText, int cchText, RECT* lprc, UINT format) {
    if (!lpchText || !lprc)
        return 0;
    const size_t n = cchText < 0 ? std::strlen(lpchText) : static_cast<size_t>(cchText);
    std::string text(lpchText, n);
    if (!(format & DT_NOPREFIX))
        text = without_prefixes(text);
    int height = 0;
    with_text(hdc, [&](ObjectTable& t, DcObject& dc, const TextState& st) {
        const GlyphFace& face = *st.face;
        const int width = lprc->right - lprc->left;
        const std::vector<std::string> lines = lines_of(face, text, format, width);
        height = static_cast<int>(lines.size()) * face.height;
        // Only the right and bottom edges move, and nothing is drawn. The wrapping width was taken
        // from the old edges above.
        if (format & DT_CALCRECT) {
            int widest = 0;
            for (const std::string& l : lines)
                widest = std::max(widest, width_of(face, l));
            lprc->right = lprc->left + widest;
            lprc->bottom = lprc->top + height;
            return;
        }
        Surface* s = t.target_of(dc);
        if (!s)
            return;
        int y = lprc->top;
        // Vertical placement applies to single-line text only: a 13 pixel cell in a rectangle 30
        // high starts (30 - 13) / 2 = 8 below its top.
        if ((format & DT_SINGLELINE) && (format & DT_VCENTER))
            y = lprc->top + (lprc->bottom - lprc->top - face.height) / 2;
        else if ((format & DT_SINGLELINE) && (format & DT_BOTTOM))
            y = lprc->bottom - face.height;
        for (const std::string& line : lines) {
            // Each line is aligned by its own width: 40 wide in 100, it is centred 30 from the
            // left.
            const int w = width_of(face, line);
            const int x = (format & DT_CENTER) ? lprc->left + (width - w) / 2
                          : (format & DT_RIGHT) ? lprc->right - w
                                                : lprc->left;
            draw_run(*s, st, x, y, line, (format & DT_NOCLIP) ? nullptr : lprc);
            y += face.height;
        }
    });
    // Still 0 when the context was not found; otherwise the height of the lines, even with no
    // surface to draw into.
    return height;
}

} // extern "C"
