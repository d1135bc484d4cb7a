#include "clients/recorder/recorderwin.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidget>

#include <cctype>

#include "clients/recorder/charts.h"
#include "platform/base/clock.h"
#include "platform/base/queue.h"
#include "platform/base/services.h"
#include "platform/ui/qt_bridge.h"

namespace dra::pointrec {

namespace {

// Shows an 8-bit chart bitmap 1:1.
class ChartView : public QWidget {
 public:
  ChartView(gdi::Bitmap8* bitmap, QWidget* parent) : QWidget(parent), bitmap_(bitmap) {
    setFixedSize(bitmap->Width(), bitmap->Height());
  }
  std::function<void(int x, int y)> onClick;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && onClick) onClick(e->position().toPoint().x(), e->position().toPoint().y());
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const dra::ui::IndexedView v{bitmap_->Bits(), bitmap_->Width(), bitmap_->Height(), bitmap_->Stride(),
                                 reinterpret_cast<const std::uint8_t*>(bitmap_->Colours())};
    p.drawImage(0, 0, dra::ui::ToRgbImage(v));
  }

 private:
  gdi::Bitmap8* bitmap_;
};

QColor QtColour(std::uint8_t entry) {
  const std::uint32_t c = ChartRgb(entry);
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

double Now() {
  const dra::LocalTime t = dra::GetClock().Now();
  return DateTimeValue(t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds);
}

// The Print button's picture: a printer (the desktop's own when its theme has one).
QIcon PrinterIcon() {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(QColor(0, 0, 0));
  p.setBrush(QColor(255, 255, 255));
  p.drawRect(4, 1, 7, 5);   // the paper going in
  p.setBrush(QColor(192, 192, 192));
  p.drawRect(1, 6, 13, 6);  // the body
  p.setBrush(QColor(255, 255, 255));
  p.drawRect(4, 10, 7, 4);  // the sheet coming out
  p.fillRect(11, 8, 2, 1, QColor(0, 160, 0));
  p.end();
  return QIcon::fromTheme("document-print", QIcon(pm));
}

QIcon ProgramQIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) {
    const gdi::Bitmap8 b = DrawProgramIcon(size);
    const dra::ui::IndexedView v{b.Bits(), b.Width(), b.Height(), b.Stride(),
                                 reinterpret_cast<const std::uint8_t*>(b.Colours())};
    icon.addPixmap(QPixmap::fromImage(dra::ui::ToRgbImage(v)));
  }
  return icon;
}

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string WithoutCr(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

}  // namespace

struct TRecorderWindow::Ui {
  gdi::Bitmap8 stripBmp = NewChartBitmap(894, 320);
  gdi::Bitmap8 peakBmp = NewChartBitmap(333, 309);
  gdi::Bitmap8 centroidBmp = NewChartBitmap(333, 309);
  gdi::Bitmap8 scaleBmp = NewChartBitmap(13, 309);
  QWidget* root = nullptr;
  QAction* actions[8] = {};  // by CM_* - 200
  QLineEdit* limit = nullptr;
  QLineEdit* samples = nullptr;
  QPlainTextEdit* memo = nullptr;
  ChartView *strip = nullptr, *peak = nullptr, *centroid = nullptr, *scale = nullptr;
  QCheckBox* boxes[kSeriesCount] = {};
  QLabel *radius = nullptr, *maxR = nullptr, *avgR = nullptr, *sdevR = nullptr;
  QRadioButton *originZero = nullptr, *originAvg = nullptr;
  QLabel* status = nullptr;
  QSystemTrayIcon* tray = nullptr;
  QTimer* timer = nullptr;
  QTimer* attach = nullptr;
  std::unique_ptr<QPrinter> printer;
};

TRecorderWindow::TRecorderWindow() : Window(nullptr, kWindowCaption, 0, Shape::Custom), ui_(std::make_unique<Ui>()) {
  trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  DrawColourScale(ui_->scaleBmp);
  control_.OnNewFrame = [this](dra::clients::TDrausbControl&) { NewFrame(); };
}

TRecorderWindow::~TRecorderWindow() {
  if (ui_->tray) ui_->tray->hide();
}

