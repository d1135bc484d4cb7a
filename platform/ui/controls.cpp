/*
 * Builds the program's controls (static texts, buttons, check and radio boxes, edits, combo and
 * list boxes, up-downs, scroll bars and gauges) on Qt widgets. Each Control keeps its own state,
 * such as text, style bits, selection and items, and creates its widget in BuildWidget through the
 * subclass's MakeWidget. Later program changes reach the widget through ApplyText or Refill,
 * mostly with the widget's signals blocked, so that only the user's actions come back. Those
 * actions arrive as UserClick, UserSelect or posted WM_CHAR messages and turn into NotifyParent
 * notices or messages sent to the parent. Transfer copies state between a control and a buffer
 * that the caller owns.
 */
#include "platform/ui/controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGlyphRun>
#include <QGroupBox>
#include <QPainter>
#include <QPen>
#include <QRawFont>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/queue.h"
#include "platform/base/services.h"
#include "platform/base/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/qt_bridge.h"
#include "platform/ui/window_impl.h"

namespace dra::ui {

// Gives the class name that Describe prints; "?" is returned for a value outside the enum.
const char* ToString(ControlClass c) {
  switch (c) {
    case ControlClass::Static: return "static";
    case ControlClass::Button: return "button";
    case ControlClass::Edit: return "edit";
    case ControlClass::ComboBox: return "combo";
    case ControlClass::ListBox: return "list";
    case ControlClass::ScrollBar: return "scrollbar";
    case ControlClass::UpDown: return "updown";
    case ControlClass::Gauge: return "gauge";
  }
  return "?";
}

namespace {

// Qt's focus arriving at a control's widget becomes our focus move.
class FocusHook : public QObject {
 public:
  FocusHook(Control* c, QObject* parent) : QObject(parent), control(c) {}
  Control* control;

 protected:
  // The focus event still goes on to Qt, because the base filter's result is returned.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::FocusIn && control) MoveFocus(control);
    return QObject::eventFilter(o, e);
  }
};

// Escapes quotes and backslashes, so a"b becomes "a\"b".
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A key the parent may want (Enter and Escape in a dialog); true when it took it.
bool OfferToParent(Control* c, int vk) {
  // False when there is no control or no parent; otherwise the parent's DialogKey decides.
  Window* p = c ? c->Parent() : nullptr;
  return p && p->DialogKey(vk);
}

// A QLineEdit that can draw its own text, called the face. When the field is live and unfocused,
// ShowFace paints short ASCII texts from cached glyphs over a cached picture of the empty field.
// Any event through which the user could interact first gives the text back to QLineEdit through
// TakeFace. Keys are posted to the Edit as messages instead of being edited by QLineEdit, so
// Edit::TypeChar decides what each key does to the text.
class EditWidget : public QLineEdit, public detail::DirectSurface {
 public:
  EditWidget(Edit* e, QWidget* parent) : QLineEdit(parent), DirectSurface(this), edit(e) {}
  Edit* edit;
  bool live = false;  // Edit::SetLiveField

  // Shows `cp1252` as the face of the field (Edit::SetLiveField); false when QLineEdit must
  // show it: the edit has the focus, the text is not plain ASCII or does not fit.
  bool ShowFace(std::string_view cp1252, int cursor) {
    if (!live || hasFocus() || echoMode() != Normal || cp1252.size() > kMaxFace) return false;
    // Only printable ASCII qualifies, so each byte maps to one glyph; a byte above 0x7F counts as
    // negative where char is signed and fails too.
    for (char c : cp1252)
      if (c < 0x20 || c > 0x7E) return false;
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    if (!Lay(cp1252, panel)) return false;
    AssignQString(face_, cp1252);  // plain ASCII here
    cursor_ = cursor;
    faceShown_ = true;
    setAttribute(Qt::WA_OpaquePaintEvent, true);  // the face covers the field, the parent's part too
    Change(rect());  // presented directly when it can be
    return true;
  }
  // QLineEdit takes the text the face shows.
  void TakeFace() {
    if (!faceShown_) return;
    faceShown_ = false;
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Blocked so that setting the text and caret fires no cursorPositionChanged, which would
    // otherwise overwrite the Edit's selection.
    const QSignalBlocker block(this);
    setText(face_);
    setCursorPosition(std::min(cursor_, static_cast<int>(face_.size())));
  }

