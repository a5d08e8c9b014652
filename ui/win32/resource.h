// Identifiers of the Win32 window's resources, controls and menu entries,
// shared by the resource script and the code.
#pragma once

#define IDI_FLASHDESK 1
#define IDB_IMAGELIST2 101

// Controls of frmBootload.
#define IDC_TOOLBAR1 100
#define IDC_STATUSBAR1 101
#define IDC_TXTOPERATION 102
#define IDC_PROGRESSBAR1 103
#define IDC_LBLNOTE 104
// Toolbar button i (1 to 9) has the command 1000 + i.
#define IDC_TOOLBAR_BUTTON_BASE 1000
// Port entry M_FPPort(i) is 2000 + i, bit-rate entry M_FPBaud(i) 2100 + i.
#define IDM_FPPORT_BASE 2000
#define IDM_FPBAUD_BASE 2100
#define IDM_ABOUT1 2201
// The Ctrl+O key.
#define IDM_OPEN_KEY 2301

// Controls of frmAbout.
#define IDC_ABOUT_ICON 300
#define IDC_LBLTITLE 301
#define IDC_LBLVERSION 302
