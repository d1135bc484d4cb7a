// For the Qt-facing layers (controls, dialogs, views): Qt types of the window layer.
#pragma once

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QString>
#include <string>
#include <string_view>

#include "platform/base/message.h"
#include "platform/ui/types.h"

class QWidget;

namespace dra::ui {

// The outer widget of the window behind a handle of this thread (nullptr when none).
QWidget* WidgetFromHandle(Handle h);

// An indexed QImage over the view's bits (no copy: valid while the bits are) with the
// view's colour table. A null image for an invalid view.
QImage ToQImage(const IndexedView& v);
// An RGB32 copy of the view, for painting: a painter draws it as it is, where it converts an
// indexed image first, a large one in pieces on Qt's worker threads while the GUI thread
// waits for them (seconds at a time in the sanitizer builds). A null image for an invalid view.
QImage ToRgbImage(const IndexedView& v);
// The same into `into`, written over in place when it has the view's size and shares its
// memory with no other image (a window's picture kept from paint to paint).
void ToRgbImage(const IndexedView& v, QImage& into);
// `into` made the view's RGB32 picture as above, of which only the part `part` (in the view's
// coordinates, clipped to it) is converted: the rest holds what it held, or nothing defined
// when the picture had to be made anew (a painter that draws only `part` of it).
void ToRgbImage(const IndexedView& v, const QRect& part, QImage& into);

// The part `r` (in the coordinates where the view's top-left corner lies at `at`) of the view,
// converted through its colour table, written into the 32-bit image `into` at `r` moved by
// `offset` (clipped to the image): the pixels a painter draws of ToRgbImage's picture there.
void WriteIndexed(const IndexedView& v, QPoint at, const QRect& r, QPoint offset, QImage& into);

// Hides a box or dialog that has ended and paints again at once the windows it lay over. The
// screen keeps the picture of a window that goes until the windows under it are painted, which
// waits for the event loop: a caller that goes on working first (a start refused, a file read)
// would leave the box's text standing on the main window meanwhile. The windows' children under
// it (the MDI area and its windows, the bars) are painted too; a dialog that starts long work
// (an export) is hidden this way by the dialog runner before its caller goes on.
void HideAndRepaintUnder(QWidget& window);

// CP1252 text to and from Qt.
QString ToQString(std::string_view cp1252);
std::string FromQString(const QString& s);
// The same into `into`, written over in place when its memory is its own and large enough (a
// text set again every frame: no new string).
void AssignQString(QString& into, std::string_view cp1252);

// `kept` made the region of `r` when it is not that already, and returned: a widget updated with
// the same rectangle every frame passes a kept region, where Qt would make one of the rectangle
// at every update.
inline const QRegion& KeptRegion(QRegion& kept, const QRect& r) {
  if (kept.boundingRect() != r || kept.rectCount() != 1) kept = QRegion(r);
  return kept;
}

}  // namespace dra::ui
