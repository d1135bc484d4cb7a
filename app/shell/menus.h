// DRA-USB's menus: the main menu (resource 10000) and the Factory menu (10700), the command
// ids of their items and the texts the enablers give them.
//
// The tables are plain data (no window): the frame builds its menu bar from them and the tests
// read them. Which command runs where:
//   - File, Options, Pass/Fail and Factory commands and their enablers: the MDI client
//     (commands.cpp); the settings dialogs of Options and Pass/Fail are opened by the
//     configuration object, to which the MDI client passes those commands on;
//   - run commands (Start!/Stop!, Veltrim!, Generate Gain): the capture routing of the MDI client;
//   - Help: the application object; Exit and Window > Tile: the frame.
#pragma once

#include <cstdint>
#include <span>

#include "platform/ui/menu.h"

// File.
inline constexpr uint32_t CM_FILE_OPEN = 10001;
inline constexpr uint32_t CM_FILE_SAVE_AS = 10002;
inline constexpr uint32_t CM_FILE_SAVE_FROG = 10003;  // no item
inline constexpr uint32_t CM_FILE_EXPORT_IMAGE = 10004;
inline constexpr uint32_t CM_FILE_SAVE_CONFIG = 10005;
inline constexpr uint32_t CM_FILE_RESTORE_CONFIG = 10006;
// 10007 (Save Config On Exit, a check item) is CM_SAVE_CONFIG_ON_EXIT of notices.h.
inline constexpr uint32_t CM_FILE_SET_REFERENCE = 10008;
inline constexpr uint32_t CM_FILE_LOGGING = 10009;
// 10010 (Generate Gain) is CM_GENERATE_GAIN of capture.h.
inline constexpr uint32_t CM_FILE_LOAD_GAIN = 10012;
inline constexpr uint32_t CM_FILE_SAVE_GAIN_AS = 10013;
inline constexpr uint32_t CM_FILE_PRINT = 10020;  // no item: prints without the dialog
inline constexpr uint32_t CM_FILE_PRINTER_SETUP = 10021;
inline constexpr uint32_t CM_FILE_PRINT_DLG = 10022;
inline constexpr uint32_t CM_EXIT = 24310;

// Options (10101-10107 and the Pass/Fail items 10150-10155 are in notices.h; 10109 Password
// and the tool-bar items 10120-10122 too).
inline constexpr uint32_t CM_LAUNCH_BEAM_STABILITY = 10110;
inline constexpr uint32_t CM_CREATE_PALETTE = 10111;

// Window and Help.
inline constexpr uint32_t CM_WINDOW_TILE = 24362;
inline constexpr uint32_t CM_HELP_CONTENTS = 2001;
inline constexpr uint32_t CM_HELP_USING = 2002;
inline constexpr uint32_t CM_HELP_SEARCH = 2003;
inline constexpr uint32_t CM_HELP_ABOUT = 2009;
inline constexpr uint32_t CM_HELP_MANUAL = 2010;

// Factory (10710, Test, is CM_FACTORY_TEST of drapcmdc.h).
inline constexpr uint32_t CM_FACTORY_INTEGER_GAIN = 10701;
inline constexpr uint32_t CM_FACTORY_VXD_ERRORS = 10702;
inline constexpr uint32_t CM_FACTORY_PAN_ZOOM = 10703;
inline constexpr uint32_t CM_FACTORY_SAVE_CONFIG_BUTTON = 10704;
inline constexpr uint32_t CM_FACTORY_VELTRIM_OFF = 10705;
inline constexpr uint32_t CM_FACTORY_CHOP_NEGATIVE = 10706;
inline constexpr uint32_t CM_FACTORY_INVERT_FRAME_DATA = 10707;
inline constexpr uint32_t CM_FACTORY_DEMO_FRAMES = 10708;

// The main menu bar, menu 10000.
std::span<const dra::ui::MenuEntry> MainMenu();
// Items the menu resource has greyed (until their enablers first run).
std::span<const uint32_t> MainMenuGreyed();
// The Factory menu, 10700, shown as the pop-up kFactoryMenuTitle at kFactoryMenuPosition.
std::span<const dra::ui::MenuEntry> FactoryMenu();
inline constexpr char kFactoryMenuTitle[] = "Factor&y";
inline constexpr int kFactoryMenuPosition = 7;
// The Window pop-up, whose end lists the open windows.
inline constexpr int kWindowMenuPosition = 3;

// Texts the Options enabler gives the tool-bar items (10120 aperture, 10121 capture, 10122
// display); nullptr for another id.
const char* ToolbarItemText(uint32_t id, bool shown);
