// The menu tables of DRA-USB.
#include "app/shell/menus.h"

#include "app/engine/capture/capture.h"
#include "app/engine/settings/notices.h"
#include "app/shell/drapcmdc.h"

namespace {

using dra::ui::MenuEntry;

constexpr MenuEntry kMainMenu[] = {
    {MenuEntry::Popup, 0, "&File"},
    {MenuEntry::Item, CM_FILE_OPEN, "&Load..."},
    {MenuEntry::Item, CM_FILE_SAVE_AS, "Save &As..."},
    {MenuEntry::Item, CM_FILE_EXPORT_IMAGE, "Export I&mage..."},
    {MenuEntry::Item, CM_FILE_SAVE_CONFIG, "&Save Config..."},
    {MenuEntry::Item, CM_FILE_RESTORE_CONFIG, "Rest&ore Config..."},
    {MenuEntry::Item, CM_SAVE_CONFIG_ON_EXIT, "Save &Config On Exit"},
    {MenuEntry::Item, CM_FILE_SET_REFERENCE, "Se&t Reference"},
    {MenuEntry::Item, CM_GENERATE_GAIN, "&Generate Gain"},
    {MenuEntry::Item, CM_FILE_LOAD_GAIN, "Loa&d Gain..."},
    {MenuEntry::Item, CM_FILE_SAVE_GAIN_AS, "Sa&ve Gain As..."},
    {MenuEntry::Item, CM_FILE_LOGGING, "Loggi&ng..."},
    {MenuEntry::Item, CM_FILE_PRINT_DLG, "&Print..."},
    {MenuEntry::Item, CM_FILE_PRINTER_SETUP, "P&rint Setup..."},
    {MenuEntry::Item, 24310, "E&xit"},
    {MenuEntry::EndPopup},
    {MenuEntry::Popup, 0, "&Options"},
    {MenuEntry::Item, CM_CAPTURE_TOOLBAR, "&Show Capture Toolbar"},
    {MenuEntry::Item, CM_DISPLAY_TOOLBAR, "S&how Display Toolbar"},
    {MenuEntry::Item, CM_APERTURE_TOOLBAR, "Sh&ow Aperture Toolbar"},
    {MenuEntry::Item, CM_OPTIONS_APERTURE, "&Aperture..."},
    {MenuEntry::Item, CM_OPTIONS_CAMERA, "&Camera..."},
    {MenuEntry::Item, CM_OPTIONS_CAPTURE, "Capt&ure..."},
    {MenuEntry::Item, CM_OPTIONS_CAPTURE_TOOLBAR, "Capture &Toolbar..."},
    {MenuEntry::Item, CM_OPTIONS_COMP, "Computatio&ns..."},
    {MenuEntry::Item, CM_OPTIONS_DISPLAY, "Beam &Display..."},
    {MenuEntry::Item, CM_OPTIONS_DISPLAY_TOOLBAR, "Display Tool&bar..."},
    {MenuEntry::Item, CM_LAUNCH_BEAM_STABILITY, "Launch Beam Stability..."},
    {MenuEntry::Item, CM_CREATE_PALETTE, "Create Palette..."},
    {MenuEntry::Item, CM_PASSWORD, "&Password..."},
    {MenuEntry::EndPopup},
    {MenuEntry::Popup, 0, "&Pass/Fail"},
    {MenuEntry::Item, CM_PASSFAIL, "&Pass/Fail..."},
    {MenuEntry::Item, CM_PASSFAIL_QUANT, "Pass/Fail &Quant..."},
    {MenuEntry::Item, CM_PASSFAIL_ELLIP, "Pass/Fail &Elliptical..."},
    {MenuEntry::Item, CM_PASSFAIL_GAUSS, "Pass/Fail &Gauss..."},
    {MenuEntry::Item, CM_PASSFAIL_TOPHAT, "Pass/Fail &Top Hat..."},
    {MenuEntry::Item, CM_PASSFAIL_DIVERG, "Pass/Fail &Divergence..."},
    {MenuEntry::EndPopup},
    {MenuEntry::Popup, 0, "&Window"},
    {MenuEntry::Item, CM_WINDOW_TILE, "&Tile"},
    {MenuEntry::EndPopup},
    {MenuEntry::Popup, 0, "&Help"},
    {MenuEntry::Item, CM_HELP_MANUAL, "&Operator's Manual"},
    {MenuEntry::Item, CM_HELP_ABOUT, "&About..."},
    {MenuEntry::EndPopup},
    {MenuEntry::Item, CM_RUN_TOGGLE, kMenuStartText},
    {MenuEntry::Item, CM_VELTRIM, "&Veltrim!"},
};

constexpr uint32_t kGreyed[] = {CM_FILE_SAVE_AS};

constexpr MenuEntry kFactoryMenu[] = {
    {MenuEntry::Item, CM_FACTORY_INTEGER_GAIN, "&Integer Gain Display"},
    {MenuEntry::Item, CM_FACTORY_VXD_ERRORS, "&VxD Error Codes"},
    {MenuEntry::Item, CM_FACTORY_PAN_ZOOM, "&Pan/Zoom Location"},
    {MenuEntry::Item, CM_FACTORY_SAVE_CONFIG_BUTTON, "&Save Config Button"},
    {MenuEntry::Item, CM_FACTORY_VELTRIM_OFF, "&Veltrim Off"},
    {MenuEntry::Item, CM_FACTORY_INVERT_FRAME_DATA, "&Invert FrameData"},
    {MenuEntry::Item, CM_FACTORY_CHOP_NEGATIVE, "&Chop Negative Pixel"},
    {MenuEntry::Item, CM_FACTORY_DEMO_FRAMES, "Make &Demo Frames"},
    {MenuEntry::Item, CM_FACTORY_TEST, "&Test"},
};

}  // namespace

std::span<const dra::ui::MenuEntry> MainMenu() { return kMainMenu; }
std::span<const uint32_t> MainMenuGreyed() { return kGreyed; }
std::span<const dra::ui::MenuEntry> FactoryMenu() { return kFactoryMenu; }

const char* ToolbarItemText(uint32_t id, bool shown) {
  switch (id) {
    case CM_APERTURE_TOOLBAR: return shown ? "Hide Aperture Toolbar" : "Show Aperture Toolbar";
    case CM_CAPTURE_TOOLBAR: return shown ? "Hide Capture Toolbar" : "Show Capture Toolbar";
    case CM_DISPLAY_TOOLBAR: return shown ? "Hide Display Toolbar" : "Show Display Toolbar";
    default: return nullptr;
  }
}
