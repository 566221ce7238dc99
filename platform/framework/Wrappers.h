#pragma once
// Thin objects over the standard controls and GDI objects. A control wrapper
// is tied to a dialog's control by DDX_Control (or Attach) and speaks to it
// with the control's messages; a GDI wrapper owns its object and deletes it.

#include "platform/framework/Wnd.h"
#include "platform/gdi/Gdi.h"

#include <string>

class CButton : public CWnd {
public:
    int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
    void SetCheck(int check) const { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
};

class CStatic : public CWnd {
public:
    // Shows `bitmap`, which stays the caller's: the static never deletes a
    // bitmap set here. The bitmap shown before comes back and is the
    // caller's to delete from then on, one the static loaded from its
    // template included.
    HBITMAP SetBitmap(HBITMAP bitmap) const;
    HBITMAP GetBitmap() const;
};

class CEdit : public CWnd {
public:
    // SetSel(0, -1) selects the whole text.
    void SetSel(int start, int end) const { SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end); }
    void LimitText(int count) const { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(count)); }
};

class CComboBox : public CWnd {
public:
    int AddString(const char* text) const;
    int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
    // Gives -1 (CB_ERR) when nothing is selected, so check it before using it as an index.
    int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
    int SetCurSel(int index) const { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
    void ResetContent() const { SendMessage(CB_RESETCONTENT); }
    std::string GetLBText(int index) const;
};

class CSpinButtonCtrl : public CWnd {
public:
    // The upper limit goes in the low word and the lower in the high word, the reverse of the
    // slider and progress bar. SetRange(0, 100) sends 0x00000064. Both limits must fit 16 bits.
    void SetRange(int lower, int upper) const { SendMessage(UDM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(upper), static_cast<WORD>(lower))); }
    int SetPos(int pos) const { return static_cast<int>(SendMessage(UDM_SETPOS, 0, MAKELPARAM(static_cast<WORD>(pos), 0))); }
    // The position is the low word only, and the SHORT cast restores its sign: 0xFFFB comes back
    // as -5 rather than 65531.
    int GetPos() const { return static_cast<int>(static_cast<SHORT>(LOWORD(static_cast<DWORD>(SendMessage(UDM_GETPOS))))); }
};

class CSliderCtrl : public CWnd {
public:
    // Minimum in the low word, maximum in the high word: SetRange(0, 100) sends 0x00640000. Values
    // beyond 16 bits are cut, although SetPos passes its position whole.
    void SetRange(int min, int max, BOOL redraw = FALSE) const { SendMessage(TBM_SETRANGE, redraw, MAKELPARAM(static_cast<WORD>(min), static_cast<WORD>(max))); }
    void SetPos(int pos) const { SendMessage(TBM_SETPOS, TRUE, pos); }
    int GetPos() const { return static_cast<int>(SendMessage(TBM_GETPOS)); }
    void SetTicFreq(int frequency) const { SendMessage(TBM_SETTICFREQ, static_cast<WPARAM>(frequency)); }
};

class CProgressCtrl : public CWnd {
public:
    void SetRange(short lower, short upper) const { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(lower), static_cast<WORD>(upper))); }
    // Returns the position before the change, as StepIt does.
    int SetPos(int pos) const { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos))); }
    int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
    int StepIt() const { return static_cast<int>(SendMessage(PBM_STEPIT)); }
};

// A GDI object the wrapper owns: deleted with the wrapper or DeleteObject.
class CGdiObject {
public:
    CGdiObject() = default;
    // Runs after the derived part is gone, which is fine because the handle lives in this base
    // class and DeleteObject is not virtual.
    virtual ~CGdiObject() { DeleteObject(); }
    // A copy would hold the same handle and delete it a second time.
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;
    HGDIOBJ m_hObject = nullptr;
    BOOL Attach(HGDIOBJ object);
    HGDIOBJ Detach();
    BOOL DeleteObject();
};

class CBitmap : public CGdiObject {
public:
    BOOL LoadBitmap(UINT id);
    // Lends the handle without giving up ownership, and is null while nothing is loaded; do not
    // delete the result.
    operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
};

class CPalette : public CGdiObject {
public:
    BOOL CreatePalette(const LOGPALETTE* palette) { return Attach(::CreatePalette(palette)); }
    operator HPALETTE() const { return static_cast<HPALETTE>(m_hObject); }
};

class CFont : public CGdiObject {
public:
    BOOL CreateFontIndirect(const LOGFONT* font) { return Attach(::CreateFontIndirect(font)); }
    operator HFONT() const { return static_cast<HFONT>(m_hObject); }
};

// Painting a window in its WM_PAINT handler: BeginPaint for the life of
// the object, EndPaint when it goes.
class CPaintDC {
public:
    explicit CPaintDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : 0), m_hDC(BeginPaint(m_hWnd, &m_ps)) {}
    ~CPaintDC() { EndPaint(m_hWnd, &m_ps); }
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;
    operator HDC() const { return m_hDC; }
    PAINTSTRUCT m_ps{};

private:
    HWND m_hWnd;
    HDC m_hDC;
};

// A window's device context for the life of the object.
class CClientDC {
public:
    // A null wnd gives handle 0, for which GetDC returns the context of the whole screen. The
    // handle is kept here so that the release names the same window even if wnd has lost its own
    // by then.
    explicit CClientDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : 0), m_hDC(GetDC(m_hWnd)) {}
    ~CClientDC() {
        if (m_hDC)
            ReleaseDC(m_hWnd, m_hDC);
    }
    CClientDC(const CClientDC&) = delete;
    CClientDC& operator=(const CClientDC&) = delete;
    // Returns the object selected before. Select that one back before the wrapper of the new
    // object goes, since GDI objects should not be deleted while selected into a context.
    HGDIOBJ SelectObject(CGdiObject* object) const { return ::SelectObject(m_hDC, object ? object->m_hObject : nullptr); }
    HPALETTE SelectPalette(CPalette* palette, BOOL background) const {
        return ::SelectPalette(m_hDC, palette ? static_cast<HPALETTE>(*palette) : nullptr, background);
    }
    operator HDC() const { return m_hDC; }

private:
    HWND m_hWnd;
    HDC m_hDC;
};