QWidget* TRecorderWindow::BuildWidget(QWidget* parent) {
  Ui& u = *ui_;
  auto* root = new QWidget(parent);
  u.root = root;
  QFont font("Arial");
  font.setBold(true);
  font.setPixelSize(13);
  root->setFont(font);
  auto* outer = new QVBoxLayout(root);
  outer->setContentsMargins(4, 0, 4, 4);
  outer->setSpacing(2);

  // Tool bar, sample limit and count.
  auto* top = new QHBoxLayout;
  auto* bar = new QToolBar(root);
  bar->setIconSize(QSize(16, 16));
  struct Act {
    std::uint32_t id;
    const char* text;
    const char* hint;
    QStyle::StandardPixmap icon;
    bool separator;
  } acts[] = {{CM_RESUME, "&Resume", "Resume operation", QStyle::SP_MediaPlay, false},
              {CM_PAUSE, "&Pause", "Pause operation", QStyle::SP_MediaPause, false},
              {CM_RESET, "&Reset chart", "Reset all", QStyle::SP_BrowserReload, false},
              {CM_PRINT_SETUP, "&Print setup", "Printer setup", QStyle::SP_FileDialogDetailedView, true},
              {CM_PRINT, "&Print", "Print entire window", QStyle::SP_CustomBase, false},
              {CM_EXIT, "E&xit", "Exit from program", QStyle::SP_DialogCloseButton, true}};
  for (const Act& a : acts) {
    if (a.separator) bar->addSeparator();
    const QIcon icon = a.id == CM_PRINT ? PrinterIcon() : root->style()->standardIcon(a.icon);
    QAction* q = bar->addAction(icon, QString::fromUtf8(a.text));
    q->setToolTip(QString::fromUtf8(a.hint));
    const std::uint32_t id = a.id;
    QObject::connect(q, &QAction::triggered, root, [this, id] { SendMessage(GetHandle(), dra::WM_COMMAND, id, 0); });
    u.actions[id - 200] = q;
  }
  u.actions[CM_PAUSE - 200]->setEnabled(false);
  top->addWidget(bar);
  top->addWidget(new QLabel("Sample limit:", root));
  u.limit = new QLineEdit("10000", root);
  u.limit->setFixedWidth(61);
  u.limit->setToolTip("Limit of samples in stripchart");
  top->addWidget(u.limit);
  top->addSpacing(8);
  top->addWidget(new QLabel("Samples:", root));
  u.samples = new QLineEdit("0", root);
  u.samples->setReadOnly(true);
  u.samples->setFixedWidth(69);
  u.samples->setToolTip("Samples collected");
  top->addWidget(u.samples);
  top->addSpacing(8);
  // Why no frames come, while none do.
  u.status = new QLabel(root);
  QFont statusFont = font;
  statusFont.setBold(false);
  u.status->setFont(statusFont);
  top->addWidget(u.status);
  top->addStretch(1);
  outer->addLayout(top);

  // Notes, peak plot, colour scale, centroid plot.
  auto* middle = new QHBoxLayout;
  auto* notes = new QVBoxLayout;
  notes->addWidget(new QLabel("Notes:", root));
  u.memo = new QPlainTextEdit(root);
  u.memo->setToolTip("Enter comments here");
  u.memo->setFixedWidth(209);
  notes->addWidget(u.memo, 1);
  middle->addLayout(notes);
  u.peak = new ChartView(&u.peakBmp, root);
  u.peak->setToolTip("Cartesian peaks");
  middle->addWidget(u.peak, 0, Qt::AlignTop);
  u.scale = new ChartView(&u.scaleBmp, root);
  middle->addWidget(u.scale, 0, Qt::AlignTop);
  auto* centroidColumn = new QVBoxLayout;
  u.centroid = new ChartView(&u.centroidBmp, root);
  u.centroid->setToolTip("Cartesian Centroid plot");
  centroidColumn->addWidget(u.centroid);
  auto* binButtons = new QHBoxLayout;
  auto* inc = new QPushButton("Inc Bins", root);
  inc->setToolTip("Rescale");
  auto* reset = new QPushButton("Reset", root);
  QObject::connect(inc, &QPushButton::clicked, root, [this] { SendMessage(GetHandle(), dra::WM_COMMAND, CM_INC_BINS, 0); });
  QObject::connect(reset, &QPushButton::clicked, root, [this] { SendMessage(GetHandle(), dra::WM_COMMAND, CM_RESET_BINS, 0); });
  binButtons->addWidget(inc);
  binButtons->addWidget(reset);
  binButtons->addStretch(1);
  centroidColumn->addLayout(binButtons);
  middle->addLayout(centroidColumn);
  middle->addStretch(1);
  outer->addLayout(middle);

  // Strip chart with its series boxes, radius read-outs and origin choice at its left.
  auto* bottom = new QHBoxLayout;
  auto* side = new QVBoxLayout;
  const char* boxText[kSeriesCount] = {"Centroid X", "Centroid Y", "Peak X", "Peak Y", "Radius"};
  const char* boxHint[kSeriesCount] = {"Display Centroid X", "Display Centroid Y", "Display peak X", "Display peak Y",
                                       "Display polar radius"};
  for (int s = 0; s < kSeriesCount; ++s) {
    auto* row = new QHBoxLayout;
    auto* box = new QCheckBox(boxText[s], root);
    box->setChecked(true);
    box->setToolTip(boxHint[s]);
    QPalette pal = box->palette();
    pal.setColor(QPalette::WindowText, QtColour(SeriesColour(static_cast<Series>(s))));
    box->setPalette(pal);
    QObject::connect(box, &QCheckBox::toggled, root, [this, s](bool on) {
      model_.SetVisible(static_cast<Series>(s), on);
      Rebuild();
    });
    u.boxes[s] = box;
    row->addWidget(box);
    auto* sample = new QLabel("___", root);
    QPalette sp = sample->palette();
    sp.setColor(QPalette::WindowText, QtColour(SeriesColour(static_cast<Series>(s))));
    sample->setPalette(sp);
    row->addWidget(sample);
    row->addStretch(1);
    side->addLayout(row);
  }
  QFont regular = font;
  regular.setBold(false);
  auto readout = [&](const char* hint) {
    auto* l = new QLabel("nnn.nn", root);
    l->setFont(regular);
    l->setToolTip(hint);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QtColour(kLabel));
    l->setPalette(p);
    side->addWidget(l);
    return l;
  };
  u.radius = readout("Current radius");
  u.maxR = readout("Maximum radius");
  u.avgR = readout("Average radius");
  u.sdevR = readout("Standard deviation of radius");
  auto* group = new QGroupBox("Radius relative to:", root);
  auto* gl = new QVBoxLayout(group);
  u.originZero = new QRadioButton("Origin", group);
  u.originZero->setToolTip("Radius is relative to origin");
  u.originZero->setChecked(true);
  u.originAvg = new QRadioButton("Avg Centroid", group);
  u.originAvg->setToolTip("Radius is relative to average centroid");
  gl->addWidget(u.originZero);
  gl->addWidget(u.originAvg);
  QObject::connect(u.originAvg, &QRadioButton::toggled, root, [this](bool on) {
    model_.origin = on ? RadiusOrigin::AverageCentroid : RadiusOrigin::Zero;
  });
  side->addWidget(group);
  side->addStretch(1);
  bottom->addLayout(side);
  u.strip = new ChartView(&u.stripBmp, root);
  u.strip->setToolTip("X and Y values of centroid over time");
  // A click on a point of a strip series tells its value and time.
  u.strip->onClick = [this](int x, int y) {
    Series series;
    int index = 0;
    if (!StripHitTest(model_, ui_->stripBmp.Width(), ui_->stripBmp.Height(), x, y, &series, &index)) return;
    dra::MessageBox(GetHandle(), model_.ClickText(series, index), "Information", dra::MB_OK);
  };
  bottom->addWidget(u.strip);
  bottom->addStretch(1);
  outer->addLayout(bottom);

  // The charts are rebuilt a few times a second, never inside DRA-USB's send of a frame.
  u.timer = new QTimer(root);
  u.timer->setInterval(200);
  QObject::connect(u.timer, &QTimer::timeout, root, [this] {
    if (dirty_) Rebuild();
  });
  u.timer->start();

  // Frames asked for and none coming: try again once a second (and bring the window back
  // from a tray that went away).
  u.attach = new QTimer(root);
  u.attach->setInterval(1000);
  QObject::connect(u.attach, &QTimer::timeout, root, [this] { KeepAttached(); });
  u.attach->start();

  // The program's icon on the window, the task bar and the tray. The tray icon is always
  // there; whether a minimised window hides to it is decided when it is minimised.
  {
    const gdi::Bitmap8 b = DrawProgramIcon(48);
    dra::ui::SetApplicationIcon(dra::ui::IndexedView{b.Bits(), b.Width(), b.Height(), b.Stride(),
                                                     reinterpret_cast<const std::uint8_t*>(b.Colours())});
  }
  const QIcon icon = ProgramQIcon();
  u.tray = new QSystemTrayIcon(icon, root);
  u.tray->setToolTip(kWindowCaption);
  QObject::connect(u.tray, &QSystemTrayIcon::activated, root, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger)
      SendMessage(GetHandle(), kRestoreRequest, 0, 0);
  });
  trayIconPlaced_ = trayAvailable && trayAvailable();
  u.tray->show();

  // The notes of the last session.
  u.memo->setPlainText(dra::ui::ToQString(WithoutCr(LoadNotes(kNotesFile))));
  Rebuild();
  return root;
}