 protected:
  // The face is taken back before Qt handles focus, mouse, drag, key or input-method events, so
  // QLineEdit always edits the real text.
  bool event(QEvent* e) override {
    switch (e->type()) {
      case QEvent::FocusIn:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::ContextMenu:
      case QEvent::DragEnter:
      case QEvent::Drop:
      case QEvent::KeyPress:
      case QEvent::ShortcutOverride:
      case QEvent::InputMethod:
      case QEvent::InputMethodQuery:
        TakeFace();
        break;
      default: break;
    }
    if (e->type() == QEvent::KeyPress && edit) {
      auto* k = static_cast<QKeyEvent*>(e);
      // The dialog gets Tab first; returning true here keeps Qt from moving the focus itself.
      if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) && !OfferToParent(edit, VK_TAB)) {
        // Outside a dialog the edit sees Tab as a character.
        PostMessage(edit->GetHandle(), WM_CHAR, '\t', 0);
        return true;
      }
    }
    return QLineEdit::event(e);
  }
  // Keys become messages posted to the Edit's handle. Edit::DefaultProc turns WM_CHAR into
  // TypeChar, so the text limit and the validator apply to typing.
  void keyPressEvent(QKeyEvent* k) override {
    if (!edit) return QLineEdit::keyPressEvent(k);
    const Handle h = edit->GetHandle();
    switch (k->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // Enter is posted both as a key-down and as '\r'; TypeChar inserts nothing for '\r',
        // because it is below 0x20.
        if (!OfferToParent(edit, VK_RETURN)) {
          PostMessage(h, WM_KEYDOWN, VK_RETURN, 0);
          PostMessage(h, WM_CHAR, '\r', 0);
        }
        return;
      case Qt::Key_Escape:
        // In a dialog the field keeps no Esc of its own: it goes on to the dialog's window, which
        // posts it as the program's windows post their keys, so the thread's pre-processor sees
        // it first (Esc leaves context help before it cancels the dialog).
        if (dynamic_cast<Dialog*>(edit->Parent())) {
          k->ignore();
          return;
        }
        if (!OfferToParent(edit, VK_ESCAPE)) PostMessage(h, WM_CHAR, 0x1B, 0);
        return;
      case Qt::Key_Backspace:
        // TypeChar removes the selection, or else the character before the caret.
        PostMessage(h, WM_CHAR, '\b', 0);
        return;
      default: break;
    }
    // A non-negative result is the typed character; anything else, such as an arrow key, falls
    // through to QLineEdit.
    if (const int c = detail::TypedChar(k); c >= 0) {
      PostMessage(h, WM_CHAR, static_cast<uint64_t>(c), 0);
      return;
    }
    QLineEdit::keyPressEvent(k);  // moving the caret, selecting, deleting, clipboard
  }
  // The face painted into the window's backing store as paintEvent paints it (the field is
  // opaque meanwhile: painted over what it showed).
  bool Draw(QImage& into, const QPoint& offset, const QRegion& parts, const QRect& changed) override {
    // A false result lets Qt paint instead. That happens when no face is shown, when the field is
    // no longer opaque, or when the layout fails for the current size or font.
    if (!faceShown_ || !testAttribute(Qt::WA_OpaquePaintEvent)) return false;
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    if (!Lay(std::string_view(), panel, true)) return false;  // Qt's paint takes the face back
    return DrawWithPainter(into, offset, parts, changed, [&](QPainter& p) { PaintFace(p); });
  }
  void paintEvent(QPaintEvent* e) override {
    Painted();
    if (!faceShown_) return QLineEdit::paintEvent(e);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    // Laid out again when what the layout depends on changed since the text was shown.
    if (!Lay(std::string_view(), panel, true)) {
      TakeFace();
      return QLineEdit::paintEvent(e);
    }
    QPainter& p = painter_;  // kept: a new painter allocates its private part
    p.begin(this);
    PaintFace(p);
    p.end();
  }
  // Draws the cached empty field, then the glyph run at origin_; the pen is rebuilt only when the
  // palette's text colour changes.
  void PaintFace(QPainter& p) {
    p.drawImage(QPoint(0, 0), panel_);
    if (glyphCount_ > 0) {
      const QColor colour = palette().text().color();
      if (pen_.color() != colour) pen_ = QPen(colour);
      p.setPen(pen_);
      run_.setRawFont(raw_);
      run_.setRawData(glyphs_, positions_, glyphCount_);
      p.drawGlyphRun(origin_, run_);
    }
  }

 private:
  // The glyph and position arrays are sized by this value; ShowFace refuses longer texts, so
  // chars[] in Lay cannot overflow.
  static constexpr size_t kMaxFace = 64;
  // Where QLineEdit would draw the text: its contents rectangle less the text margins, the
  // line centred (or at the top or bottom) with a margin of 1, the text 2 in from the sides and
  // aligned in the line as QLineEdit aligns a text that fits. The glyphs come from the face
  // (again: `again`, after a change of size, font or style), the empty field's picture is kept
  // for the panel's state. False when the text does not fit (QLineEdit would scroll it).
  bool Lay(std::string_view cp1252, const QStyleOptionFrame& panel, bool again = false) {
    const QSize size = this->size();
    const qreal ratio = devicePixelRatioF();
    const qint64 paletteKey = panel.palette.cacheKey();
    const int state = static_cast<int>(panel.state);
    // The empty field is redrawn when its size, pixel ratio, palette, state, style or position
    // changed. Position counts because the parent's background under the field is painted in.
    if (panel_.isNull() || panelSize_ != size || panelRatio_ != ratio || panelPalette_ != paletteKey ||
        panelState_ != state || panelStyle_ != style() || panelAt_ != pos()) {
      // The image is sized in device pixels: a 100x24 field at ratio 1.5 gives a 150x36 image.
      panel_ = QImage(size * ratio, QImage::Format_ARGB32_Premultiplied);
      if (panel_.isNull()) return false;
      panel_.setDevicePixelRatio(ratio);
      panel_.fill(Qt::transparent);
      QPainter into(&panel_);
      // Over what the parent draws there: the field is then opaque, and Qt need not paint the
      // parent under it for every new text (the parent draws the same there: a bar's colour).
      if (QWidget* parent = parentWidget()) parent->render(&into, QPoint(0, 0), QRegion(geometry()), QWidget::DrawWindowBackground);
      style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &into, this);
      panelSize_ = size;
      panelAt_ = pos();
      panelRatio_ = ratio;
      panelPalette_ = paletteKey;
      panelState_ = state;
      panelStyle_ = style();
      // Clearing laidAt_ forces the glyph layout below to be redone as well.
      laidAt_ = QSize();
    }
    // Laying out again when neither the size nor the font changed keeps the glyphs and positions
    // already computed.
    if (again && laidAt_ == size && laidFont_ == font()) return true;
    if (!(laidFont_ == font()) || !raw_.isValid()) {
      laidFont_ = font();
      raw_ = QRawFont::fromFont(laidFont_);
      if (!raw_.isValid()) return false;
    }
    QChar chars[kMaxFace];
    int n = 0;
    // Laying out again reuses the shown face; a new text widens each byte to one QChar.
    if (again) {
      n = static_cast<int>(face_.size());
      std::copy(face_.constBegin(), face_.constEnd(), chars);
    } else {
      for (char c : cp1252) chars[n++] = QChar(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
    int glyphs = static_cast<int>(kMaxFace);
    // Fails when Qt cannot map the characters; a glyph index of 0 below means that the font lacks
    // the character.
    if (n > 0 && !raw_.glyphIndexesForChars(chars, n, glyphs_, &glyphs)) return false;
    if (n == 0) glyphs = 0;
    for (int i = 0; i < glyphs; ++i)
      if (glyphs_[i] == 0) return false;  // another font needed: QLineEdit's own layout
    // The advances become running x positions: advances 7, 8 and 6 give positions 0, 7 and 15, and
    // a width of 21.
    raw_.advancesForGlyphIndexes(glyphs_, positions_, glyphs, QRawFont::KernedAdvances);
    qreal width = 0;
    for (int i = 0; i < glyphs; ++i) {
      const qreal advance = positions_[i].x();
      positions_[i] = QPointF(width, 0);
      width += advance;
    }
    const QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(textMargins());
    const QFontMetrics fm = fontMetrics();
    const int lineHeight = fm.height();
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    int top;
    switch (align & Qt::AlignVertical_Mask) {
      case Qt::AlignBottom: top = r.y() + r.height() - lineHeight - 1; break;
      case Qt::AlignTop: top = r.y() + 1; break;
      // For example, a contents height of 20 and a line of 14 give top = r.y() + (20 - 14 + 1) / 2
      // = r.y() + 3.
      default: top = r.y() + (r.height() - lineHeight + 1) / 2; break;
    }
    const QRect line(r.x() + 2, top, r.width() - 4, lineHeight);
    // One pixel beyond the glyphs is counted; a text wider than the line makes Lay fail.
    const int used = qRound(width) + 1;
    if (used > line.width()) return false;
    int scroll = 0;
    switch (align & ~(Qt::AlignAbsolute | Qt::AlignVertical_Mask)) {
      // Here scroll is negative and moves the text right: with a line of 100 and used 41, scroll
      // is -58. A centred text gets (41 - 100) / 2 = -29.
      case Qt::AlignRight: scroll = used - line.width() + 1; break;
      case Qt::AlignHCenter: scroll = (used - line.width()) / 2; break;
      default: break;
    }
    // The baseline lies at the line's top plus the font's ascent.
    origin_ = QPointF(line.x() - scroll, top + fm.ascent());
    glyphCount_ = glyphs;
    laidAt_ = size;
    return true;
  }

  // The text shown and the caret that TakeFace restores to QLineEdit.
  QString face_;
  int cursor_ = 0;
  bool faceShown_ = false;
  QImage panel_;  // the empty field
  // These fields are the keys under which panel_ was drawn; any change makes Lay redraw it.
  QSize panelSize_;
  QPoint panelAt_;
  qreal panelRatio_ = 0;
  qint64 panelPalette_ = 0;
  int panelState_ = 0;
  const QStyle* panelStyle_ = nullptr;
  // The widget size that the glyph layout was made for; an empty size means that no layout is
  // valid.
  QSize laidAt_;
  QFont laidFont_;
  QRawFont raw_;
  quint32 glyphs_[kMaxFace];
  QPointF positions_[kMaxFace];
  int glyphCount_ = 0;
  QPointF origin_;
  QGlyphRun run_;
  QPen pen_;
  QPainter painter_;
};

