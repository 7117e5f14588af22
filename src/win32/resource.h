// Resource identifiers of tessaly.exe: the dialog templates, pictures and strings, and
// the controls of the templates. Read by windres and by the C++ code alike.
#pragma once

#define IDD_ABOUTBOX 100
#define IDD_TESSALY_DIALOG 102
#define IDR_MAINFRAME 128
#define IDI_CLOSE 129
#define IDI_UPDATE 130
#define IDI_OPEN 131
#define IDD_CONFIG 141
#define IDI_SETTING 142
#define IDB_BANNER 144
#define IDS_APP_TITLE 57344

/* Template 102: the main window. */
#define IDC_BTN_SETTING 1000
#define IDC_BTN_UPDATE 1002
#define IDC_BTN_OPEN 1006
#define IDC_PROGRESS 1007
#define IDC_BTN_CLOSE 1008
#define IDC_GROUP_PROGRESS 1011
#define IDC_GROUP_FILE 1012
#define IDC_GROUP_LINK 1013
#define IDC_BANNER 1031
#define IDC_FILE_LABEL 1032
#define IDC_UNUSED_LABEL 1034

/* Template 141: the settings dialog. */
#define IDC_BAND_COLUMN1 1013
#define IDC_BAND_COLUMN2 1014
#define IDC_TIME_ZONE_EDIT 1025
#define IDC_TIME_ZONE_LABEL 1026
#define IDC_DAY_START_LABEL 1027
#define IDC_DAY_START_EDIT 1028
#define IDC_NIGHT_START_LABEL 1029
#define IDC_NIGHT_START_EDIT 1030
#define IDC_TWELVE_HOUR 1033
#define IDC_FREQ_DISPLAY 1034
