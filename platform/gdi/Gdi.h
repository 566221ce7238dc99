#pragma once
// Drawing on in-memory RGB surfaces, with the platform's names: device
// contexts of windows and of memory, bitmaps, brushes, palettes, fonts,
// icons and cursors, and painting (BeginPaint, InvalidateRect).
//
// Every surface is 24-bit colour held as 0x00RRGGBB words, top row first;
// tests read them (Surface.h). The screen is a true-colour one: a palette
// selected and realised maps nothing (it is the colour table a bitmap came
// with), but palette calls answer as on such a screen and the palette
// messages still flow.
//
// Object handles are small numbers valid in the process that made them, so
// they fit the 32-bit message parameters (WM_SETFONT, STM_SETIMAGE). Objects
// belong to the process, not to a thread; a handle is free for reuse only
// after DeleteObject. Stock objects are never deleted.
//
// Window device contexts draw into the window's own surface, of its client
// size; the screen shows it for windows that paint themselves.

#include "platform/user/Types.h"
#include "platform/user/WindowState.h"

#include <stdint.h>

typedef uint32_t COLORREF;
typedef void* HGDIOBJ;
typedef struct HDC__* HDC;
typedef struct HBITMAP__* HBITMAP;
typedef struct HBRUSH__* HBRUSH;
typedef struct HPEN__* HPEN;
typedef struct HFONT__* HFONT;
typedef struct HPALETTE__* HPALETTE;
typedef struct HICON__* HICON;
typedef HICON HCURSOR;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return r | (g << 8) | (static_cast<COLORREF>(b) << 16); }
constexpr BYTE GetRValue(COLORREF c) { return c & 0xFF; }
constexpr BYTE GetGValue(COLORREF c) { return (c >> 8) & 0xFF; }
constexpr BYTE GetBValue(COLORREF c) { return (c >> 16) & 0xFF; }
constexpr const char* MAKEINTRESOURCE(uintptr_t id) { return reinterpret_cast<const char*>(id); }

struct SIZE {
    LONG cx;
    LONG cy;
};

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};

#pragma pack(push, 2)
struct BITMAPFILEHEADER {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

struct LOGBRUSH {
    UINT lbStyle;  // BS_SOLID 0, BS_HOLLOW 1
    COLORREF lbColor;
    uintptr_t lbHatch;
};

struct PALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
};

struct LOGPALETTE {
    WORD palVersion;
    WORD palNumEntries;
    PALETTEENTRY palPalEntry[1];
};

constexpr int LF_FACESIZE = 32;
// Character sets of a font (lfCharSet).
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE SHIFTJIS_CHARSET = 128;
constexpr BYTE HANGEUL_CHARSET = 129;
constexpr BYTE GB2312_CHARSET = 134;
constexpr BYTE CHINESEBIG5_CHARSET = 136;
struct LOGFONT {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr DWORD CBM_INIT = 0x04;
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086; // destination OR source
constexpr DWORD SRCAND = 0x008800C6;   // destination AND source
constexpr DWORD DSna = 0x00220326;     // destination AND NOT source
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int ANSI_VAR_FONT = 12;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;
constexpr int DEFAULT_PALETTE = 15;

// System colours.
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_3DDKSHADOW = 21;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;

// GetDeviceCaps indexes and answers.
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int RASTERCAPS = 38;
constexpr int SIZEPALETTE = 104;
constexpr int RC_PALETTE = 0x0100;

// Icons and cursors of the system.
#define IDI_APPLICATION MAKEINTRESOURCE(32512)
#define IDI_HAND MAKEINTRESOURCE(32513)
#define IDI_QUESTION MAKEINTRESOURCE(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCE(32515)
#define IDI_ASTERISK MAKEINTRESOURCE(32516)
#define IDC_ARROW MAKEINTRESOURCE(32512)
#define IDC_WAIT MAKEINTRESOURCE(32514)

extern "C" {

// Device contexts. GetDC(hwnd) draws into the window's surface (the
// desktop's for 0); ReleaseDC gives it back. CreateCompatibleDC makes a
// memory context holding a 1 × 1 bitmap until another is selected.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
int GetDeviceCaps(HDC hdc, int index);

// Selecting an object into a context returns the one it replaces (null for
// a handle of the wrong kind or a context that is gone). A bitmap can be in
// one memory context at a time.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
// FALSE for a stock object, an unknown handle, or a bitmap still selected.
BOOL DeleteObject(HGDIOBJ object);
HGDIOBJ GetStockObject(int index);
// Fills `out` with a BITMAP (bitmaps), a LOGFONT (fonts) or a LOGBRUSH
// (brushes; a brush given as COLOR_x + 1 is that system colour); returns the
// bytes written, 0 when the buffer is too small or the handle unknown.
int GetObject(HGDIOBJ object, int size, void* out);

// Bitmaps. A compatible bitmap is black. CreateDIBitmap with CBM_INIT takes
// its pixels from a device-independent bitmap (1, 4, 8, 24 or 32 bits, no
// compression, bottom-up or top-down). LoadBitmap reads the module's BITMAP
// resource by name or integer id (MAKEINTRESOURCE).
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                       const BITMAPINFO* info, UINT usage);
HBITMAP LoadBitmap(HINSTANCE instance, const char* name);

// Brushes and colours.
HBRUSH CreateSolidBrush(COLORREF color);
DWORD GetSysColor(int index);
HBRUSH GetSysColorBrush(int index);
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
COLORREF GetPixel(HDC hdc, int x, int y);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
COLORREF GetBkColor(HDC hdc);
int GetBkMode(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF color);
int SetBkMode(HDC hdc, int mode);

// Block transfers (SRCCOPY, SRCPAINT, SRCAND, DSna). Stretching with COLORONCOLOR takes the nearest
// source pixel; other modes stretch the same way here. StretchDIBits draws a
// device-independent bitmap's rectangle (source y counts from the bottom row
// of a bottom-up bitmap) and returns the rows drawn, 0 on failure.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop);
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int swidth,
                int sheight, DWORD rop);