class CheckWidget : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  // An empty override, so a click does not toggle the box by itself; CheckBox::UserClick sets the
  // state.
  void nextCheckState() override {}  // the control sets its state itself
};

class RadioWidget : public QRadioButton {
 public:
  using QRadioButton::QRadioButton;

 protected:
  void nextCheckState() override {}
};

// When lo exceeds hi, lo wins: Clamp(5, 3, 2) gives 3.
int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(hi, v)); }

}  // namespace

// --- ComboBoxData --------------------------------------------------------------------

void ComboBoxData::AddString(std::string_view s, bool select) {
  strings.emplace_back(s);
  // With `select`, the entry just added, which is the last one, is selected.
  if (select) Select(static_cast<int>(strings.size()) - 1);
}

void ComboBoxData::Select(int index) {
  // An out-of-range index clears the selection and the selected text.
  selection = index >= 0 && index < static_cast<int>(strings.size()) ? index : -1;
  selectedText = selection >= 0 ? strings[static_cast<size_t>(selection)] : std::string();
}

void ComboBoxData::Clear() {
  strings.clear();
  selection = -1;
  selectedText.clear();
}

// --- Validators ----------------------------------------------------------------------

FilterValidator::FilterValidator(std::string_view set) {
  // Turns "x-y" into a range and takes every other character literally. In "-+0-9", '-' and '+'
  // are single characters and "0-9" is a range. A reversed range such as "9-0" allows nothing.
  for (size_t i = 0; i < set.size(); ++i) {
    const auto a = static_cast<unsigned char>(set[i]);
    if (i + 2 < set.size() && set[i + 1] == '-') {
      const auto b = static_cast<unsigned char>(set[i + 2]);
      for (unsigned c = a; c <= b; ++c) allowed_[c] = true;
      i += 2;
    } else {
      allowed_[a] = true;
    }
  }
}

bool FilterValidator::Allows(char c) const { return allowed_[static_cast<unsigned char>(c)]; }

bool FilterValidator::IsValidInput(const std::string& text) const {
  // True for an empty text.
  return std::all_of(text.begin(), text.end(), [this](char c) { return Allows(c); });
}

RangeValidator::RangeValidator(long min, long max) : FilterValidator("-+0-9"), min_(min), max_(max) {}

bool RangeValidator::IsValid(const std::string& text) const {
  // An empty text fails, although the filter alone would pass it.
  if (!FilterValidator::IsValid(text) || text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // Trailing characters fail the check: "1+2" passes the filter, but strtol stops at '+'. A lone
  // "+" leaves end at its start, so it fails too.
  if (errno == ERANGE || *end != '\0') return false;
  return v >= min_ && v <= max_;
}

void RangeValidator::Error(Window* owner) {
  // The built-in format is used when the loaded string is empty; the message is cut to 159
  // characters.
  std::string fmt = LoadString(32522);
  if (fmt.empty()) fmt = "Value is not in the range %ld to %ld.";
  char text[160];
  std::snprintf(text, sizeof text, fmt.c_str(), min_, max_);
  dra::MessageBox(owner ? owner->GetHandle() : 0, text, "Error", MB_ICONEXCLAMATION | MB_OK);
}

// --- Control -------------------------------------------------------------------------

Control::Control(Window* parent, int id, ControlClass cls) : Window(parent, {}, id, Shape::Custom), class_(cls) {}

Control::Control(Window* parent, int id, ControlClass cls, std::string_view text, uint32_t style,
                 const Rect& place)
    : Window(parent, {}, id, Shape::Custom), text_(text), class_(cls), style_(style), place_(place) {}

Control::~Control() = default;

void Control::TakeTemplate(std::string_view text, uint32_t style, const Rect& place) {
  text_ = std::string(text);
  // addStyle_ is merged in, so style bits added before the template arrives survive it.
  style_ = style | addStyle_;
  place_ = place;
}

// Creates the widget and applies the stored geometry, enabled state and visibility, taken from the
// style bits. It also applies any bold font or colours that were set before the widget existed.
QWidget* Control::BuildWidget(QWidget* parent) {
  QWidget* w = MakeWidget(parent);
  int height = place_.Height();
  // A combo box's place includes its drop-down list; the box itself keeps its own height.
  if (class_ == ControlClass::ComboBox) height = std::min(height, w->sizeHint().height());
  w->setGeometry(place_.left, place_.top, place_.Width(), height);
  w->setEnabled(!(style_ & WS_DISABLED));
  w->setVisible((style_ & WS_VISIBLE) != 0);
  auto* hook = new FocusHook(this, w);
  w->installEventFilter(hook);
  // The hook goes on every child that exists now, such as an editable combo's line edit, so focus
  // inside it also moves our focus.
  for (QWidget* inner : w->findChildren<QWidget*>()) inner->installEventFilter(hook);
  if (bold_) {
    QFont f = w->font();
    f.setBold(true);
    w->setFont(f);
  }
  if (coloured_) {
    // The low byte is red: 0x0000FF is red and 0xFF0000 is blue.
    auto colour = [](uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); };
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, colour(foreground_));
    pal.setColor(QPalette::Window, colour(background_));
    pal.setColor(QPalette::Base, colour(background_));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
  }
  return w;
}

std::string Control::GetText() const { return text_; }

void Control::SetText(std::string_view text) {
  // ApplyText is the subclass's way to show text_ on its widget.
  text_ = std::string(text);
  ApplyText();
}

void Control::Enable(bool on) {
  // The style bit is kept even before a widget exists; BuildWidget applies it later.
  if (on) style_ &= ~WS_DISABLED;
  else style_ |= WS_DISABLED;
  if (QWidget* w = Widget()) w->setEnabled(on);
}

bool Control::IsEnabled() const { return !(style_ & WS_DISABLED); }

void Control::SetColours(uint32_t text, uint32_t background) {
  // The same colours again (a status field refreshed every frame) leave the palette alone.
  if (coloured_ && foreground_ == text && background_ == background) return;
  coloured_ = true;
  foreground_ = text;
  background_ = background;
  ApplyColours();
}

void Control::ApplyColours() {
  QWidget* w = Widget();
  if (!w || !coloured_) return;
  auto colour = [](uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); };
  QPalette pal = w->palette();
  // All three colour groups are set, so the colours stay the same when the control is disabled or
  // its window is inactive.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setColor(group, QPalette::WindowText, colour(foreground_));
    pal.setColor(group, QPalette::Text, colour(foreground_));
    pal.setColor(group, QPalette::Window, colour(background_));
    pal.setColor(group, QPalette::Base, colour(background_));
  }
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

void Control::SetFontBold(bool bold) {
  bold_ = bold;
  if (QWidget* w = Widget()) {
    QFont f = w->font();
    f.setBold(bold);
    w->setFont(f);
  }
}