void TRecorderWindow::Rebuild() {
  Ui& u = *ui_;
  dirty_ = false;
  DrawStripChart(u.stripBmp, model_);
  DrawScatter(u.peakBmp, *model_.peak, TRecorderModel::ScatterAxes(*model_.peak), "Peak", model_, true);
  DrawScatter(u.centroidBmp, *model_.centroid, TRecorderModel::ScatterAxes(*model_.centroid), "Centroid", model_,
              false);
  if (!u.root) return;
  u.samples->setText(QString::number(model_.samples));
  if (model_.samples > 0 || model_.hasFrames) {
    u.radius->setText(dra::ui::ToQString(model_.RadiusText()));
    u.maxR->setText(dra::ui::ToQString(model_.MaxRText()));
    u.avgR->setText(dra::ui::ToQString(model_.AvgRText()));
    u.sdevR->setText(dra::ui::ToQString(model_.SdevRText()));
  }
  u.strip->update();
  u.peak->update();
  u.centroid->update();
}

void TRecorderWindow::NewFrame() {
  // Inside DRA-USB's send: take the sample, leave the drawing to the window's timer.
  model_.sampleLimitText = ui_->limit ? dra::ui::FromQString(ui_->limit->text()) : model_.sampleLimitText;
  if (model_.paused) return;
  model_.NewFrame(Now(), control_.QuantCentroidX(), control_.QuantCentroidY(), control_.QuantPeakLocX(),
                  control_.QuantPeakLocY());
  dirty_ = true;
  if (onFrame) onFrame();
}

