#include "platform/ui/qt_bridge.h"

#include <QList>

#include "platform/base/text.h"

namespace dra::ui {

namespace {

// The view's colour table as Qt colours.
QList<QRgb> ColourTable(const IndexedView& v) {
  QList<QRgb> table(256);
  for (int i = 0; i < 256; ++i) {
    const uint8_t* q = v.colours + 4 * i;  // blue, green, red, reserved
    table[i] = qRgb(q[2], q[1], q[0]);
  }
  return table;
}

}  // namespace

QImage ToQImage(const IndexedView& v) {
  if (!v.Valid()) return QImage();
  QImage img(v.bits, v.width, v.height, v.stride, QImage::Format_Indexed8);
  img.setColorTable(ColourTable(v));
  return img;
}

QImage ToRgbImage(const IndexedView& v) {
  if (!v.Valid()) return QImage();
  QImage img(v.width, v.height, QImage::Format_RGB32);
  if (img.isNull()) return img;
  const QList<QRgb> list = ColourTable(v);
  const QRgb* table = list.constData();
  for (int y = 0; y < v.height; ++y) {
    const uint8_t* in = v.bits + static_cast<std::ptrdiff_t>(y) * v.stride;
    QRgb* out = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < v.width; ++x) out[x] = table[in[x]];
  }
  return img;
}

QString ToQString(std::string_view cp1252) {
  const std::string utf8 = Cp1252ToUtf8(cp1252);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string FromQString(const QString& s) {
  const QByteArray utf8 = s.toUtf8();
  return Utf8ToCp1252(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

}  // namespace dra::ui