// Builds a line such as: 12 edit "abc" disabled focus.
std::string Control::Describe() const {
  std::string s = std::to_string(Id()) + " " + ToString(class_) + " " + Quote(GetText());
  if (!IsEnabled()) s += " disabled";
  if (Widget() && Widget()->isHidden()) s += " hidden";
  if (FocusedWindow() == this) s += " focus";
  return s;
}

// --- Static --------------------------------------------------------------------------

namespace {

// `text` as it fits `width` pixels: whole when it fits; else its path (from the word of its first
// '/' to the word of its last, spaces and all) shortened, and the file's name is the last thing to
// go: first its folders in their middle ("/home/.../run.dat"), then all of them ("…/run.dat"),
// then the words after the path at their end, then the words before it at their end; only a name
// wider than the field itself is cut, in its middle. Without a path it is shortened at its end.
QString FitPath(const QString& text, const QFontMetrics& fm, int width) {
  if (fm.horizontalAdvance(text) <= width) return text;
  const qsizetype first = text.indexOf(u'/'), last = text.lastIndexOf(u'/');
  if (first < 0) return fm.elidedText(text, Qt::ElideRight, width);
  // The path runs from the start of the word holding the first '/' to the end of the word holding
  // the last one. In "Saving /home/u/run.dat now", before is "Saving ", folder is "/home/u/", name
  // is "run.dat" and after is " now".
  qsizetype start = first, end = last;
  while (start > 0 && !text[start - 1].isSpace()) --start;
  while (end < text.size() && !text[end].isSpace()) ++end;
  const QString before = text.left(start), after = text.mid(end);
  const QString folder = text.mid(start, last + 1 - start), name = text.mid(last + 1, end - last - 1);
  auto fits = [&](const QString& t) { return fm.horizontalAdvance(t) <= width; };
  // The folders in their middle, while "/.../" of them is left.
  const int forFolder = width - fm.horizontalAdvance(before + name + after);
  if (forFolder >= fm.horizontalAdvance(QStringLiteral("/.../"))) {
    const QString shown = before + fm.elidedText(folder, Qt::ElideMiddle, forFolder) + name + after;
    if (fits(shown)) return shown;
  }
  const QString path = QStringLiteral("\u2026/") + name;
  if (fits(before + path + after)) return before + path + after;
  // The words after the path, then those before it, at their ends.
  const int forAfter = width - fm.horizontalAdvance(before + path);
  if (forAfter >= fm.horizontalAdvance(QStringLiteral("\u2026"))) {
    const QString shown = before + path + fm.elidedText(after, Qt::ElideRight, forAfter);
    if (fits(shown)) return shown;
  }
  // The words before it end in their own ellipsis: "Checking the da…/run.dat".
  const QString named = QStringLiteral("/") + name;
  const int forBefore = width - fm.horizontalAdvance(named);
  if (forBefore >= fm.horizontalAdvance(QStringLiteral("x\u2026"))) {
    const QString shown = fm.elidedText(before, Qt::ElideRight, forBefore) + named;
    if (fits(shown)) return shown;
  }
  // The last resort: "…/name" shortened in its middle to the width.
  return fm.elidedText(path, Qt::ElideMiddle, width);
}

// One line that shortens its text to its width, again whenever that changes.
class PathLabel : public QLabel {
 public:
  using QLabel::QLabel;
  void SetWhole(const QString& text) {
    whole_ = text;
    Fit();
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    Fit();
  }

 private:
  // Called from SetWhole and on every resize, so the text is cut again for the new width.
  void Fit() {
    // QLabel's own indent: with a frame and no indent set, half an 'x' on either side.
    const int indent = this->indent() >= 0 ? this->indent() : frameWidth() > 0 ? fontMetrics().horizontalAdvance(u'x') / 2 : 0;
    // A zero or negative room is passed as 0.
    const int room = contentsRect().width() - 2 * margin() - 2 * indent - 1;
    const QString shown = FitPath(whole_, fontMetrics(), std::max(0, room));
    if (shown != text()) setText(shown);
    // A tooltip holding the whole text appears only while the text is shortened.
    setToolTip(shown == whole_ ? QString() : whole_);
  }
  QString whole_;
};

}  // namespace

Static::Static(Window* parent, int id, int textLimit) : Control(parent, id, ControlClass::Static), textLimit_(textLimit) {}

Static::Static(Window* parent, int id, std::string_view text, const Rect& place, uint32_t style)
    : Control(parent, id, ControlClass::Static, text, style | WS_VISIBLE, place) {}

void Static::SetText(std::string_view text) {
  // The limit counts a terminator: a limit of 10 keeps 9 characters.
  if (textLimit_ > 0 && text.size() >= static_cast<size_t>(textLimit_)) text = text.substr(0, static_cast<size_t>(textLimit_) - 1);
  Control::SetText(text);
}

// Path labels do not wrap, so that they stay on one line. An icon static shows the application's
// icon; without one it falls through to text.
QWidget* Static::MakeWidget(QWidget* parent) {
  const bool path = (Style() & SS_PATHELLIPSIS) != 0;
  auto* l = path ? new PathLabel(parent) : new QLabel(parent);
  const uint32_t type = Style() & SS_TYPEMASK;
  if (type == SS_ETCHEDHORZ) {
    l->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  } else if (type == SS_ICON && !QApplication::windowIcon().isNull()) {
    l->setAlignment(Qt::AlignCenter);
    l->setScaledContents(true);
    l->setPixmap(QApplication::windowIcon().pixmap(64));
  } else {
    l->setAlignment((type == SS_CENTER ? Qt::AlignHCenter : type == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft) |
                    Qt::AlignTop);
    l->setWordWrap(!path);
  }
  if (Style() & SS_SUNKEN) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // Text is set only when there is no picture, so an icon static keeps its icon.
  if (l->pixmap().isNull()) {
    if (path) static_cast<PathLabel*>(l)->SetWhole(ToQString(text_));
    else l->setText(ToQString(text_));
  }
  return l;
}

void Static::ApplyText() {
  auto* l = qobject_cast<QLabel*>(Widget());
  if (!l || !l->pixmap().isNull()) return;
  if (auto* path = dynamic_cast<PathLabel*>(l)) path->SetWhole(ToQString(text_));
  else l->setText(ToQString(text_));
}

// --- Button --------------------------------------------------------------------------

Button::Button(Window* parent, int id) : Control(parent, id, ControlClass::Button) {}

Button::Button(Window* parent, int id, std::string_view text, const Rect& place, uint32_t style)
    : Control(parent, id, ControlClass::Button, text, style | WS_VISIBLE, place) {}

QWidget* Button::MakeWidget(QWidget* parent) {
  // A group box takes no focus and has no click connected.
  if (Kind() == BS_GROUPBOX) {
    auto* g = new QGroupBox(ToQString(text_), parent);
    g->setFocusPolicy(Qt::NoFocus);
    return g;
  }
  auto* b = new QPushButton(ToQString(text_), parent);
  // Neither flag is set, so Enter goes to OfferToParent instead of pressing the button.
  b->setAutoDefault(false);
  b->setDefault(false);  // Enter is the dialog's, not Qt's
  QObject::connect(b, &QPushButton::clicked, b, [this] { UserClick(); });
  return b;
}

