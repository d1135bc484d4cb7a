/*
 * Carries the program's CP1252 text and 8-bit palette images to and from Qt's clipboard. Text goes
 * through ToQString and FromQString. Images are copied row by row between the program's byte
 * layout and a QImage of format Indexed8. The palette is turned between the program's {B, G, R, 0}
 * entries and Qt's colour table. Each function fetches the clipboard afresh and fails softly when
 * there is none.
 */
#include "platform/ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <cstring>

#include "platform/ui/qt_bridge.h"

namespace dra::ui {

bool SetClipboardText(std::string_view cp1252) {
  QClipboard* c = QGuiApplication::clipboard();
  if (!c) return false;
  c->setText(ToQString(cp1252));
  return true;
}

std::string ClipboardText() {
  QClipboard* c = QGuiApplication::clipboard();
  return c ? FromQString(c->text()) : std::string();
}

bool SetClipboardImage(const IndexedView& v) {
  QClipboard* c = QGuiApplication::clipboard();
  if (!c || !v.Valid()) return false;
  QImage image(v.width, v.height, QImage::Format_Indexed8);
  QVector<QRgb> table(256);
  // Entry i sits at bytes i*4 to i*4+3 in blue, green, red order: entry 1 takes byte 6 as red, 5
  // as green and 4 as blue.
  for (int i = 0; i < 256; ++i) table[i] = qRgb(v.colours[i * 4 + 2], v.colours[i * 4 + 1], v.colours[i * 4]);
  image.setColorTable(table);
  // Copied one row at a time because the view's stride and the QImage's padded scanlines can
  // differ; only `width` bytes of each row are taken.
  for (int y = 0; y < v.height; ++y) std::memcpy(image.scanLine(y), v.bits + static_cast<size_t>(y) * v.stride, v.width);
  c->setImage(image);
  return true;
}

bool ClipboardImage(ClipboardIndexedImage& out) {
  QClipboard* c = QGuiApplication::clipboard();
  if (!c) return false;
  const QImage image = c->image();
  // An image in any other format is refused rather than converted, so only a picture that is
  // already indexed comes back.
  if (image.isNull() || image.format() != QImage::Format_Indexed8) return false;
  out.width = image.width();
  out.height = image.height();
  out.bits.resize(static_cast<size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.bits.data() + static_cast<size_t>(y) * out.width, image.constScanLine(y), out.width);
  // Zero-filled first, so a colour table shorter than 256 leaves the remaining entries black with
  // a zero fourth byte.
  out.colours.assign(1024, 0);
  const QVector<QRgb> table = image.colorTable();
  for (int i = 0; i < 256 && i < table.size(); ++i) {
    out.colours[i * 4] = static_cast<uint8_t>(qBlue(table[i]));
    out.colours[i * 4 + 1] = static_cast<uint8_t>(qGreen(table[i]));
    out.colours[i * 4 + 2] = static_cast<uint8_t>(qRed(table[i]));
  }
  return true;
}

}  // namespace dra::ui