std::string TRecorderWindow::StatusText() const {
  return ui_->status ? dra::ui::FromQString(ui_->status->text()) : std::string();
}

const QSystemTrayIcon* TRecorderWindow::Tray() const { return ui_->tray; }

void TRecorderWindow::Attach() {
  // A second Open keeps the claim on the same DRA-USB; without one, it says why it waits.
  std::string why;
  if (control_.Open() != 0) {
    why = dra::clients::WaitingReason(dra::clients::CountInstances());
    if (!why.empty()) why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
  }
  if (ui_->status) ui_->status->setText(dra::ui::ToQString(why));
}

void TRecorderWindow::KeepAttached() {
  // Back from a tray that has gone: minimised where the user can find it.
  if (inTray_ && trayAvailable && !trayAvailable()) {
    inTray_ = false;
    if (QWidget* w = Widget()) w->showMinimized();
  }
  if (!wantFrames_) return;
  // Attached while the instance runs and the claim stands: DRA-USB drops a client that was too
  // slow to answer a frame notice, and the next Open takes the same instance back.
  if (control_.Server() && control_.ServerAlive() && control_.ClaimHeld()) return;
  Attach();
}

void TRecorderWindow::MinimiseToTray() {
  // Decided now: the desktop's tray may have come or gone since the start. Without one the
  // window stays minimised on the task bar, where it can be brought back.
  if (!ui_->tray || !trayAvailable || !trayAvailable()) return;
  if (!trayIconPlaced_ || !ui_->tray->isVisible()) {
    // Shown while there was no tray: shown again, so the tray that came takes it.
    ui_->tray->hide();
    ui_->tray->show();
    trayIconPlaced_ = true;
  }
  // Minimised, the window goes to the tray icon; a double click on the icon brings it back.
  // Later, once Qt has finished minimising (showMinimized shows the window after the change).
  if (QWidget* w = Widget()) {
    QTimer::singleShot(0, w, [this, w] {
      if (!w->isMinimized()) return;
      w->hide();
      inTray_ = true;
    });
  }
}