void Button::ApplyText() {
  if (auto* b = qobject_cast<QAbstractButton*>(Widget())) b->setText(ToQString(text_));
  else if (auto* g = qobject_cast<QGroupBox*>(Widget())) g->setTitle(ToQString(text_));
}

void Button::UserClick() {
  // Disabled buttons and group boxes ignore clicks; the focus moves only to buttons that take it.
  if (!IsEnabled() || Kind() == BS_GROUPBOX) return;
  if (TakesFocus()) MoveFocus(this);
  NotifyParent(BN_CLICKED);
}

std::string Button::Describe() const {
  std::string s = Control::Describe();
  if (IsDefault()) s += " default";
  return s;
}

// --- CheckBox and RadioButton ---------------------------------------------------------

CheckBox::CheckBox(Window* parent, int id) : Button(parent, id) {}

CheckBox::CheckBox(Window* parent, int id, std::string_view text, const Rect& place, uint32_t style)
    : Button(parent, id, text, place, style) {}

QWidget* CheckBox::MakeWidget(QWidget* parent) {
  auto* b = new CheckWidget(ToQString(text_), parent);
  // Any state other than unchecked shows as checked, an indeterminate state included.
  b->setChecked(state_ != BF_UNCHECKED);
  QObject::connect(b, &QAbstractButton::clicked, b, [this] { UserClick(); });
  return b;
}

void CheckBox::ApplyText() { Button::ApplyText(); }

void CheckBox::SetCheck(uint16_t state) {
  state_ = state;
  if (auto* b = qobject_cast<QAbstractButton*>(Widget())) {
    // Signals are blocked so that the program's own change reaches no connected handler.
    const QSignalBlocker block(b);
    b->setChecked(state != BF_UNCHECKED);
  }
}

void CheckBox::AutoState() { Toggle(); }

void CheckBox::UserClick() {
  if (!IsEnabled()) return;
  MoveFocus(this);
  const uint32_t kind = Kind();
  // Only the auto styles change their own state; for the others the parent decides after
  // BN_CLICKED.
  if (kind == BS_AUTOCHECKBOX || kind == BS_AUTORADIOBUTTON) AutoState();
  NotifyParent(BN_CLICKED);
}

void CheckBox::SetTransfer(uint16_t* state) {
  transfer_ = state;
  transferSize_ = sizeof(uint16_t);
}

void CheckBox::Transfer(TransferDirection dir) {
  if (!transfer_) return;
  if (dir == TransferDirection::Get) {
    // Get copies the state out to the caller's buffer; Set applies the buffer's value through
    // SetCheck.
    std::memcpy(transfer_, &state_, sizeof state_);
  } else {
    uint16_t v = 0;
    std::memcpy(&v, transfer_, sizeof v);
    SetCheck(v);
  }
}

std::string CheckBox::Describe() const {
  return Button::Describe() + (state_ == BF_UNCHECKED ? " unchecked" : state_ == BF_CHECKED ? " checked" : " state=" + std::to_string(state_));
}

RadioButton::RadioButton(Window* parent, int id) : CheckBox(parent, id) {}

RadioButton::RadioButton(Window* parent, int id, std::string_view text, const Rect& place, uint32_t style)
    : CheckBox(parent, id, text, place, style) {}

QWidget* RadioButton::MakeWidget(QWidget* parent) {
  auto* b = new RadioWidget(ToQString(text_), parent);
  // Qt's own exclusion is off; AutoState unchecks the group among the parent's children instead.
  b->setAutoExclusive(false);
  // Unlike CheckBox, only BF_CHECKED shows as checked here.
  b->setChecked(state_ == BF_CHECKED);
  QObject::connect(b, &QAbstractButton::clicked, b, [this] { UserClick(); });
  return b;
}

void RadioButton::AutoState() {
  // The group: the radio buttons between the WS_GROUP controls around this one, in the
  // parent's order of controls.
  Window* p = Parent();
  if (!p) return Check();
  const auto& kids = p->Children();
  auto self = std::find(kids.begin(), kids.end(), static_cast<Window*>(this));
  auto isGroupStart = [](Window* w) {
    auto* c = dynamic_cast<Control*>(w);
    return c && (c->Style() & WS_GROUP);
  };
  auto first = self;
  while (first != kids.begin() && !isGroupStart(*first)) --first;
  for (auto it = first; it != kids.end(); ++it) {
    if (it != first && isGroupStart(*it)) break;
    if (auto* r = dynamic_cast<RadioButton*>(*it); r && r != this) r->Uncheck();
  }
  Check();
}

// --- Edit ----------------------------------------------------------------------------

Edit::Edit(Window* parent, int id, int textLimit) : Control(parent, id, ControlClass::Edit), textLimit_(textLimit) {}

Edit::Edit(Window* parent, int id, std::string_view text, const Rect& place, int textLimit, bool multiline)
    : Control(parent, id, ControlClass::Edit, text,
              WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | (multiline ? ES_MULTILINE : 0), place),
      textLimit_(textLimit) {}

Edit::~Edit() = default;

class EditWidgetAccess {
 public:
  // The limit counts a terminator, so a limit of 10 allows 9 characters. A refused edit puts the
  // previous text back with signals blocked, so no edit signal repeats.
  static void UserEdited(Edit& e, QLineEdit* w) {
    std::string t = FromQString(w->text());
    const bool tooLong = e.textLimit_ > 0 && t.size() > static_cast<size_t>(e.textLimit_ - 1);
    if (tooLong || (e.validator_ && !e.validator_->IsValidInput(t))) {
      // Refused: the text stays as it was.
      const QSignalBlocker block(w);
      w->setText(ToQString(e.text_));
      return;
    }
    // Accepted text is stored, shown again and reported through Changed.
    e.Changed(std::move(t), w->cursorPosition());
  }
};

QWidget* Edit::MakeWidget(QWidget* parent) {
  auto* w = new EditWidget(this, parent);
  w->live = liveField_;
  // The low two style bits pick the alignment.
  const uint32_t align = Style() & 3;
  w->setAlignment(align == ES_CENTER ? Qt::AlignHCenter : align == ES_RIGHT ? Qt::AlignRight : Qt::AlignLeft);
  w->setReadOnly(IsReadOnly());
  w->setText(ToQString(text_));
  w->setCursorPosition(0);
  QObject::connect(w, &QLineEdit::textEdited, w, [this, w] { EditWidgetAccess::UserEdited(*this, w); });
  QObject::connect(w, &QLineEdit::selectionChanged, w, [this, w] {
    // The selection's ends are tracked here; with no selection, both ends are the caret.
    selStart_ = w->hasSelectedText() ? w->selectionStart() : w->cursorPosition();
    selEnd_ = w->hasSelectedText() ? w->selectionEnd() : selStart_;
  });
  QObject::connect(w, &QLineEdit::cursorPositionChanged, w, [this, w](int, int pos) {
    if (!w->hasSelectedText()) selStart_ = selEnd_ = pos;
  });
  return w;
}

void Edit::SetLiveField(bool live) {
  liveField_ = live;
  if (auto* w = dynamic_cast<EditWidget*>(Widget())) {
    w->live = live;
    // Turning the field off hands its text back to QLineEdit at once.
    if (!live) w->TakeFace();
  }
}

