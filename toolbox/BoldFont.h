#pragma once
// A control's font made bold, for the toolbox's headings and titles.

#include "platform/framework/Wrappers.h"

namespace qvr::toolbox {
// Gives `control` a bold copy of its font, kept in `font` (which must live
// as long as the control uses it); true when the font changed, false
// without a control or a font, or when it is bold already.
bool MakeFontBold(HWND control, CFont& font);
} // namespace qvr::toolbox