void TRecorderWindow::Resume() {
  wantFrames_ = true;
  Attach();
  model_.paused = false;
  if (ui_->actions[CM_PAUSE - 200]) {
    ui_->actions[CM_PAUSE - 200]->setEnabled(true);
    ui_->actions[CM_RESUME - 200]->setEnabled(false);
  }
}

void TRecorderWindow::Pause() {
  model_.paused = true;
  if (ui_->actions[CM_PAUSE - 200]) {
    ui_->actions[CM_PAUSE - 200]->setEnabled(false);
    ui_->actions[CM_RESUME - 200]->setEnabled(true);
  }
}

void TRecorderWindow::ResetChart() {
  const bool paused = model_.paused;
  model_.ResetAll();
  model_.paused = paused;
  Rebuild();
}

void TRecorderWindow::Exit() {
  // Ends without saving the notes, but gives the claim on DRA-USB back.
  model_.paused = true;
  wantFrames_ = false;
  control_.Close();
  if (ui_->tray) ui_->tray->hide();
  dra::PostQuitMessage(0);
}

bool TRecorderWindow::CanClose() {
  model_.paused = true;
  if (!SaveNotes(kNotesFile, WithCrLf(dra::ui::FromQString(ui_->memo->toPlainText()))))
    dra::MessageBox(GetHandle(), std::string("The notes could not be written to ") + kNotesFile + ".", "Notes",
                    dra::MB_OK | dra::MB_ICONEXCLAMATION);
  if (ui_->tray) ui_->tray->hide();
  wantFrames_ = false;
  control_.Close();
  return true;
}

std::int64_t TRecorderWindow::WindowProc(const dra::Msg& m) {
  if (m.message == kRestoreRequest) {
    inTray_ = false;
    if (QWidget* w = Widget()) {
      w->showNormal();
      w->raise();
      w->activateWindow();
    }
    return 0;
  }
  if (m.message == dra::WM_SIZE && m.wParam == dra::ui::SIZE_MINIMIZED) {
    MinimiseToTray();
    return 0;
  }
  if (m.message == dra::WM_COMMAND) {
    switch (dra::LoWord(m.wParam)) {
      case CM_RESUME: Resume(); return 0;
      case CM_PAUSE: Pause(); return 0;
      case CM_RESET: ResetChart(); return 0;
      case CM_PRINT_SETUP: {
        if (!ui_->printer) ui_->printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        QPrintDialog dialog(ui_->printer.get(), Widget());
        dialog.exec();
        return 0;
      }
      case CM_PRINT: {
        if (!ui_->printer) {
          ui_->printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
          if (QPrinterInfo::availablePrinters().isEmpty()) {
            ui_->printer->setOutputFormat(QPrinter::PdfFormat);
            ui_->printer->setOutputFileName("pointrec.pdf");
          }
        }
        const QPixmap picture = Widget()->grab();
        QPainter p;
        if (!p.begin(ui_->printer.get())) {
          dra::MessageBox(GetHandle(), "The printer could not be started.", "Print", dra::MB_OK | dra::MB_ICONEXCLAMATION);
          return 0;
        }
        const QRect page = p.viewport();
        const QSize fitted = picture.size().scaled(page.size(), Qt::KeepAspectRatio);
        p.drawPixmap(QRect(page.topLeft(), fitted), picture);
        p.end();
        return 0;
      }
      case CM_EXIT: Exit(); return 0;
      case CM_INC_BINS: model_.IncBins(); return 0;
      case CM_RESET_BINS: model_.ResetBins(); return 0;
      default: break;
    }
  }
  return Window::WindowProc(m);
}

}  // namespace dra::pointrec