void Edit::ApplyText() {
  if (auto* w = dynamic_cast<EditWidget*>(Widget())) {
    // The face is tried first; when it cannot be shown, QLineEdit shows the text with the caret at
    // selStart_, clamped to the text.
    if (w->ShowFace(text_, selStart_)) return;
    w->TakeFace();
  }
  if (auto* w = qobject_cast<QLineEdit*>(Widget())) {
    const QSignalBlocker block(w);
    w->setText(ToQString(text_));
    w->setCursorPosition(std::min(selStart_, static_cast<int>(text_.size())));
  }
}

std::string Edit::GetText() const { return text_; }

void Edit::SetText(std::string_view text) {
  // The same text with the caret at 0 sends only the two notices and causes no repaint.
  if (text == text_ && selStart_ == 0 && selEnd_ == 0) {
    // The widget shows it already (a field refreshed every frame): only the notifications.
    NotifyParent(EN_UPDATE);
    NotifyParent(EN_CHANGE);
    return;
  }
  selStart_ = selEnd_ = 0;
  Changed(std::string(text), 0);
}

void Edit::Changed(std::string text, int cursor) {
  text_ = std::move(text);
  // The caret is clamped to the text: a cursor of 12 on "abc" gives 3. Then the text is shown and
  // EN_UPDATE comes before EN_CHANGE.
  selStart_ = selEnd_ = Clamp(cursor, 0, static_cast<int>(text_.size()));
  ApplyText();
  NotifyParent(EN_UPDATE);
  NotifyParent(EN_CHANGE);
}

void Edit::SetTextLimit(int textLimit) { textLimit_ = textLimit; }

void Edit::SetSelection(int start, int end) {
  const int n = static_cast<int>(text_.size());
  // An end below 0 or past the text means the end of the text. Reversed ends are swapped: (5, 2)
  // gives 2..5, and (3, -1) on 10 characters gives 3..10.
  if (end < 0 || end > n) end = n;
  start = Clamp(start, 0, n);
  selStart_ = std::min(start, end);
  selEnd_ = std::max(start, end);
  // The face is taken back so that QLineEdit can show the selection.
  if (auto* w = dynamic_cast<EditWidget*>(Widget())) w->TakeFace();
  if (auto* w = qobject_cast<QLineEdit*>(Widget())) {
    const QSignalBlocker block(w);
    w->setSelection(selStart_, selEnd_ - selStart_);
  }
}

void Edit::GetSelection(int& start, int& end) const {
  start = selStart_;
  end = selEnd_;
}

void Edit::SetValidator(Validator* v) { validator_.reset(v); }

bool Edit::IsValid(bool reportError) {
  if (!validator_) return true;
  if (validator_->IsValid(text_)) return true;
  if (reportError) validator_->Error(this);
  return false;
}

bool Edit::CanClose() {
  // A disabled field or one without a validator can always close; otherwise the error is shown and
  // the focus returns to the field.
  if (!IsEnabled() || !validator_ || validator_->IsValid(text_)) return true;
  validator_->Error(this);
  MoveFocus(this);
  return false;
}

// Replaces the selection with the character. In "abcd" with 1..3 selected, 'x' gives "axd" with
// the caret at 2. A backspace removes the selection, or else the character before the caret; at 0
// it does nothing.
void Edit::TypeChar(char c) {
  if (IsReadOnly() || !IsEnabled()) return;
  std::string t = text_;
  const auto a = static_cast<size_t>(Clamp(selStart_, 0, static_cast<int>(t.size())));
  const auto b = static_cast<size_t>(Clamp(selEnd_, static_cast<int>(a), static_cast<int>(t.size())));
  if (c == '\b') {
    if (a != b) {
      t.erase(a, b - a);
      return Changed(std::move(t), static_cast<int>(a));
    }
    if (a == 0) return;
    t.erase(a - 1, 1);
    return Changed(std::move(t), static_cast<int>(a - 1));
  }
  if (static_cast<unsigned char>(c) < 0x20) return;  // Enter, Tab, Escape: nothing to insert
  t.replace(a, b - a, 1, c);
  // Going over the limit sends EN_MAXTEXT and leaves the text unchanged; a validator's refusal is
  // silent.
  if (textLimit_ > 0 && t.size() > static_cast<size_t>(textLimit_ - 1)) {
    NotifyParent(EN_MAXTEXT);
    return;
  }
  if (validator_ && !validator_->IsValidInput(t)) return;
  Changed(std::move(t), static_cast<int>(a + 1));
}

