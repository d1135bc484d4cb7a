/*
 * Implements a tool bar. ToolButton is a Qt tool button whose up/down state lives in the object.
 * GadgetWindow keeps an ordered list of gadgets, either owned child windows or blank separators,
 * and lays them out in one row. Gadgets added before the bar exists are created in SetupWindow,
 * and later ones on insertion; each created gadget gets a PressHook filter that posts
 * WM_PARENTNOTIFY for a left press and swallows the whole click while context help is wanted.
 * LayoutSession sets the bar height from the tallest gadget. LayoutGadgets, also run on WM_SIZE,
 * places gadgets left to right, a wide one taking the leftover width. Tooltips come from SetHint
 * text or the frame's command enabler.
 */
#include "platform/ui/gadgets.h"

#include "platform/ui/mdi.h"

#include <QEvent>
#include <QMouseEvent>
#include <QToolButton>
#include <QWidget>
#include <algorithm>

#include "platform/base/queue.h"
#include "platform/ui/override_cursor.h"
#include "platform/ui/qt_bridge.h"

namespace dra::ui {

// --- ToolButton -----------------------------------------------------------------------

ToolButton::ToolButton(Window* parent, int id, std::string_view glyph, Type type, const Rect& place)
    : Control(parent, id, ControlClass::Button, glyph, WS_VISIBLE, place), type_(type) {}

QWidget* ToolButton::MakeWidget(QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(ToQString(GetText()));
  // Only NonExclusive buttons are checkable.
  b->setCheckable(type_ == Type::NonExclusive);
  b->setChecked(down_);
  b->setAutoRaise(false);
  // NoFocus, so a click never takes the keyboard focus from other controls.
  b->setFocusPolicy(Qt::NoFocus);
  QObject::connect(b, &QToolButton::clicked, b, [this, b] {
    // The state is ours: Qt's own toggle is taken back, then the click applies ours.
    b->setChecked(down_);
    // Shares the path of a programmatic click: it toggles down_ and notifies the parent.
    UserClick();
  });
  return b;
}

void ToolButton::SetDown(bool down) {
  down_ = down;
  // Only a NonExclusive button shows as checked; for other types down_ is stored but never drawn.
  if (auto* b = qobject_cast<QToolButton*>(Widget())) b->setChecked(down && type_ == Type::NonExclusive);
}

void ToolButton::UserClick() {
  // A disabled button neither toggles nor notifies.
  if (!IsEnabled()) return;
  if (type_ == Type::NonExclusive) SetDown(!down_);
  NotifyParent(BN_CLICKED);
}

std::string ToolButton::Describe() const {
  // Only NonExclusive buttons append " down" or " up".
  return Control::Describe() + (type_ == Type::NonExclusive ? (down_ ? " down" : " up") : "");
}

// --- GadgetWindow ---------------------------------------------------------------------

namespace {

// A left press on a control of the bar: WM_PARENTNOTIFY to the bar before the control sees it.
// With the help cursor on (context help) the click is the bar's alone: the control sees none of
// it (a combo box drops no list down, a button is not pressed).
class PressHook : public QObject {
 public:
  PressHook(GadgetWindow* bar, QObject* parent) : QObject(parent), bar(bar) {}
  GadgetWindow* bar;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    const QEvent::Type type = e->type();
    if (type == QEvent::MouseButtonPress && bar && bar->GetHandle()) {
      auto* me = static_cast<QMouseEvent*>(e);
      auto* w = qobject_cast<QWidget*>(o);
      if (me->button() == Qt::LeftButton && w && bar->ClientWidget()) {
        // Maps through the top-level window, so a press on an inner child still yields coordinates
        // in the bar's client area.
        const QPoint p = w->mapTo(bar->ClientWidget()->window(), me->position().toPoint());
        const QPoint q = bar->ClientWidget()->mapFrom(bar->ClientWidget()->window(), p);
        PostMessage(bar->GetHandle(), WM_PARENTNOTIFY, WM_LBUTTONDOWN, MakeLParam(q.x(), q.y()));
        if (detail::HelpCursorWanted()) {
          helpClick = true;
          // Returning true keeps the press from the control.
          return true;
        }
      }
    }
    if (helpClick && (type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick ||
                      type == QEvent::MouseMove)) {
      // Moves and double clicks are swallowed until the release, which ends the help click.
      if (type == QEvent::MouseButtonRelease) helpClick = false;
      return true;
    }
    return QObject::eventFilter(o, e);
  }

 private:
  bool helpClick = false;  // the press of a help click was taken: its moves and release too
};

}  // namespace

GadgetWindow::GadgetWindow(Window& parent) : Window(&parent, {}, 0) {}

