// A small program on the window layer: an MDI frame with a menu, a status bar and one
// child showing a synthetic 8-bit beam image that changes every few milliseconds.
//   uidemo [--screenshot FILE --after-frames N]   (--help: this usage)
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/queue.h"
#include "platform/ui/application.h"
#include "platform/ui/mdi.h"
#include "platform/ui/statusbar.h"

namespace {

using namespace dra;
using namespace dra::ui;

// The bits_ buffer has one byte per pixel with rows kWidth bytes apart, so the stride equals the
// width.
constexpr int kWidth = 256, kHeight = 192;
constexpr uint32_t kCmStart = 10400, kCmColourBar = 10130, kCmExit = 24310;
// EvTimer writes the frame number into the kFrameField edit gadget; kVideo is the " V" text gadget
// that main colours.
constexpr uint32_t kFrameField = 12110, kVideo = 12100;

// A Popup opens a submenu that collects the Items up to its EndPopup, and the final Item stands
// outside any popup.
const MenuEntry kMenu[] = {
    {MenuEntry::Popup, 0, "&File"},
    {MenuEntry::Item, kCmExit, "E&xit\tCtrl+Q"},
    {MenuEntry::EndPopup},
    {MenuEntry::Popup, 0, "&Options"},
    {MenuEntry::Item, kCmColourBar, "&Colour Bar"},
    {MenuEntry::EndPopup},
    {MenuEntry::Item, kCmStart, "S&tart!"},
};

// The beam: a Gaussian centred in the picture whose width breathes from frame to frame;
// the colour table runs from blue (index 0) through green to red (index 255).
class BeamView : public MdiChild {
 public:
  BeamView(MdiClient& client) : MdiChild(client, "<Frame 1>"), bits_(kWidth * kHeight) {
    for (int i = 0; i < 256; ++i) {
      // Each table entry is four bytes in B, G, R, 0 order. Example: i = 0 gives pure blue, i =
      // 255 gives pure red, and green peaks at 254 for i = 127 and i = 128.
      uint8_t* q = colours_ + 4 * i;
      q[0] = static_cast<uint8_t>(255 - i);                                // blue
      q[1] = static_cast<uint8_t>(i < 128 ? 2 * i : 2 * (255 - i));        // green
      q[2] = static_cast<uint8_t>(i);                                      // red
      q[3] = 0;
    }
    // Frame 1 is rendered here so the first paint already has a picture.
    Render(1);
  }

  void Render(int frame) {
    // The sine swings sigma between 22 and 34 pixels.
    const double sigma = 28.0 + 6.0 * std::sin(frame * 0.7);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        // The +0.5 samples pixel centres, so the peak sits symmetrically around the picture's
        // centre (128, 96). Example: pixel (127, 95) gives v ≈ 254.9, which rounds to 255.
        const double dx = x + 0.5 - kWidth / 2.0, dy = y + 0.5 - kHeight / 2.0;
        const double v = 255.0 * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
        // v never exceeds 255, so v + 0.5 truncates to at most 255 and fits in a byte.
        bits_[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(v + 0.5);
      }
    }
    char caption[32];
    std::snprintf(caption, sizeof caption, "<Frame %d>", frame);
    SetCaption(caption);
  }

 protected:
  void Paint(Painter& p, const Rect& invalid) override {
    const IndexedView v{bits_.data(), kWidth, kHeight, kWidth, colours_};
    // The invalid rectangle is ignored; the whole picture is stretched over the client on every
    // paint.
    p.StretchIndexed(v, Rect{0, 0, kWidth, kHeight}, p.Client());
  }

 private:
  std::vector<uint8_t> bits_;
  uint8_t colours_[1024];
};

class Client : public MdiClient {
 public:
  DRA_RESPONSE_TABLE_DECL;
  // main sets both pointers before it starts the timer, and EvTimer dereferences them.
  BeamView* view = nullptr;
  StatusBar* bar = nullptr;
  // This starts as true because main starts timer 1 itself.
  bool running = true;
  bool colourBar = true;
  int frame = 1;

  void CmStart() {
    running = !running;
    // Timer id 1 at 40 ms is the same timer main starts, so Stop and Start toggle it.
    if (running) SetTimer(GetHandle(), 1, 40);
    else KillTimer(GetHandle(), 1);
  }
  // The command enabler relabels the Start item to match the current state.
  void CeStart(CommandEnabler& ce) { ce.SetText(running ? "S&top!" : "S&tart!"); }
  void CmColourBar() { colourBar = !colourBar; }
  void CeColourBar(CommandEnabler& ce) { ce.SetCheck(colourBar ? 1 : 0); }
  void EvTimer(uint64_t) {
    ++frame;
    view->Render(frame);
    view->UpdateWindow();
    bar->SetGadgetText(kFrameField, std::to_string(frame));
    bar->SetMessage("Frame " + std::to_string(frame) + " shown");
    // This counts shown frames toward a screenshot request's --after-frames.
    Application::Instance()->FrameShown();
  }
};

DRA_RESPONSE_TABLE(Client, MdiClient, OnCommand<&Client::CmStart>(kCmStart),
                   OnCommandEnable<&Client::CeStart>(kCmStart),
                   OnCommand<&Client::CmColourBar>(kCmColourBar),
                   OnCommandEnable<&Client::CeColourBar>(kCmColourBar),
                   OnMessage<&Client::EvTimer>(WM_TIMER))

}  // namespace

int main(int argc, char** argv) {
  dra::IgnoreFileSizeSignal();  // a write beyond ulimit -f is a full disk, not the end
  // Help is checked before a window platform or Application is set up, so the usage prints and the
  // program exits with 0 straight away.
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::fputs("usage: uidemo [--screenshot FILE --after-frames N]\n", stdout);
      return 0;
    }
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!ChooseWindowPlatform("uidemo", args)) return 1;
  Application app(argc, argv);
  std::string error;
  const auto shot = TakeScreenshotArgs(args, &error);
  // A bad screenshot argument, such as a non-numeric frame count, ends the program with exit code
  // 2.
  if (!error.empty()) {
    std::fprintf(stderr, "uidemo: %s\n", error.c_str());
    return 2;
  }

  Client client;
  FrameWindow frame("UI demo", client, "DRA-UIDEMO");
  frame.SetMenu(kMenu);
  StatusBar bar(frame);
  bar.AddMessageArea();
  bar.AddText(kVideo, " V", 24, 18);
  bar.SetGadgetColours(kVideo, RGB(0, 0, 0), RGB(128, 255, 128));
  bar.AddText(0, "Frame", 48, 24);
  bar.AddEdit(kFrameField, 60, 24, 8, StatusBar::EditKind::Integer);
  bar.SetGadgetText(kFrameField, "1");
  frame.InsertBar(bar, FrameWindow::Edge::Bottom);
  frame.Move(40, 40, 640, 480);

  BeamView view(client);
  client.view = &view;
  client.bar = &bar;
  view.Create();
  // The normal rectangle {8, 8, 428, 338} gives a 420 x 330 window inside the client.
  view.SetPlacement(WindowPlacement{0, SW_SHOWNORMAL, {-1, -1}, {-1, -1}, {8, 8, 8 + 420, 8 + 330}});

  app.SetMainWindow(&frame);
  frame.Show(SW_SHOWNORMAL);
  view.Show();
  SetTimer(client.GetHandle(), 1, 40);
  // The screenshot is requested before Run, so the loop can take it once enough frames have been
  // shown.
  if (shot) app.RequestScreenshot(*shot);
  // Run's return value becomes the process exit code.
  return app.Run();
}
