// A control's font made bold.

#include "toolbox/BoldFont.h"

#include "platform/user/MessageNumbers.h"

#include <cstdint>

namespace qvr::toolbox {

bool MakeFontBold(HWND control, CFont& font) {
    if (!control)
        return false;
    const auto current = reinterpret_cast<HFONT>(static_cast<uintptr_t>(::SendMessage(control, WM_GETFONT, 0, 0)));
    LOGFONT look;
    // WM_GETFONT gives null for a control drawing in the system font; such a control is left
    // alone.
    if (!current || !GetObject(current, sizeof look, &look) || look.lfWeight == 700)
        return false;
    look.lfWeight = 700;
    // The font is created before WM_SETFONT, so on failure the control keeps its old one.
    if (!font.CreateFontIndirect(&look))
        return false;
    ::SendMessage(control, WM_SETFONT, static_cast<WPARAM>(reinterpret_cast<uintptr_t>(static_cast<HFONT>(font))), TRUE);
    return true;
}

} // namespace qvr::toolbox

