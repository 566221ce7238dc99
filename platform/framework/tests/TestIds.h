/*
 * Numbers the dialogs from 300, the strings from 400 and the controls from 1101, no value twice,
 * so resource script and C++ code agree.
 */
#pragma once
// The ids of TestResources.rc, which includes this header.
#define IDD_OPTIONS 300
#define IDD_PAGE_ONE 301
#define IDD_PAGE_TWO 302
#define IDD_PAGE_THREE 303
#define IDD_MISMATCHED 304
#define IDC_COUNT 1101
#define IDC_LOUD 1102
#define IDC_SLOW 1103
#define IDC_NORMAL 1104
#define IDC_FAST 1105
#define IDC_KIND 1106
#define IDC_AFTER 1107
#define IDC_NAME 1108
#define IDC_LEVEL 1109
#define IDC_COPIES 1110
#define IDC_COPIES_SPIN 1111
#define IDS_GREETING 400
#define IDS_COUNTED 401
#define IDS_LONG 402
