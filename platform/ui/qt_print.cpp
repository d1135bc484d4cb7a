// Printing through Qt: a page surface over QPainter, jobs on the system's printer (Qt Print
// Support) or into a PDF file.
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <cstdlib>
#include <memory>

#include "platform/ui/qt_bridge.h"
#include "platform/ui/qt_services.h"


namespace dra::ui {

namespace {

// The PDF file of the next job when printing goes to PDF files ("" otherwise): the named
// file for the first job of the process, then "<name>-2.pdf", "<name>-3.pdf", ...
std::string NextPdfPath() {
  // The variable is read at every call, so setting or clearing it while the program runs changes
  // where later jobs go; unset or empty means jobs go to the system's printer.
  const char* env = std::getenv("HALVICK_PRINT_PDF");
  if (!env || !*env) return {};
  // Counts only jobs sent to PDF files, since the early return above skips it; being static, the
  // count is shared by every job of the process.
  static int jobs = 0;
  std::string path = env;
  if (++jobs == 1) return path;
  // Example: "out/report.pdf" gives "out/report-2.pdf" for the second job; in "out.d/report" the
  // last dot lies before a slash, so the suffix goes at the end: "out.d/report-2"; a name without
  // a dot also gets it appended.
  const size_t dot = path.rfind('.');
  const std::string suffix = "-" + std::to_string(jobs);
  return dot == std::string::npos || path.find('/', dot) != std::string::npos ? path + suffix
                                                                               : path.insert(dot, suffix);
}

// A page drawn in logical units, mapped onto the device's page with its aspect kept.
class QtPrintSurface final : public PrintSurface {
 public:
  explicit QtPrintSurface(QPainter& p) : p_(p) {}
  // Scales the logical page uniformly to fit the device's viewport both ways: a 1000x2000 page on
  // a 2400x3000 device gives scale min(2.4, 1.5) = 1.5 and a 1500x3000 viewport at the device's
  // corner, onto which the window maps the logical units.
  void Begin(int w, int h) {
    const QRect device = p_.viewport();
    const double scale = std::min(device.width() / double(w), device.height() / double(h));
    p_.setViewport(device.x(), device.y(), int(w * scale), int(h * scale));
    p_.setWindow(0, 0, w, h);
    SelectFont(PrintFont{});
  }
  void SelectFont(const PrintFont& f) override {
    // That one face name is swapped for Qt's generic sans serif family; the style hint lets Qt
    // fall back to a sans serif face when the named face is missing.
    QFont font(QString::fromStdString(f.face == "MS Sans Serif" ? std::string("Sans Serif") : f.face));
    font.setStyleHint(QFont::SansSerif);
    // The sign of the height is dropped and at least 1 kept: -12 and 12 both give 12 logical
    // units, 0 gives 1.
    font.setPixelSize(std::max(1, std::abs(f.height)));
    font.setWeight(f.weight >= 700 ? QFont::Bold : QFont::Normal);
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    p_.setFont(font);
  }
  void TextOut(int x, int y, std::string_view text) override {
    const QFontMetrics m(p_.font());
    // y is the top of the text while drawText takes the baseline, so the font's ascent is added.
    p_.drawText(QPoint(x, y + m.ascent()), ToQString(text));
  }
  void Line(int x0, int y0, int x1, int y1) override { p_.drawLine(x0, y0, x1, y1); }
  void StretchImage(const PrintImage& image, int x, int y, int w, int h) override {
    // A null picture or a zero width or height draws nothing; the row count is the height's
    // absolute value and rows are read in memory order.
    if (!image.bits || image.width <= 0 || image.height == 0) return;
    QImage img(image.bits, image.width, std::abs(image.height), image.stride, QImage::Format_Indexed8);
    QList<QRgb> table(256);
    for (int i = 0; i < 256; ++i) {
      const uint8_t* c = image.colours ? image.colours + 4 * i : nullptr;
      // Colours are stored blue, green, red, reserved; without a colour table, index i is drawn as
      // the grey (i, i, i).
      table[i] = c ? qRgb(c[2], c[1], c[0]) : qRgb(i, i, i);
    }
    img.setColorTable(table);
    p_.drawImage(QRect(x, y, w, h), img);
  }