int StretchDIBits(HDC hdc, int x, int y, int width, int height, int sx, int sy, int swidth, int sheight,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
int SetStretchBltMode(HDC hdc, int mode);
int GetStretchBltMode(HDC hdc);

// Palettes: the colour table of a bitmap. RealizePalette returns the
// entries of the selected palette that were mapped (all of them).
HPALETTE CreatePalette(const LOGPALETTE* palette);
HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL background);
UINT RealizePalette(HDC hdc);
UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries);

// Fonts: kept as described (the screen draws with the nearest face it has).
HFONT CreateFontIndirect(const LOGFONT* font);

// Text (Text.cpp). The DC's font chooses the nearest of the built-in faces
// (one sans-serif family at 11, 13 and 16 pixels to the em, regular and bold
// from FW_SEMIBOLD); characters outside printable ASCII draw as '?'. Text
// is drawn with its cell's top left at the point, in the text colour, over
// the background colour when the background mode is OPAQUE.
struct TEXTMETRICA {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_WORDBREAK = 0x0010;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_NOCLIP = 0x0100;
constexpr UINT DT_CALCRECT = 0x0400;
constexpr UINT DT_NOPREFIX = 0x0800;
constexpr int FF_SWISS = 0x20;
constexpr int VARIABLE_PITCH = 0x02;
HFONT CreateFontA(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                  DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                  DWORD iQuality, DWORD iPitchAndFamily, LPCSTR pszFaceName);
BOOL TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c);
// Lines break at '\n' (and with DT_WORDBREAK at blanks to fit the
// rectangle); '&' marks are dropped unless DT_NOPREFIX; DT_CALCRECT only
// measures. Answers the text's height.
int DrawTextA(HDC hdc, LPCSTR lpchText, int cchText, RECT* lprc, UINT format);
BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, SIZE* psizl);
BOOL GetTextMetricsA(HDC hdc, TEXTMETRICA* tm);

// Icons and cursors: the system's (IDI_*, IDC_*) and the module's ICON
// resources. DrawIcon draws the icon's 32 × 32 picture.
HICON LoadIcon(HINSTANCE instance, const char* name);
BOOL DrawIcon(HDC hdc, int x, int y, HICON icon);
BOOL DestroyIcon(HICON icon);
HCURSOR LoadCursor(HINSTANCE instance, const char* name);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

// Painting. InvalidateRect adds the rectangle (null: the client area) to
// the window's update region; a window whose region was empty gets one
// WM_PAINT posted. BeginPaint hands the region out and empties it, sending
// WM_ERASEBKGND first when an invalidation asked to erase (a window that
// does not handle it is filled with its class brush). ValidateRect empties
// the region (a WM_PAINT already posted still comes, with nothing to
// paint). UpdateWindow sends WM_PAINT at once when the region is not empty.
// A window made visible or shown, and its visible children, need painting
// whole.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND hwnd);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);

} // extern "C"
