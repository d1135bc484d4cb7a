// complib-demo --periphery: the component library's periphery on one form: the version labels
// of this program's own version information, a time spin edit and the what's-this button.
// With --whatsthis the button is pressed and the spin edit clicked (its help number is -7):
// the text pop-up opens beside it, and --screenshot takes the form with the pop-up.
#include "tools/complib-demo/periphery.h"

#include <QApplication>
#include <QBuffer>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QToolBar>
#include <memory>
#include <vector>

#include "complib/periphery/ui/timespinedit.h"
#include "complib/periphery/ui/versionlabels.h"
#include "complib/periphery/ui/whatsthisbutton.h"
#include "complib/periphery/versioninfo.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/ui/qt_bridge.h"
#include "platform/ui/window.h"

// This program's version information, read back by the version component.
[[gnu::used]] static const char kVersionBlock[] =
    "\x7f" "DRAVER\n"
    "Translation=04E40409\n"
    "040904e4\\ProductName=Component library demo\n"
    "040904e4\\FileVersion=1.0.2.0\n"
    "040904e4\\CompanyName=Halvick\n"
    "040904e4\\LegalCopyright=Copyright (C) Halvick\n"
    "040904e4\\FileDescription=Shows the component library's display and periphery\n"
    "Fixed\\FileVersion=1.0.2.0\n"
    "Fixed\\ProductVersion=1.0.0.0\n"
    "Fixed\\FileFlagsMask=3F\n"
    "Fixed\\FileType=1\n"
    "\x7f" "END\n";

namespace {

using namespace complib::periphery;
using dra::ui::Rect;

class Form : public dra::ui::Window {
 public:
  Form() : Window(nullptr, "Component library periphery") {}
};

// The form and a picture of it with every visible pop-up window over it.
QImage FormWithPopups(QWidget* form) {
  const QRect frame = form->frameGeometry();
  QRect all = frame;
  std::vector<QWidget*> popups;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w != form && w->isVisible() && (w->windowFlags() & Qt::Popup) == Qt::Popup) {
      popups.push_back(w);
      all = all.united(w->geometry());
    }
  }
  QImage out(all.size(), QImage::Format_RGB32);
  out.fill(Qt::white);
  QPainter p(&out);
  p.drawPixmap(form->geometry().topLeft() - all.topLeft(), form->grab());
  for (QWidget* w : popups) p.drawPixmap(w->geometry().topLeft() - all.topLeft(), w->grab());
  return out;
}

}  // namespace

int RunPeriphery(dra::ui::Application& app, bool pressWhatsThis, const std::string& screenshot) {
  (void)kVersionBlock;
  TVersionInfo version;
  Form form;
  std::vector<std::unique_ptr<dra::ui::Window>> children;  // destroyed before the form
  auto add = [&children](auto* w) {
    children.emplace_back(w);
    return w;
  };
  auto* product = add(new ui::TVersionInfoProductNameLabel(&form, 101, Rect{12, 44, 412, 64}));
  auto* fileVersion = add(new ui::TVersionInfoFileVersionLabel(&form, 102, Rect{12, 66, 412, 86}));
  auto* company = add(new ui::TVersionInfoCompanyNameLabel(&form, 103, Rect{12, 88, 412, 108}));
  auto* description = add(new ui::TVersionInfoGenericLabel(&form, 104, Rect{12, 110, 472, 130}));
  auto* fixed = add(new dra::ui::Static(&form, 105, "", Rect{12, 132, 472, 152}));
  add(new dra::ui::Static(&form, 106, "Exposure (h:mm:ss):", Rect{12, 172, 152, 194}));
  auto* spin = add(new ui::TTSpinEdit(&form, 107, Rect{160, 170, 270, 194}));
  form.Create();
  for (dra::ui::Window* child : form.Children()) {
    child->Create();
    child->Show();
  }
  form.Move(40, 40, 500, 260);

  description->SetStringEntry("FileDescription");
  for (ui::TCustomVersionInfoLabel* l : {static_cast<ui::TCustomVersionInfoLabel*>(product),
                                         static_cast<ui::TCustomVersionInfoLabel*>(fileVersion),
                                         static_cast<ui::TCustomVersionInfoLabel*>(company),
                                         static_cast<ui::TCustomVersionInfoLabel*>(description)})
    l->SetVersionInfo(&version);
  version.SetEnabled(true);  // the running program
  char numbers[120];
  std::snprintf(numbers, sizeof numbers, "File version %lu.%lu.%lu.%lu, product version %lu.%lu.%lu.%lu",
                version.FileVersionMajor(), version.FileVersionMinor(), version.FileVersionRelease(),
                version.FileVersionBuild(), version.ProductVersionMajor(), version.ProductVersionMinor(),
                version.ProductVersionRelease(), version.ProductVersionBuild());
  fixed->SetText(version.HasVersionInfo() ? numbers : "No version information");

  spin->Spin.SetTimeFormat(TTimeFormat::tfHHMMSS);
  spin->Spin.SetIncrement("00:01");
  spin->Spin.SetMinValue("0:00:00");
  spin->Spin.SetMaxValue("23:59:59");
  spin->SetText("0:02:30");
  spin->Widget()->setProperty("tag", -7);
  product->Widget()->setProperty("tag", 12);

  QWidget* client = form.ClientWidget();
  client->setProperty("helpForm", true);  // the form's controls are children of its client area
  // A button pair on its own, a tab stop: it takes the focus and steps the count beside it.
  auto* steps = new QLabel("Steps: 0", client);
  steps->setGeometry(326, 168, 100, 25);
  auto* pair = new ui::TTSpinButton(client);
  pair->move(300, 168);
  pair->SetTabStop(true);
  auto count = std::make_shared<int>(0);
  pair->OnUpClick = [steps, count] { steps->setText(QString("Steps: %1").arg(++*count)); };
  pair->OnDownClick = [steps, count] { steps->setText(QString("Steps: %1").arg(--*count)); };
  steps->show();
  pair->show();

  auto* bar = new QToolBar(client);
  bar->setGeometry(0, 0, 500, 34);
  auto* button = new ui::TWhatsThis(bar);
  button->PopupFile = "complib-demo-popups.txt";
  button->HelpFile = dra::ProgramFolder() + "/complib-demo.html";
  bar->addWidget(button);
  bar->show();

  app.SetMainWindow(&form);
  form.Show();
  if (pressWhatsThis) {
    QTimer::singleShot(50, client, [button, spin] {
      button->click();  // active: the next press chooses a control
      const QPoint at = spin->Widget()->mapToGlobal(spin->Widget()->rect().center());
      button->PressAt(at);
    });
  }
  if (!screenshot.empty()) {
    // The pair has the focus in the picture, its down button the focused one.
    QTimer::singleShot(100, client, [&form, pair] {
      form.Widget()->activateWindow();
      pair->setFocus(Qt::TabFocusReason);
      QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
      QApplication::sendEvent(pair, &down);
    });
    QTimer::singleShot(400, client, [&form, screenshot] {
      QByteArray png;
      QBuffer buffer(&png);
      const bool ok = buffer.open(QIODevice::WriteOnly) && FormWithPopups(form.Widget()).save(&buffer, "PNG") &&
                      dra::ReplaceFileAtomically(screenshot, std::string_view(png.constData(), static_cast<std::size_t>(png.size()))) == 0;
      QApplication::exit(ok ? 0 : 1);
    });
  }
  return app.Run();
}
