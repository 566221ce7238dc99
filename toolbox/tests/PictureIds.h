#pragma once
// The ids of PictureTest.rc.
#define IDD_PICTURES 500
#define IDC_FITTED 1201
#define IDC_FRAMED 1202
#define IDC_UNSCALED 1203
#define IDC_NAMELESS 1204
