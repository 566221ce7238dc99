/*
 * Gives the tests compile-time names for the numbers by which dialogs and controls are looked up;
 * a number changed here must change in the resource script too, or the lookup finds nothing.
 */
#pragma once
// The ids of TestDialogs.rc.

constexpr int IDD_EVERY = 200;
constexpr int IDD_PAGE_A = 201;
constexpr int IDD_PAGE_B = 202;
constexpr int IDD_PAGE_C = 203;
constexpr int IDB_PAL8 = 130;
constexpr int IDC_NAME = 1001;
constexpr int IDC_COUNT = 1002;
constexpr int IDC_SPIN = 1003;
constexpr int IDC_LEVEL = 1004;
constexpr int IDC_PROGRESS = 1005;
constexpr int IDC_KIND = 1006;
constexpr int IDC_CHECK = 1007;
constexpr int IDC_RADIO1 = 1008;
constexpr int IDC_RADIO2 = 1009;
constexpr int IDC_RADIO3 = 1010;
constexpr int IDC_PICTURE = 1011;
constexpr int IDC_HIDDEN_DEFAULT = 1012;
constexpr int IDC_LATER = 1013;
constexpr int IDC_CENTERED = 1014;
constexpr int IDC_ICON = 1015;
