#pragma once
// The ids of the toolbox's resources (Toolbox.rc), for the script and the code.

// The alert and the cartridge-changed dialog.
#define IDD_ALERT 135
#define IDD_CARTRIDGE 254
#define IDC_ALERT_SHOWME 1024
#define IDC_ALERT_RIGHT 1025
#define IDC_ALERT_GROUP 1026
#define IDC_ALERT_PICTURE 1027
#define IDC_ALERT_TEXT 1028
#define IDC_ALERT_CANCELJOB 1031
#define IDC_CARTRIDGE_SHOWME 1116
#define IDC_ORANGE_GROUP 1118
#define IDC_PURPLE_GROUP 1119
#define IDC_ORANGE_NEW 1120
#define IDC_ORANGE_SAME 1121
#define IDC_PURPLE_NEW 1122
#define IDC_PURPLE_SAME 1123
#define IDC_ORANGE_PICTURE 1127
#define IDC_PURPLE_PICTURE 1128

// Strings.
#define IDS_TOOLBOX_CAPTION 13
#define IDS_SHOW_ME 23
#define IDS_CANCEL_JOB 24
#define IDS_TRY_AGAIN 25
#define IDS_RESTART 26
#define IDS_USE_IN_TRAY 27
#define IDS_CONTINUE 28
#define IDS_CHOOSE_NEW_OR_SAME 130
#define IDS_CHOOSE_FOR_EACH 131

// The application: its refusal when the printer is on no LPT port, and the
// options' list without a printer.
#define IDS_NOT_ON_LPT 118
#define IDS_NO_LPT_PRINTER 124