// Runs before the base destructor, so the gadgets go last first while the bar still exists.
GadgetWindow::~GadgetWindow() { RemoveAll(); }

void GadgetWindow::SetupWindow() {
  Window::SetupWindow();
  for (Gadget& g : gadgets_) {
    if (g.window) {
      // Gadgets inserted before the bar was created are created here.
      g.window->Create();
      Watch(*g.window);
      ApplyTooltip(g);
    }
  }
  LayoutSession();
}

void GadgetWindow::Watch(Window& w) {
  QWidget* widget = w.Widget();
  if (!widget) return;
  // The hook is parented to the widget and is deleted with it. Inner widgets that exist now are
  // hooked too; ones added later are not.
  auto* hook = new PressHook(this, widget);
  widget->installEventFilter(hook);
  for (QWidget* inner : widget->findChildren<QWidget*>()) inner->installEventFilter(hook);
}

Window& GadgetWindow::InsertControlAt(size_t index, std::unique_ptr<Window> w, int width, int height, bool wide) {
  Gadget g;
  g.id = w->Id();
  g.width = width;
  g.height = height;
  g.wide = wide;
  g.window = std::move(w);
  Window& out = *g.window;
  if (IsCreated()) {
    out.Create();
    Watch(out);
  }
  // An index past the end appends.
  index = std::min(index, gadgets_.size());
  gadgets_.insert(gadgets_.begin() + static_cast<std::ptrdiff_t>(index), std::move(g));
  // After the insertion, index still names the new gadget.
  ApplyTooltip(gadgets_[index]);
  return out;
}

Window& GadgetWindow::InsertControl(std::unique_ptr<Window> w, int width, int height, bool wide) {
  return InsertControlAt(gadgets_.size(), std::move(w), width, height, wide);
}

ToolButton& GadgetWindow::InsertButton(int id, std::string_view glyph, ToolButton::Type type) {
  // For example, a 4-character glyph gives 4*7+8 = 36 px, while a single character gives 15, which
  // is raised to 24.
  const int width = std::max(24, static_cast<int>(glyph.size()) * 7 + 8);
  return Insert(std::make_unique<ToolButton>(this, id, glyph, type, Rect{0, 0, width, 24}), width, 24);
}

void GadgetWindow::InsertSeparator(int width) {
  Gadget g;
  g.width = width;
  // A separator has no window, so it has width but no id; GadgetIds reports it as 0, and the id
  // lookups skip it.
  g.height = 0;
  gadgets_.push_back(std::move(g));
}

bool GadgetWindow::RemoveGadget(int id) {
  // Only the first window gadget with the id is removed; separators are never matched.
  auto it = std::find_if(gadgets_.begin(), gadgets_.end(), [id](const Gadget& g) { return g.window && g.id == id; });
  if (it == gadgets_.end()) return false;
  gadgets_.erase(it);
  return true;
}

void GadgetWindow::RemoveAll() {
  // Last first: a spin goes before the edit it names.
  while (!gadgets_.empty()) gadgets_.pop_back();
}

