// The colours every picture of the product is drawn in, so that the toolbox,
// the cable test, the uninstaller and the CD tools look like one family.

#pragma once

#include <QColor>

namespace qvr::pictures::palette {

inline const QColor kWindow{192, 192, 192};   // the dialogs' face colour, behind icons
inline const QColor kWhite{255, 255, 255};
inline const QColor kInk{32, 36, 48};          // outlines and text
inline const QColor kShade{96, 100, 112};      // shadows, secondary lines
inline const QColor kBody{222, 218, 208};      // the printer's case
inline const QColor kBodyDark{170, 166, 156};
inline const QColor kPaper{252, 252, 248};
inline const QColor kAccent{36, 84, 160};      // the product's blue
inline const QColor kGood{40, 150, 70};
inline const QColor kBad{200, 40, 36};
inline const QColor kWarn{236, 170, 20};

// The cartridges: the black one and the photo colours, and the two the
// product's alerts name by colour.
inline const QColor kOrange{240, 128, 24};
inline const QColor kPurple{120, 60, 160};
inline const QColor kCyan{0, 160, 220};
inline const QColor kMagenta{210, 30, 140};
inline const QColor kYellow{250, 220, 0};
inline const QColor kBlack{24, 24, 24};

} // namespace qvr::pictures::palette
