// The settings dialogs opened through the hub's menu commands, with a scripted user.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "app/dialogs/settingsdialogs.h"
#include "app/engine/acquire/usbcamera.h"
#include "app/engine/hub/tests/hub_fakes.h"
#include "platform/ui/dialog.h"

namespace dialogtest {

using dra::ui::ScriptedUser;

class Dialogs : public hubtest::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    MakeHub();
    service = MakeSettingsDialogs(nullptr);
    hub->SetSettingsDialogs(service.get());
    hub->SetHelpPopupFileName("/opt/dra/DRA-USB Help.chm::drausbhelp.TXT");
  }
  void TearDown() override {
    user.reset();
    HubFixture::TearDown();
  }
  // Opens the dialog of `resId` from its menu command with `script` as the user.
  void Open(int resId, ScriptedUser::Script script) {
    static const std::map<int, uint32_t> commands = {
        {14000, CM_OPTIONS_CAPTURE_TOOLBAR}, {17000, CM_OPTIONS_DISPLAY_TOOLBAR}, {19000, CM_PASSFAIL},
        {19100, CM_PASSFAIL_QUANT},          {19200, CM_PASSFAIL_ELLIP},          {19300, CM_PASSFAIL_GAUSS},
        {19400, CM_PASSFAIL_TOPHAT},         {19500, CM_PASSFAIL_DIVERG},         {11000, CM_OPTIONS_APERTURE},
        {12000, CM_OPTIONS_CAMERA},          {13000, CM_OPTIONS_CAPTURE},         {15000, CM_OPTIONS_COMP},
        {16000, CM_OPTIONS_DISPLAY}};
    user->Expect(resId, std::move(script));
    client.Pump();
    client.got.clear();
    client.Call([&] { EXPECT_TRUE(hub->Command(commands.at(resId))); });
    EXPECT_EQ(user->Pending(), 0u);
  }
  // Makes the hub again on the cameras the camera library lists now (simulated or GenICam),
  // with the settings dialogs; the USB camera object it took.
  TUSBCamera* RemakeHubOnTheCameras() {
    hub->SetSettingsDialogs(nullptr);
    hub.reset();
    vxd = nullptr;
    SetVxDFactory(USBCameraFactory());
    MakeHub();
    hub->SetSettingsDialogs(service.get());
    return dynamic_cast<TUSBCamera*>(hub->GetVxD());
  }
  size_t PassFailNotices() const {
    const auto n = client.Numbers(CC_UPDATE_PASSFAIL, CC_UPDATE_PASSFAIL);
    return n.size();
  }
  void SetComputations(bool ellip, int gaussMethod, int tophatMethod) {
    DRAComputationsStruct c = hub->GetComputations();
    c.Ellip = ellip;
    c.GaussMethod = gaussMethod;
    c.TophatMethod = tophatMethod;
    hub->SetComputations(c);
    client.Pump();
  }
  std::unique_ptr<ScriptedUser> user = std::make_unique<ScriptedUser>([](const std::string& why) { ADD_FAILURE() << why; });
  std::unique_ptr<TSettingsDialogService> service;
};


}  // namespace dialogtest
