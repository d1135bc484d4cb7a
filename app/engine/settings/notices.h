// Change notices and commands the configuration hub and the pass/fail object send to the MDI
// client. A notice is posted with wParam equal to its number and lParam 0 (CC_NEW_FRAME carries
// the frame number in lParam). The results stages (CC_RESULTS, RESULTS_*) are in results.h.
#pragma once

#include <cstdint>

// Settings change notices, one per settings record (0x1458 lies in the range but is unused).
inline constexpr uint32_t CC_UPDATE_APERTURE = 0x1450;
inline constexpr uint32_t CC_UPDATE_CAMERA = 0x1451;
inline constexpr uint32_t CC_UPDATE_CAMERA_SPECIAL = 0x1452;
inline constexpr uint32_t CC_UPDATE_CAPTURE = 0x1453;
inline constexpr uint32_t CC_UPDATE_CAPTURE_TOOLBAR = 0x1454;
inline constexpr uint32_t CC_UPDATE_COMPUTATIONS = 0x1455;
inline constexpr uint32_t CC_UPDATE_DISPLAY = 0x1456;
inline constexpr uint32_t CC_UPDATE_DISPLAY_TOOLBAR = 0x1457;
inline constexpr uint32_t CC_UPDATE_LOGGING = 0x1459;
inline constexpr uint32_t CC_UPDATE_MISC = 0x145A;
inline constexpr uint32_t CC_UPDATE_PASSFAIL = 0x145B;
// The records of the File menu's dialogs, which no window shows: a change is told to the open
// dialogs alone (TSettingsDialogs::InForceChanged), never posted.
inline constexpr uint32_t CC_UPDATE_EXPORT = 0x1464;
inline constexpr uint32_t CC_UPDATE_FROG = 0x1465;
inline constexpr uint32_t CC_UPDATE_PRINT = 0x1466;
inline constexpr uint32_t CC_UPDATE_LOAD_SAVE = 0x1467;

// Frame and start-up notices.
inline constexpr uint32_t CC_NEW_FRAME = 0x1403;
inline constexpr uint32_t CC_INIT_DONE = 0x1410;

// What the windows report to the capture object: the frame is shown (CC_DISPLAY_DONE, lParam
// the frame) and its results are shown (CC_RESULTS_DONE).
inline constexpr uint32_t CC_DISPLAY_DONE = 0x1402;
inline constexpr uint32_t CC_RESULTS_DONE = 0x144A;
// A beam view asks to become the active one (lParam its window).
inline constexpr uint32_t CC_SET_ACTIVE_BEAM = 0x1404;
// Navigation keys the application object passes to the views (lParam: virtual key |
// modifier << 16).
inline constexpr uint32_t CC_VIRTUAL_KEY = 0x1470;
// Context-help mode on or off.
inline constexpr uint32_t CC_CONTEXT_HELP = 0x330B;
// The edit controls' notices to their parent (wParam the edit's id).
inline constexpr uint32_t CC_EDIT_RETURN = 0x2C01;
inline constexpr uint32_t CC_EDIT_TAB = 0x2C02;
inline constexpr uint32_t CC_EDIT_SET_FOCUS = 0x2C03;
inline constexpr uint32_t CC_EDIT_KILL_FOCUS = 0x2C04;

// The lParam of a command the program posts to itself on behalf of someone else (a remote
// client): it runs even in context-help mode, where a user's command shows its help instead.
// Whose work the command is travels as the post's mark (wParam's high half), never in lParam.
inline constexpr int64_t kProgramCommand = 0x50524F47;  // "PROG"
inline constexpr bool IsProgramCommand(int64_t lParam) { return (lParam & 0xFFFFFFFF) == kProgramCommand; }

// Run commands (also message numbers).
inline constexpr uint32_t CM_RUN_TOGGLE = 10400;
inline constexpr uint32_t CM_RUN_START = 10401;
inline constexpr uint32_t CM_RUN_STOP = 10402;
// A stop asked while a run was on (the run item while it says Stop!, a controller's STT): it
// stops the run still on, as that run takes its stop (Veltrim asks first), and never starts one:
// once that run has ended it does nothing.
inline constexpr uint32_t CM_RUN_STOP_ASKED = 10405;

// Menu commands the hub handles: each opens a settings dialog.
inline constexpr uint32_t CM_OPTIONS_APERTURE = 10101;
inline constexpr uint32_t CM_OPTIONS_CAMERA = 10102;
inline constexpr uint32_t CM_OPTIONS_CAPTURE = 10103;
inline constexpr uint32_t CM_OPTIONS_CAPTURE_TOOLBAR = 10104;
inline constexpr uint32_t CM_OPTIONS_COMP = 10105;
inline constexpr uint32_t CM_OPTIONS_DISPLAY = 10106;
inline constexpr uint32_t CM_OPTIONS_DISPLAY_TOOLBAR = 10107;
inline constexpr uint32_t CM_PASSFAIL = 10150;
inline constexpr uint32_t CM_PASSFAIL_QUANT = 10151;
inline constexpr uint32_t CM_PASSFAIL_ELLIP = 10152;
inline constexpr uint32_t CM_PASSFAIL_GAUSS = 10153;
inline constexpr uint32_t CM_PASSFAIL_TOPHAT = 10154;
inline constexpr uint32_t CM_PASSFAIL_DIVERG = 10155;

// Menu items whose check mark or text follows the misc settings.
inline constexpr uint32_t CM_SAVE_CONFIG_ON_EXIT = 10007;
inline constexpr uint32_t CM_APERTURE_TOOLBAR = 10120;
inline constexpr uint32_t CM_CAPTURE_TOOLBAR = 10121;
inline constexpr uint32_t CM_DISPLAY_TOOLBAR = 10122;

// Timer of the MDI client window that ends the pass/fail TTL pulse.
inline constexpr uint32_t kPassFailTimerId = 3;
inline constexpr uint32_t kPassFailPulseMs = 250;

// The pan/zoom navigator's display-zoom messages to the active beam view (data in wParam and
// lParam).
inline constexpr uint32_t CC_SPZ_UPDATE_RECT = 0x1461;
inline constexpr uint32_t CC_SPZ_UPDATE_PAN = 0x1462;
inline constexpr uint32_t CC_SPZ_UPDATE_ZOOM = 0x1463;
