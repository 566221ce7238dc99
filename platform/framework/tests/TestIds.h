/*
 * Defines compile-time integers by which test code names page templates and controls, such as 301
 * for the page that holds control 1101.
 */
#pragma once
// The ids of TestResources.rc.
constexpr int IDD_OPTIONS = 300;
constexpr int IDD_PAGE_ONE = 301;
constexpr int IDD_PAGE_TWO = 302;
constexpr int IDD_PAGE_THREE = 303;
constexpr int IDC_COUNT = 1101;
constexpr int IDC_LOUD = 1102;
constexpr int IDC_SLOW = 1103;
constexpr int IDC_NORMAL = 1104;
constexpr int IDC_FAST = 1105;
constexpr int IDC_KIND = 1106;
constexpr int IDC_AFTER = 1107;
constexpr int IDS_GREETING = 400;
constexpr int IDS_COUNTED = 401;