int GadgetWindow::IndexOf(int id) const {
  for (size_t i = 0; i < gadgets_.size(); ++i) {
    if (gadgets_[i].window && gadgets_[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

Window* GadgetWindow::GadgetWindowWithId(int id) const {
  const int i = IndexOf(id);
  return i < 0 ? nullptr : GadgetWindowAt(static_cast<size_t>(i));
}

Window* GadgetWindow::GadgetWindowAt(size_t index) const {
  return index < gadgets_.size() ? gadgets_[index].window.get() : nullptr;
}

Rect GadgetWindow::GadgetRectAt(size_t index) const { return index < gadgets_.size() ? gadgets_[index].rect : Rect{}; }

int GadgetWindow::GadgetIdAt(Point p) const {
  for (const Gadget& g : gadgets_) {
    // Half-open bounds; -1 means no window gadget is under the point.
    if (g.window && p.x >= g.rect.left && p.x < g.rect.right && p.y >= g.rect.top && p.y < g.rect.bottom) return g.id;
  }
  return -1;
}

Rect GadgetWindow::GadgetRect(int id) const {
  const int i = IndexOf(id);
  return i < 0 ? Rect{} : GadgetRectAt(static_cast<size_t>(i));
}

std::vector<int> GadgetWindow::GadgetIds() const {
  std::vector<int> ids;
  GadgetIds(ids);
  return ids;
}

void GadgetWindow::GadgetIds(std::vector<int>& ids) const {
  ids.clear();
  // Separators count as 0, so positions in the list match gadget indices.
  for (const Gadget& g : gadgets_) ids.push_back(g.window ? g.id : 0);
}

namespace {
// A combo box's place includes its list: the box itself keeps its own height.
int BoxHeight(const Window& w, int height) {
  const auto* c = dynamic_cast<const Control*>(&w);
  // The combo box's height is capped at its size hint.
  if (c && c->Class() == ControlClass::ComboBox && w.Widget()) return std::min(height, w.Widget()->sizeHint().height());
  return height;
}
}  // namespace

void GadgetWindow::LayoutSession() {
  int height = 0;
  for (const Gadget& g : gadgets_) {
    if (g.window) height = std::max(height, BoxHeight(*g.window, g.height));
  }
  // The tallest gadget plus 4, and at least 20 px.
  if (QWidget* w = Widget()) w->setFixedHeight(std::max(height, 16) + 4);
  LayoutGadgets();
  Invalidate();
}

void GadgetWindow::LayoutGadgets() {
  const int barWidth = ClientRect().Width();
  const int barHeight = Widget() ? Widget()->height() : 28;
  int fixed = 2;
  // Starts at 2 for the left margin; wide gadgets add nothing.
  for (const Gadget& g : gadgets_) fixed += g.wide ? 0 : g.width;
  int x = 2;
  for (Gadget& g : gadgets_) {
    // For example, a 300 px bar with fixed widths 24 and 36 gives fixed 62, so the wide gadget
    // gets 300-62-2 = 236. It never goes below 0.
    const int w = g.wide ? std::max(0, barWidth - fixed - 2) : g.width;
    const int h = g.window ? BoxHeight(*g.window, g.height) : 0;
    // Centred vertically; a separator's height of 0 puts its rect at mid-height.
    const int y = std::max(0, (barHeight - h) / 2);
    g.rect = Rect{x, y, x + w, y + h};
    Place(g);
    x += w;
  }
}

void GadgetWindow::Place(Gadget& g) {
  // An uncreated gadget only keeps its rect until a later layout places it.
  if (g.window && g.window->IsCreated()) g.window->Move(g.rect.left, g.rect.top, g.rect.Width(), g.rect.Height());
}

void GadgetWindow::MoveGadgets(int dx) {
  for (Gadget& g : gadgets_) {
    g.rect.left += dx;
    // The stored rects move too, so GadgetRect and hit tests keep matching what is shown.
    g.rect.right += dx;
    Place(g);
  }
}

void GadgetWindow::PlaceGadgetAt(size_t index, const Rect& r) {
  if (index >= gadgets_.size()) return;
  gadgets_[index].rect = r;
  Place(gadgets_[index]);
}

// Separators count, so a trailing separator's right edge is returned.
int GadgetWindow::GadgetsRight() const { return gadgets_.empty() ? 0 : gadgets_.back().rect.right; }

void GadgetWindow::SetHint(int id, std::string_view text) {
  auto it = std::find_if(hints_.begin(), hints_.end(), [id](const auto& h) { return h.first == id; });
  // One hint per id; setting it again replaces the text.
  if (it == hints_.end())
    hints_.emplace_back(id, std::string(text));
  else
    it->second = std::string(text);
  for (Gadget& g : gadgets_) {
    if (g.window && g.id == id) ApplyTooltip(g);
  }
}

std::string GadgetWindow::Hint(int id) const {
  for (const auto& h : hints_) {
    if (h.first == id) return h.second;
  }
  return {};
}

void GadgetWindow::ApplyTooltip(Gadget& g) {
  if (!g.window || !g.window->Widget()) return;
  std::string tip = Hint(g.id);
  // A bar in a frame asks the frame's command enabler first.
  if (auto* frame = dynamic_cast<FrameWindow*>(Parent())) {
    TooltipEnabler te(static_cast<uint32_t>(g.id), g.window.get());
    frame->RouteEnable(te);
    // The frame's answer replaces the hint only when it set a tip.
    if (te.TipSet()) tip = te.Tip();
  }
  // Disabled tooltips clear the widget's tip but keep the hints, so EnableTooltips(true) restores
  // them.
  g.window->Widget()->setToolTip(tooltips_ ? ToQString(tip) : QString());
}

void GadgetWindow::EnableTooltips(bool on) {
  tooltips_ = on;
  for (Gadget& g : gadgets_) ApplyTooltip(g);
}

int64_t GadgetWindow::WindowProc(const Msg& m) {
  // Relayout happens before base handling, on every WM_SIZE.
  if (m.message == WM_SIZE) LayoutGadgets();
  return Window::WindowProc(m);
}

void GadgetWindow::Paint(Painter& p, const Rect& invalid) { p.FillRect(invalid, RGB(212, 208, 200)); }

}  // namespace dra::ui
