// The USB camera as the configuration hub's device object.
#include <memory>
#include <utility>

#include "app/engine/hub/config.h"
#include "app/engine/acquire/usbcamera.h"
#include "platform/base/queue.h"

namespace {

// The hub seen through what the camera object asks of it.
class TConfigCameraHost final : public TCameraHost {
 public:
  TConfigCameraHost(TConfig* config, TCameraShellHooks hooks) : Config(config), Hooks(std::move(hooks)) {}
  bool IsDemo() override { return Config->IsDemo(); }
  bool IsRunning() override { return Config->GetRunning(); }
  DRACaptureStruct GetCapture() override { return Config->GetCapture(); }
  void SetCapture(const DRACaptureStruct& capture) override { Config->SetCapture(capture); }
  DRAMiscStruct GetMisc() override { return Config->GetMisc(); }
  void SetMisc(const DRAMiscStruct& misc) override { Config->SetMisc(misc); }
  void GetCaptureThreadRecords(DRACameraStruct* camera, DRACaptureStruct* capture, DRAMiscStruct* misc) override {
    Config->GetCaptureThreadRecords(camera, capture, misc);
  }
  const char* GetEXEPath() override { return Config->GetEXEPath(); }
  void UpdateVSync(int state) override {
    if (Hooks.UpdateVSync) Hooks.UpdateVSync(state);
  }
  void SetInstanceCamera(int modelNumber, uint32_t serialNumber) override {
    if (Hooks.SetInstanceCamera) Hooks.SetInstanceCamera(modelNumber, serialNumber);
  }
  // Through the hub on the GUI thread, so that a remote controller or a client program gets
  // the text in place of a box when the failing action was theirs.
  int CameraMessageBox(const std::string& text, const std::string& caption, uint32_t flags) override {
    auto show = [&]() -> int64_t { return Config->OwnerlessMessageBox(text, caption, flags); };
    const dra::QueueId gui = dra::GuiQueue();
    if (gui == 0 || gui == dra::MessageQueue::Current().Id()) return static_cast<int>(show());
    return static_cast<int>(dra::InvokeOnQueue(gui, show));
  }

 private:
  TConfig* Config;
  TCameraShellHooks Hooks;
};

// Holds the host so that it is built before the camera object and outlives it (and its
// capture thread).
struct THostHolder {
  explicit THostHolder(std::unique_ptr<TConfigCameraHost> host) : Host(std::move(host)) {}
  std::unique_ptr<TConfigCameraHost> Host;
};

// The camera object together with the host it reads the hub through.
class THubUSBCamera final : private THostHolder, public TUSBCamera {
 public:
  THubUSBCamera(std::unique_ptr<TConfigCameraHost> host, dra::Handle client, dra::Clock* clock)
      : THostHolder(std::move(host)), TUSBCamera(Host.get(), client, clock) {}
};

}  // namespace

TVxDFactory USBCameraFactory(TCameraShellHooks hooks, dra::Clock* clock) {
  return [hooks, clock](TConfig* config, dra::Handle client) -> std::unique_ptr<TVxDCall> {
    return std::make_unique<THubUSBCamera>(std::make_unique<TConfigCameraHost>(config, hooks), client, clock);
  };
}