 private:
  QPainter& p_;
};

// Owns the device and one QPainter kept active across every page: the first NewPage begins the
// painter, later ones move the device to a new page, and Finish ends it.
class QtPrintJob final : public PrintJob {
 public:
  // Takes a PDF writer or a printer (one of them).
  QtPrintJob(std::unique_ptr<QPdfWriter> pdf, std::unique_ptr<QPrinter> printer)
      : pdf_(std::move(pdf)), printer_(std::move(printer)) {}
  // Ends a painter Finish did not, so a job dropped midway still closes its device.
  ~QtPrintJob() override {
    if (painter_.isActive()) painter_.end();
  }
  PrintSurface& NewPage(int w, int h) override {
    if (!painter_.isActive()) {
      ok_ = pdf_ ? painter_.begin(pdf_.get()) : painter_.begin(printer_.get());
    } else {
      painter_.resetTransform();
      // Once a step has failed, ok_ stays false for the rest of the job.
      ok_ = (pdf_ ? pdf_->newPage() : printer_->newPage()) && ok_;
    }
    if (painter_.isActive()) {
      // The viewport is reset to the whole device and the window made equal to it, giving Begin a
      // one-to-one mapping to scale from.
      painter_.setViewport(painter_.device() ? QRect(0, 0, painter_.device()->width(), painter_.device()->height())
                                             : painter_.viewport());
      painter_.setWindow(painter_.viewport());
    }
    // A new surface per page: a surface returned by an earlier call must not be used after this.
    surface_ = std::make_unique<QtPrintSurface>(painter_);
    if (painter_.isActive()) surface_->Begin(w, h);
    return *surface_;
  }
  bool Finish() override {
    if (!painter_.isActive()) return false;
    // end() runs before ok_ is tested, so the painter is always ended; the job succeeds only when
    // every begin and page change did too.
    return painter_.end() && ok_;
  }

 private:
  std::unique_ptr<QPdfWriter> pdf_;
  std::unique_ptr<QPrinter> printer_;
  QPainter painter_;
  std::unique_ptr<QtPrintSurface> surface_;
  bool ok_ = false;
};

}  // namespace

std::string QtServices::DefaultPrinter() {
  // In PDF mode the name is "PDF: " and the file's path, so it is never empty there.
  if (const char* env = std::getenv("HALVICK_PRINT_PDF"); env && *env) return std::string("PDF: ") + env;
  return FromQString(QPrinterInfo::defaultPrinterName());
}

bool QtServices::PrinterSetup(Handle owner) {
  // Unattended runs and systems without a default printer have no setup and report false.
  if (unattended_ || DefaultPrinter().empty()) return false;
  if (std::getenv("HALVICK_PRINT_PDF")) return true;  // a PDF file has nothing to set up
  // Made once and kept, so a printer chosen here is used by later StartPrint calls.
  if (!printer_) printer_ = std::make_shared<QPrinter>(QPrinter::HighResolution);
  QPrintDialog dialog(printer_.get(), WidgetFromHandle(owner));
  dialog.setWindowTitle("Print Setup");
  const bool accepted = dialog.exec() == QDialog::Accepted;
  HideAndRepaintUnder(dialog);
  return accepted;
}

std::unique_ptr<PrintJob> QtServices::StartPrint(const PrintRequest& request) {
  const std::string pdf = NextPdfPath();
  if (!pdf.empty()) {
    auto writer = std::make_unique<QPdfWriter>(QString::fromStdString(pdf));
    writer->setTitle(ToQString(request.title));
    writer->setPageSize(QPageSize(QPageSize::Letter));
    // Letter pages at 300 units per inch.
    writer->setResolution(300);
    return std::make_unique<QtPrintJob>(std::move(writer), nullptr);
  }
  if (DefaultPrinter().empty()) return nullptr;
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  // Only the printer's name is carried over from the setup dialog's printer.
  if (printer_) printer->setPrinterName(printer_->printerName());
  printer->setDocName(ToQString(request.title));
  if (request.prompt) {
    QPrintDialog dialog(printer.get(), WidgetFromHandle(request.owner));
    const bool accepted = dialog.exec() == QDialog::Accepted;
    HideAndRepaintUnder(dialog);  // the printing that follows takes a while
    // A cancelled dialog gives no job, the same as having no printer.
    if (!accepted) return nullptr;
  }
  return std::make_unique<QtPrintJob>(nullptr, std::move(printer));
}

}  // namespace dra::ui
