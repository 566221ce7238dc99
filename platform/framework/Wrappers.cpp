// The control and GDI wrappers' calls that need more than one message.

#include "platform/framework/Wrappers.h"

#include "platform/framework/App.h"
#include "platform/user/PointerParam.h"

#include <cstring>
#include <utility>
#include <vector>

namespace {

// GDI handles are small numbers, so they travel in a 32-bit parameter.
LPARAM handle_param(HGDIOBJ object) { return static_cast<LPARAM>(reinterpret_cast<uintptr_t>(object)); }
// Going through uint32_t keeps a handle with its top bit set, such as 0x80000001, from being
// sign-extended when widened to a pointer.
HBITMAP bitmap_of(LRESULT value) { return reinterpret_cast<HBITMAP>(static_cast<uintptr_t>(static_cast<uint32_t>(value))); }

// Longest combo item text read back.
constexpr int kMaxItemText = 1024;

} // namespace

HBITMAP CStatic::SetBitmap(HBITMAP bitmap) const {
    return bitmap_of(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, handle_param(bitmap)));
}

HBITMAP CStatic::GetBitmap() const { return bitmap_of(SendMessage(STM_GETIMAGE, IMAGE_BITMAP)); }

// A null text is added as an empty item.
int CComboBox::AddString(const char* text) const {
    return static_cast<int>(SendMessage(CB_ADDSTRING, 0, qvr::user::PointerParam(text ? text : "")));
}

// Returns an empty string for a bad index or for text of 1024 characters or more, so an empty
// result does not prove that the item is empty.
std::string CComboBox::GetLBText(int index) const {
    const LRESULT length = SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index));
    if (length < 0 || length >= kMaxItemText)
        return {};
    // One more than the reported length, for the terminator; strnlen below keeps the read inside
    // this buffer.
    std::vector<char> text(static_cast<size_t>(length) + 1);
    const LRESULT got = SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), qvr::user::PointerParam(text.data()));
    return got < 0 ? std::string{} : std::string(text.data(), strnlen(text.data(), text.size()));
}

// Refuses a second object, so a handle already owned is not overwritten; call DeleteObject or
// Detach before reusing a wrapper.
BOOL CGdiObject::Attach(HGDIOBJ object) {
    if (!object || m_hObject)
        return FALSE;
    m_hObject = object;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach() { return std::exchange(m_hObject, nullptr); }

// Detach clears the member before the handle is deleted, so a later call, or the destructor, finds
// nothing left to delete.
BOOL CGdiObject::DeleteObject() { return m_hObject ? ::DeleteObject(Detach()) : FALSE; }

BOOL CBitmap::LoadBitmap(UINT id) { return Attach(::LoadBitmap(AfxGetResourceHandle(), MAKEINTRESOURCE(id))); }
