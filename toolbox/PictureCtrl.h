#pragma once
// The toolbox's picture control: a static (tied by DDX_Control or
// SubclassDlgItem) that paints one bitmap at its top-left corner, fitted to
// its client area with the aspect ratio kept or unscaled, optionally in a
// coloured frame, optionally with the bitmap's own palette. A control whose
// template text names a bitmap resource shows it at its first paint.
//
// Ownership: the control owns the bitmap attached to it and its palette,
// and deletes them when it goes. SetBitmap and SetPicture hand back the
// bitmap they replace, which is the caller's from then on.
//
// What it keeps bounded: a bitmap read with its palette (LoadDib) is checked
// against the resource's size first (its header's own size, its colour
// count, its rows); one that does not fit is refused.

#include "platform/framework/Wrappers.h"

#include <string>

class CPictureCtrl : public CStatic {
public:
    CPictureCtrl() = default;

    // Loads the program's bitmap resource `name` (with its own palette when
    // `withPalette`) and shows it; the bitmap shown before, or null.
    HBITMAP SetPicture(const char* name, BOOL withPalette = FALSE);
    // Shows `bitmap` (null: none), which the control owns from now on; the
    // bitmap shown before, or null.
    HBITMAP SetBitmap(HBITMAP bitmap);
    // A frame of colour `code`: 0 black, 1 white, 2 red, 3 green, 4 blue,
    // any other black.
    void SetBorder(int code);
    void SetNoFit() { m_bFit = FALSE; }
    // The name of the resource shown; empty for a bitmap handed over.
    void GetPictureName(std::string& name) const { name = m_strName; }
    // Repaints where the part `rect` of the bitmap is drawn (fitted).
    void InvalidateBitmapRect(const RECT& rect);

    // What a fitted picture of bitmapWidth × bitmapHeight takes of a width ×
    // height area, the aspect ratio kept.
    static SIZE AspectFit(int width, int height, int bitmapWidth, int bitmapHeight);

protected:
    void OnPaint();
    DECLARE_MESSAGE_MAP()

private:
    // The resource with its palette: the bitmap, or null when it is missing
    // or malformed (then no palette either).
    HBITMAP load_dib(const char* name);

    CBitmap m_bitmap;
    bool m_bBitmapMade = false;  // the bitmap object exists (maybe empty)
    std::string m_strName;
    BOOL m_bFit = TRUE;
    BOOL m_bBorder = FALSE;
    COLORREF m_crBorder = 0;
    SIZE m_drawn{0, 0};
    RECT m_rcClient{0, 0, 0, 0};
    int m_nMarginX = 0;
    int m_nMarginY = 0;
    CPalette m_palette;
    HPALETTE m_hOldPalette = nullptr;
    BOOL m_bReleasePalette = TRUE;
};
