#include "platform/ui/qt_bridge.h"

#include <QApplication>
#include <QList>
#include <QRect>
#include <QWidget>

#include "platform/base/text.h"

namespace dra::ui {

namespace {

// The view's colour table as Qt colours.
void ColourTable(const IndexedView& v, QRgb* table) {
  for (int i = 0; i < 256; ++i) {
    const uint8_t* q = v.colours + 4 * i;  // blue, green, red, reserved
    table[i] = qRgb(q[2], q[1], q[0]);
  }
}

}  // namespace

QImage ToQImage(const IndexedView& v) {
  if (!v.Valid()) return QImage();
  QImage img(v.bits, v.width, v.height, v.stride, QImage::Format_Indexed8);
  QList<QRgb> table(256);
  ColourTable(v, table.data());
  img.setColorTable(table);
  return img;
}

QImage ToRgbImage(const IndexedView& v) {
  QImage img;
  ToRgbImage(v, img);
  return img;
}

void ToRgbImage(const IndexedView& v, QImage& into) { ToRgbImage(v, QRect(0, 0, v.width, v.height), into); }

void ToRgbImage(const IndexedView& v, const QRect& part, QImage& into) {
  if (!v.Valid()) {
    into = QImage();
    return;
  }
  // A picture of the same size whose memory no one else shares is written over in place.
  if (into.width() != v.width || into.height() != v.height || into.format() != QImage::Format_RGB32 ||
      !into.isDetached())
    into = QImage(v.width, v.height, QImage::Format_RGB32);
  if (into.isNull()) return;
  WriteIndexed(v, QPoint(0, 0), part, QPoint(0, 0), into);
}

void WriteIndexed(const IndexedView& v, QPoint at, const QRect& r, QPoint offset, QImage& into) {
  const QRect in = r & QRect(at, QSize(v.width, v.height)) & into.rect().translated(-offset);
  if (in.isEmpty() || !v.Valid()) return;
  QRgb table[256];
  ColourTable(v, table);
  for (int y = in.top(); y <= in.bottom(); ++y) {
    const uint8_t* from = v.bits + static_cast<std::ptrdiff_t>(y - at.y()) * v.stride + (in.left() - at.x());
    QRgb* out = reinterpret_cast<QRgb*>(into.scanLine(y + offset.y())) + in.left() + offset.x();
    for (int x = 0; x < in.width(); ++x) out[x] = table[from[x]];
  }
}

QString ToQString(std::string_view cp1252) {
  // Every CP1252 character is one UTF-16 unit: the text goes straight into the string.
  QString s(static_cast<qsizetype>(cp1252.size()), Qt::Uninitialized);
  QChar* out = s.data();
  for (char c : cp1252) *out++ = QChar(Cp1252CodePoint(static_cast<unsigned char>(c)));
  return s;
}

void AssignQString(QString& into, std::string_view cp1252) {
  const auto n = static_cast<qsizetype>(cp1252.size());
  if (!into.isDetached() || into.capacity() < n) {
    into = ToQString(cp1252);
    return;
  }
  into.resize(n);
  QChar* out = into.data();
  for (char c : cp1252) *out++ = QChar(Cp1252CodePoint(static_cast<unsigned char>(c)));
}

std::string FromQString(const QString& s) {
  const QByteArray utf8 = s.toUtf8();
  return Utf8ToCp1252(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

namespace {
// Paints `r` (in w's coordinates) of w and of every shown child that lies under it: a window's
// own repaint leaves out the parts its children cover (the MDI area, the tool bars), so a
// main window repainted alone would keep the gone box's picture there.
void RepaintUnder(QWidget& w, const QRect& r) {
  const QRect here = r & w.rect();
  if (here.isEmpty() || !w.isVisible()) return;
  w.repaint(here);
  for (QObject* o : w.children()) {
    auto* child = qobject_cast<QWidget*>(o);
    if (child && !child->isWindow()) RepaintUnder(*child, here.translated(-child->pos()));
  }
}
}  // namespace

void HideAndRepaintUnder(QWidget& window) {
  const QRect gone = window.frameGeometry();
  window.hide();
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top == &window || !top->isVisible()) continue;
    RepaintUnder(*top, QRect(top->mapFromGlobal(gone.topLeft()), gone.size()));
  }
}

}  // namespace dra::ui