int64_t Edit::DefaultProc(const Msg& m) {
  switch (m.message) {
    case WM_CHAR:
      // Only the low byte of wParam is the character.
      TypeChar(static_cast<char>(m.wParam & 0xFF));
      return 0;
    case WM_SETFOCUS:
      NotifyParent(EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      NotifyParent(EN_KILLFOCUS);
      return 0;
    default:
      return Control::DefaultProc(m);
  }
}

void Edit::SetTransfer(char* buffer, size_t size) {
  transfer_ = buffer;
  transferSize_ = size;
}

void Edit::Transfer(TransferDirection dir) {
  if (!transfer_ || transferSize_ == 0) return;
  char* buf = static_cast<char*>(transfer_);
  if (dir == TransferDirection::Get) {
    // At most size - 1 bytes are copied, then a terminator: a buffer of 8 receives "abcdefg" from
    // "abcdefghij".
    const size_t n = std::min(text_.size(), transferSize_ - 1);
    std::memcpy(buf, text_.data(), n);
    buf[n] = '\0';
  } else {
    // Reads up to the first NUL, or the whole buffer when there is none.
    SetText(std::string_view(buf, strnlen(buf, transferSize_)));
  }
}

void Edit::UserClick() {
  if (IsEnabled()) MoveFocus(this);
}

std::string Edit::Describe() const {
  std::string s = Control::Describe();
  if (IsReadOnly()) s += " readonly";
  // Shows the number of characters allowed, which is one less than the limit.
  if (textLimit_ > 0) s += " limit=" + std::to_string(textLimit_ - 1);
  return s;
}

// --- ListControl, ComboBox, ListBox ----------------------------------------------------

int ListControl::AddString(std::string_view s) {
  items_.emplace_back(s);
  // A stable sort keeps duplicates in the order in which they were added.
  if (Sorted()) std::stable_sort(items_.begin(), items_.end());
  Refill();
  // The index of the first equal string, so with duplicates it points at the earliest copy.
  return static_cast<int>(std::find(items_.begin(), items_.end(), std::string(s)) - items_.begin());
}

void ListControl::ClearList() {
  items_.clear();
  sel_ = -1;
  Refill();
}

std::string ListControl::GetString(int index) const {
  return index >= 0 && index < GetCount() ? items_[static_cast<size_t>(index)] : std::string();
}

void ListControl::SetSelIndex(int index) {
  // An index out of range clears the selection; Refill then shows the change.
  sel_ = index >= 0 && index < GetCount() ? index : -1;
  Refill();
}

int ListControl::FindString(std::string_view prefix, int start) const {
  auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  // The search starts after `start`, so -1 searches from the first item, and it does not wrap
  // around. The match is a case-insensitive prefix, and an empty prefix matches the first item
  // searched.
  for (int i = std::max(start + 1, 0); i < GetCount(); ++i) {
    const std::string& s = items_[static_cast<size_t>(i)];
    if (s.size() >= prefix.size() &&
        std::equal(prefix.begin(), prefix.end(), s.begin(), [&](char a, char b) { return lower(a) == lower(b); })) {
      return i;
    }
  }
  return -1;
}

void ListControl::UserSelect(int index) {
  if (!IsEnabled()) return;
  MoveFocus(this);
  SetSelIndex(index);
  // A zero code from SelectionNotice means that no notice is sent.
  if (const uint16_t code = SelectionNotice()) NotifyParent(code);
}

void ListControl::SetTransfer(ComboBoxData* data) {
  transfer_ = data;
  transferSize_ = sizeof(ComboBoxData);
}

void ListControl::Transfer(TransferDirection dir) {
  auto* d = static_cast<ComboBoxData*>(transfer_);
  if (!d) return;
  if (dir == TransferDirection::Get) {
    d->strings = items_;
    d->selection = sel_;
    d->selectedText = GetText();
  } else {
    items_ = d->strings;
    SetSelIndex(d->selection);
    // When the data's index selects nothing, its text is tried through SetText instead.
    if (sel_ < 0 && !d->selectedText.empty()) SetText(d->selectedText);
  }
}

std::string ListControl::Describe() const {
  std::string s = Control::Describe() + " sel=" + std::to_string(sel_) + " items=[";
  for (size_t i = 0; i < items_.size(); ++i) s += (i ? "," : "") + Quote(items_[i]);
  return s + "]";
}

ComboBox::ComboBox(Window* parent, int id) : ListControl(parent, id, ControlClass::ComboBox) {}

ComboBox::ComboBox(Window* parent, int id, const Rect& place, uint32_t style)
    : ListControl(parent, id, ControlClass::ComboBox, {}, style | WS_VISIBLE, place) {}

namespace {
// Tells its control when the list opens and closes.
class ComboWidget : public QComboBox {
 public:
  ComboWidget(ComboBox* box, QWidget* parent) : QComboBox(parent), box(box) {}
  ComboBox* box;
  // The notice comes before the list opens; on hiding it comes after the list closes. dropped_
  // pairs each CBN_DROPDOWN with one CBN_CLOSEUP.
  void showPopup() override {
    box->UserDropDown();
    QComboBox::showPopup();
  }
  void hidePopup() override {
    QComboBox::hidePopup();
    box->UserCloseUp();
  }
};
}  // namespace

void ComboBox::UserDropDown() {
  if (dropped_) return;
  dropped_ = true;
  NotifyParent(CBN_DROPDOWN);
}

void ComboBox::UserCloseUp() {
  if (!dropped_) return;
  dropped_ = false;
  NotifyParent(CBN_CLOSEUP);
}

QWidget* ComboBox::MakeWidget(QWidget* parent) {
  auto* c = new ComboWidget(this, parent);
  // Only the CBS_DROPDOWN value of the low two style bits gives an editable box.
  c->setEditable((Style() & 3) == CBS_DROPDOWN);
  // activated fires for the user's choices, not for setCurrentIndex.
  QObject::connect(c, qOverload<int>(&QComboBox::activated), c, [this](int i) { UserSelect(i); });
  for (const std::string& s : items_) c->addItem(ToQString(s));
  c->setCurrentIndex(sel_);
  // The user's typing in a drop-down combo's edit (the program's texts are set with signals
  // blocked).
  if (c->isEditable())
    QObject::connect(c, &QComboBox::editTextChanged, c, [this](const QString&) { NotifyParent(CBN_EDITCHANGE); });
  return c;
}

void ComboBox::Refill() {
  auto* c = qobject_cast<QComboBox*>(Widget());
  if (!c) return;
  // The list is rebuilt from items_ with signals blocked, so the program's changes cause no
  // UserSelect.
  const QSignalBlocker block(c);
  c->clear();
  for (const std::string& s : items_) c->addItem(ToQString(s));
  c->setCurrentIndex(sel_);
}

std::string ComboBox::GetText() const {
  // An editable box returns what is typed; otherwise the selected item, or empty when nothing is
  // selected.
  if (auto* c = qobject_cast<QComboBox*>(Widget()); c && c->isEditable()) return FromQString(c->currentText());
  return GetString(sel_);
}

void ComboBox::SetText(std::string_view text) {
  if (auto* c = qobject_cast<QComboBox*>(Widget()); c && c->isEditable()) {
    const QSignalBlocker block(c);
    c->setEditText(ToQString(text));
    return;
  }
  // A box that cannot be edited selects the first item that starts with the text, ignoring case,
  // or nothing.
  SetSelIndex(FindString(text));
}

ListBox::ListBox(Window* parent, int id) : ListControl(parent, id, ControlClass::ListBox) {}

ListBox::ListBox(Window* parent, int id, const Rect& place, uint32_t style)
    : ListControl(parent, id, ControlClass::ListBox, {}, style | WS_VISIBLE, place) {}

QWidget* ListBox::MakeWidget(QWidget* parent) {
  auto* l = new QListWidget(parent);
  for (const std::string& s : items_) l->addItem(ToQString(s));
  l->setCurrentRow(sel_);
  // Refill blocks signals, so only rows that the user changes reach UserSelect.
  QObject::connect(l, &QListWidget::currentRowChanged, l, [this](int row) { UserSelect(row); });
  QObject::connect(l, &QListWidget::itemDoubleClicked, l, [this] {
    if (Style() & LBS_NOTIFY) NotifyParent(LBN_DBLCLK);
  });
  return l;
}

void ListBox::Refill() {
  auto* l = qobject_cast<QListWidget*>(Widget());
  if (!l) return;
  const QSignalBlocker block(l);
  l->clear();
  for (const std::string& s : items_) l->addItem(ToQString(s));
  l->setCurrentRow(sel_);
}

// --- UpDown --------------------------------------------------------------------------

UpDown::UpDown(Window* parent, int id) : Control(parent, id, ControlClass::UpDown) {}

UpDown::UpDown(Window* parent, int id, const Rect& place, uint32_t style)
    : Control(parent, id, ControlClass::UpDown, {}, style | WS_VISIBLE, place) {}

QWidget* UpDown::MakeWidget(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* lay = new QVBoxLayout(box);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  const bool horz = Style() & UDS_HORZ;
  // The +1 button, up or right, comes first and the -1 button second.
  for (int delta : {+1, -1}) {
    auto* b = new QToolButton(box);
    b->setArrowType(delta > 0 ? (horz ? Qt::RightArrow : Qt::UpArrow) : (horz ? Qt::LeftArrow : Qt::DownArrow));
    b->setAutoRepeat(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    lay->addWidget(b);
    QObject::connect(b, &QToolButton::pressed, b, [this, delta] { Step(delta); });
    QObject::connect(b, &QToolButton::released, b, [this, b] {
      // An auto-repeating button also fires released between repeats while it is still down; only
      // the real release ends the press.
      if (!b->isDown()) EndPress();
    });
  }
  box->setFocusPolicy(Qt::NoFocus);
  return box;
}

void UpDown::SetupWindow() {
  Control::SetupWindow();
  Align();
}

void UpDown::SetBuddy(Window* buddy) {
  buddy_ = buddy;
  Align();
}

void UpDown::Align() {
  if (!(Style() & UDS_ALIGNRIGHT) || !buddy_ || !Widget() || !buddy_->Widget()) return;
  const QRect b = buddy_->Widget()->geometry();
  // The width is the arrows' own width, or 16 when that is zero, but at most half the buddy's. A
  // buddy 80 wide with arrows 20 wide shrinks to 60, and the arrows sit at its x + 60.
  const int w = std::min(Widget()->width() > 0 ? Widget()->width() : 16, b.width() / 2);
  // Inside the buddy's right edge: the buddy gives up the arrows' width.
  buddy_->Widget()->setGeometry(b.x(), b.y(), b.width() - w, b.height());
  Widget()->setGeometry(b.x() + b.width() - w, b.y(), w, b.height());
  Widget()->raise();
}

void UpDown::SetRange(int lo, int hi) {
  lo_ = lo;
  hi_ = hi;
  // lo may exceed hi for a reversed range; either way the position is clamped inside it.
  pos_ = Clamp(pos_, std::min(lo, hi), std::max(lo, hi));
}

void UpDown::SetPos(int pos) { pos_ = Clamp(pos, std::min(lo_, hi_), std::max(lo_, hi_)); }

void UpDown::Step(int delta) {
  if (!IsEnabled()) return;
  NmUpDown nm{GetHandle(), Id(), UDN_DELTAPOS, pos_, delta};
  Window* p = Parent();
  const Handle ph = p ? p->GetHandle() : 0;
  // The parent sees UDN_DELTAPOS first; a nonzero answer cancels the step.
  if (ph && SendMessage(ph, WM_NOTIFY, static_cast<uint64_t>(Id()), reinterpret_cast<int64_t>(&nm)) != 0) return;
  const int lo = std::min(lo_, hi_), hi = std::max(lo_, hi_);
  // A reversed range flips the direction: with 10..0, the up button lowers the position.
  const int dir = lo_ <= hi_ ? delta : -delta;
  int next = pos_ + dir;
  // Past an end the position wraps with UDS_WRAP, or else stops: in 0..5 at 5, +1 gives 0 with
  // wrap and 5 without.
  if (next > hi) next = (Style() & UDS_WRAP) ? lo : hi;
  if (next < lo) next = (Style() & UDS_WRAP) ? hi : lo;
  pos_ = next;
  if ((Style() & UDS_SETBUDDYINT) && buddy_) {
    if (auto* c = dynamic_cast<Control*>(buddy_)) c->SetText(std::to_string(pos_));
  }
  const uint32_t msg = (Style() & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
  // The new position travels in the low 16 bits beside SB_THUMBPOSITION, with this control's
  // handle as the last argument.
  if (ph) SendMessage(ph, msg, MakeWParam(SB_THUMBPOSITION, static_cast<uint16_t>(pos_)), GetHandle());
}

void UpDown::EndPress() {
  Window* p = Parent();
  const uint32_t msg = (Style() & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
  if (p && p->GetHandle()) SendMessage(p->GetHandle(), msg, MakeWParam(SB_ENDSCROLL, static_cast<uint16_t>(pos_)), GetHandle());
}

void UpDown::UserPress(int steps) {
  if (!IsEnabled() || steps == 0) return;
  const int delta = steps > 0 ? 1 : -1;
  // Each step is a single unit step followed by one end notice: -3 gives three downward steps,
  // then SB_ENDSCROLL.
  for (int i = 0; i < std::abs(steps); ++i) Step(delta);
  EndPress();
}

std::string UpDown::Describe() const {
  std::string s = Control::Describe() + " pos=" + std::to_string(pos_);
  if (buddy_) s += " buddy=" + std::to_string(buddy_->Id());
  return s;
}

// --- ScrollBarControl ----------------------------------------------------------------

ScrollBarControl::ScrollBarControl(Window* parent, int id) : Control(parent, id, ControlClass::ScrollBar) {}

ScrollBarControl::ScrollBarControl(Window* parent, int id, const Rect& place, uint32_t style)
    : Control(parent, id, ControlClass::ScrollBar, {}, style | WS_VISIBLE, place) {}

QWidget* ScrollBarControl::MakeWidget(QWidget* parent) {
  const bool vert = Style() & SBS_VERT;
  auto* bar = new QScrollBar(vert ? Qt::Vertical : Qt::Horizontal, parent);
  // Each of the bar's actions is sent to the parent as a scroll message carrying its code and
  // position.
  detail::ConnectScrollBar(bar, [this, vert](uint16_t code, int pos) {
    Window* p = Parent();
    if (p && p->GetHandle()) {
      SendMessage(p->GetHandle(), vert ? WM_VSCROLL : WM_HSCROLL, MakeWParam(code, static_cast<uint16_t>(pos)), GetHandle());
    }
  });
  return bar;
}

void ScrollBarControl::SetRange(int lo, int hi) {
  // A hi below lo becomes lo.
  if (auto* b = qobject_cast<QScrollBar*>(Widget())) b->setRange(lo, std::max(lo, hi));
}

void ScrollBarControl::SetPosition(int pos) {
  if (auto* b = qobject_cast<QScrollBar*>(Widget())) {
    // Blocked so that a move made by the program is not sent back to the parent as a scroll; the
    // slider follows the clamped value.
    const QSignalBlocker block(b);
    b->setValue(pos);
    b->setSliderPosition(b->value());
  }
}

int ScrollBarControl::GetPosition() const {
  auto* b = qobject_cast<QScrollBar*>(Widget());
  return b ? b->value() : 0;
}

void ScrollBarControl::SetSteps(int line, int page) {
  if (auto* b = qobject_cast<QScrollBar*>(Widget())) {
    // Both steps are at least 1.
    b->setSingleStep(std::max(1, line));
    b->setPageStep(std::max(1, page));
  }
}

// --- Gauge ---------------------------------------------------------------------------

Gauge::Gauge(Window* parent, int id) : Control(parent, id, ControlClass::Gauge) {}

Gauge::Gauge(Window* parent, int id, const Rect& place)
    : Control(parent, id, ControlClass::Gauge, {}, WS_VISIBLE | WS_BORDER, place) {}

QWidget* Gauge::MakeWidget(QWidget* parent) {
  auto* g = new QProgressBar(parent);
  // The range and value stored before the widget existed are applied here.
  g->setRange(lo_, hi_);
  g->setValue(value_);
  return g;
}

void Gauge::SetRange(int lo, int hi) {
  lo_ = lo;
  // hi is raised to lo when it is lower, and the value is clamped to the new range.
  hi_ = std::max(lo, hi);
  value_ = Clamp(value_, lo_, hi_);
  if (auto* g = qobject_cast<QProgressBar*>(Widget())) g->setRange(lo_, hi_);
}

void Gauge::SetValue(int v) {
  value_ = Clamp(v, lo_, hi_);
  if (auto* g = qobject_cast<QProgressBar*>(Widget())) g->setValue(value_);
}

std::string Gauge::Describe() const { return Control::Describe() + " value=" + std::to_string(value_); }

}  // namespace dra::ui
