#pragma once
// The ids of the framework sample, shared by its code and Sample.rc.
#define IDD_COUNTER 100
#define IDD_ABOUT 101
#define IDD_SETTINGS 102
#define IDB_SAMPLE 130
#define IDC_PROGRESS 1000
#define IDC_SETTINGS 1001
#define IDC_HELLO 1002
#define IDC_STEP 1003
#define IDC_LOUD 1004
#define IDC_SLOW 1005
#define IDC_FAST 1006
#define IDC_SUMMARY 1007
#define IDC_LABEL 1008
#define IDC_PICTURE 1009
#define IDS_HELLO 200
#define IDS_SUMMARY 201
#define IDS_SLOW 202
#define IDS_FAST 203
