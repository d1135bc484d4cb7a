#include "platform/ui/mdi.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QRawFont>
#include <QMainWindow>
#include <QMdiArea>
#include <QScrollBar>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionTitleBar>
#include <QMenuBar>
#include <algorithm>
#include <array>
#include <cmath>

#include "platform/base/queue.h"
#include "platform/ui/window_impl.h"

namespace dra::ui {

namespace {

constexpr uint32_t kCmExit = 24310;
constexpr uint32_t kCmCascadeChildren = 24361;
constexpr uint32_t kCmTileChildren = 24362;

// Remembers whether the check mark was set, so that an enabler that leaves it alone
// leaves the item's mark alone too.
class ItemEnabler : public CommandEnabler {
 public:
  using CommandEnabler::CommandEnabler;
  void SetCheck(int state) override {
    CommandEnabler::SetCheck(state);
    checkSet = true;
  }
  bool checkSet = false;
};

// The caption bars of the children. A caption that changes every frame (a view's frame number)
// repaints its bar every frame, and the style paints one with a dozen pens, gradients and an
// elided text layout, each allocated anew. So the bar without its text is painted once into a
// picture kept for its size and state, and the text is drawn as a glyph run from buffers
// kept here: a repaint of a new caption allocates nothing.
//
// For a child the user cannot close the style draws no close box (Qt ties it to the system
// menu, which stays), and the boxes left of it move into its place.
class CaptionBarStyle final : public QProxyStyle {
 public:
  explicit CaptionBarStyle(bool closeBox) : closeBox_(closeBox) {}

  void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                          const QWidget* w) const override {
    const auto* tb = qstyleoption_cast<const QStyleOptionTitleBar*>(opt);
    if (!tb || cc != CC_TitleBar) return QProxyStyle::drawComplexControl(cc, opt, p, w);
    QStyleOptionTitleBar o(*tb);
    if (!closeBox_) o.subControls &= ~SC_TitleBarCloseButton;
    // The sub-window painting itself whole: its bar clipped to the frame's shape as well.
    detail::CaptionBar* own = detail::CaptionBarOf(w);
    const bool clip = own && own->whole && p;
    const QRegion shape = clip ? detail::FrameShape(w) : QRegion();
    const bool hadClip = clip && p->hasClipping();
    const QRegion before = hadClip ? p->clipRegion() : QRegion();
    if (!shape.isEmpty()) p->setClipRegion(shape, hadClip ? Qt::IntersectClip : Qt::ReplaceClip);
    DrawBar(o, *tb, p, w);
    if (own) own->drawn = true;
    if (!shape.isEmpty()) {
      if (hadClip) p->setClipRegion(before);
      else p->setClipping(false);
    }
  }
  // The sub-window's frame, and the caption bar drawn after it with the same painter, are
  // clipped to the shape the style would have masked the sub-window to (its rounded top
  // corners): what shows there is what lies under the sub-window, as with the mask.
  void drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p, const QWidget* w) const override {
    if (pe == PE_FrameWindow && p && w) {
      if (const QRegion shape = detail::FrameShape(w); !shape.isEmpty())
        p->setClipRegion(shape, p->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    }
    QProxyStyle::drawPrimitive(pe, opt, p, w);
  }
  QRect subControlRect(ComplexControl cc, const QStyleOptionComplex* opt, SubControl sc,
                       const QWidget* w) const override {
    if (const auto* tb = qstyleoption_cast<const QStyleOptionTitleBar*>(opt); !closeBox_ && tb && cc == CC_TitleBar) {
      if (sc == SC_TitleBarCloseButton) return {};
      if (sc != SC_TitleBarSysMenu && sc != SC_TitleBarLabel) {
        QStyleOptionTitleBar o(*tb);
        o.titleBarFlags &= ~Qt::WindowSystemMenuHint;  // no room kept for the close box
        return QProxyStyle::subControlRect(cc, &o, sc, w);
      }
    }
    return QProxyStyle::subControlRect(cc, opt, sc, w);
  }
  // Maximised, the child keeps its own caption bar (without a close box) instead of handing
  // its boxes, a close box among them, to the main window's menu bar.
  int styleHint(StyleHint hint, const QStyleOption* opt, const QWidget* w, QStyleHintReturn* ret) const override {
    if (!closeBox_ && hint == SH_Workspace_FillSpaceOnMaximize) return 1;
    // No mask: a masked sub-window makes every region Qt works out for its repaints, and for
    // those of the view inside it, one of many rectangles (allocated a dozen times a frame).
    // The frame is clipped to the same shape where it is drawn instead (drawPrimitive).
    if (hint == SH_WindowFrame_Mask) return 0;
    return QProxyStyle::styleHint(hint, opt, w, ret);
  }
  SubControl hitTestComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, const QPoint& pt,
                                   const QWidget* w) const override {
    const SubControl hit = QProxyStyle::hitTestComplexControl(cc, opt, pt, w);
    return !closeBox_ && cc == CC_TitleBar && hit == SC_TitleBarCloseButton ? SC_TitleBarLabel : hit;
  }

 private:
  // The bar as kept, or else in the style's own drawing (with the caption shown now).
  void DrawBar(QStyleOptionTitleBar& o, const QStyleOptionTitleBar& given, QPainter* p, const QWidget* w) const {
    if (DrawKeptBar(o, p, w)) {
      if (detail::CaptionBar* shown = detail::CaptionBarOf(w); shown && w) {
        shown->option = given;
        shown->font = p->font();
        shown->size = w->size();
      }
      return;
    }
    if (const detail::CaptionBar* shown = detail::CaptionBarOf(w)) o.text = shown->text;
    QProxyStyle::drawComplexControl(CC_TitleBar, &o, p, w);
  }
  // What the bar without its text looks like.
  struct BarKey {
    QSize size;
    qreal ratio = 0;
    int state = 0, subControls = 0, activeSubControls = 0, titleBarState = 0, titleBarFlags = 0, direction = 0;
    qint64 palette = 0, icon = 0;
    bool operator==(const BarKey&) const = default;
  };
  struct KeptBar {
    BarKey key;
    QImage picture;
  };
  static constexpr int kMaxText = 256;  // longer captions go the style's own way

  // The bar from its kept picture and the caption as a glyph run, as the style lays them out:
  // the text elided at the right to the label's width less 14, centred in the label one pixel
  // down and right, in the text colour (lighter on an active bar).
  bool DrawKeptBar(const QStyleOptionTitleBar& o, QPainter* p, const QWidget* w) const {
    if (!o.rect.isValid()) return false;
    // A child's caption as the window has it now (Qt's title may lag behind it).
    detail::CaptionBar* shown = detail::CaptionBarOf(w);
    const QString& text = shown ? shown->text : o.text;
    if (text.size() > kMaxText) return false;
    const QImage* bar = Bar(o, p, w);
    if (!bar) return false;
    p->drawImage(o.rect.topLeft(), *bar);
    if (!(o.subControls & SC_TitleBarLabel) || text.isEmpty()) return true;
    if (!(font_ == p->font()) || !raw_.isValid()) {
      font_ = p->font();
      raw_ = QRawFont::fromFont(font_);
      const QChar dots(0x2026);
      int n = 1;
      if (!raw_.isValid() || !raw_.glyphIndexesForChars(&dots, 1, &ellipsis_, &n) || n != 1) return false;
      QPointF advance;
      raw_.advancesForGlyphIndexes(&ellipsis_, &advance, 1);
      ellipsisWidth_ = advance.x();
    }
    int n = kMaxText;
    if (!raw_.glyphIndexesForChars(text.constData(), static_cast<int>(text.size()), glyphs_, &n)) return false;
    // A character the font does not have needs another font: the style's own text layout.
    for (int i = 0; i < n; ++i)
      if (glyphs_[i] == 0) return false;
    raw_.advancesForGlyphIndexes(glyphs_, positions_, n, QRawFont::KernedAdvances);
    const QRect label = proxy()->subControlRect(CC_TitleBar, &o, SC_TitleBarLabel, w);
    if (shown) shown->label = label;
    const qreal room = label.width() - 14;
    qreal width = 0;
    for (int i = 0; i < n; ++i) width += positions_[i].x();
    if (width > room) {  // elided: as many glyphs as fit with the ellipsis after them
      width = ellipsisWidth_;
      int kept = 0;
      while (kept < n && width + positions_[kept].x() <= room) width += positions_[kept++].x();
      glyphs_[kept] = ellipsis_;
      positions_[kept] = QPointF(ellipsisWidth_, 0);
      n = kept + 1;
    }
    // Advances to positions from the run's origin.
    qreal x = 0;
    for (int i = 0; i < n; ++i) {
      const qreal advance = positions_[i].x();
      positions_[i] = QPointF(x, 0);
      x += advance;
    }
    run_.setRawFont(raw_);
    run_.setRawData(glyphs_, positions_, n);
    // Centred as a text layout centres its one line, with the kerned advances it lays out with.
    const qreal lineHeight = raw_.ascent() + raw_.descent();
    const QPointF origin(label.left() + (label.width() - width) / 2,
                         label.top() + (label.height() - lineHeight) / 2 + raw_.ascent());
    const bool active = o.titleBarState & Qt::WindowActive;
    const QColor colour = active ? o.palette.text().color().lighter(120) : o.palette.text().color();
    if (textPen_.color() != colour) textPen_ = QPen(colour);
    const QPen pen = p->pen();  // no save(): a saved state is allocated
    p->setPen(textPen_);
    p->drawGlyphRun(origin + QPointF(1, 1), run_);
    p->setPen(pen);
    return true;
  }

  // The kept picture of the bar without its text; painted by the style when none fits.
  const QImage* Bar(const QStyleOptionTitleBar& o, QPainter* p, const QWidget* w) const {
    BarKey key;
    key.size = o.rect.size();
    key.ratio = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    key.state = static_cast<int>(o.state);
    key.subControls = static_cast<int>(o.subControls);
    key.activeSubControls = static_cast<int>(o.activeSubControls);
    key.titleBarState = o.titleBarState;
    key.titleBarFlags = static_cast<int>(o.titleBarFlags);
    key.direction = o.direction;
    key.palette = o.palette.cacheKey();
    key.icon = o.icon.cacheKey();
    for (const KeptBar& k : bars_)
      if (k.key == key && !k.picture.isNull()) return &k.picture;
    KeptBar& k = bars_[next_];
    next_ = (next_ + 1) % bars_.size();
    k.key = key;
    k.picture = QImage(o.rect.size() * key.ratio, QImage::Format_ARGB32_Premultiplied);
    if (k.picture.isNull()) return nullptr;
    k.picture.setDevicePixelRatio(key.ratio);
    k.picture.fill(Qt::transparent);
    QStyleOptionTitleBar bare(o);
    bare.rect.moveTopLeft(QPoint(0, 0));
    bare.text.clear();
    QPainter into(&k.picture);
    into.setFont(p->font());
    QProxyStyle::drawComplexControl(CC_TitleBar, &bare, &into, w);
    return &k.picture;
  }

  const bool closeBox_;
  mutable std::array<KeptBar, 8> bars_;
  mutable size_t next_ = 0;
  mutable QFont font_;
  mutable QRawFont raw_;
  mutable quint32 ellipsis_ = 0;
  mutable qreal ellipsisWidth_ = 0;
  mutable quint32 glyphs_[kMaxText + 1];
  mutable QPointF positions_[kMaxText + 1];
  mutable QGlyphRun run_;
  mutable QPen textPen_;
};

}  // namespace

namespace detail {

QRegion FrameShape(const QWidget* sub) {
  const auto* proxy = sub ? qobject_cast<const QProxyStyle*>(sub->style()) : nullptr;
  if (!proxy || !proxy->baseStyle() || !qobject_cast<const QMdiSubWindow*>(sub)) return {};
  // Kept for the sub-window's size while it paints (the style builds it of many pieces).
  CaptionBar* kept = CaptionBarOf(sub);
  if (kept && kept->shapeFor == sub->size()) return kept->shape;
  QStyleOptionTitleBar o;
  o.initFrom(sub);
  o.rect = sub->rect();
  QStyleHintReturnMask mask;
  proxy->baseStyle()->styleHint(QStyle::SH_WindowFrame_Mask, &o, sub, &mask);
  if (kept) {
    kept->shape = mask.region;
    kept->corners = mask.region.isEmpty() ? QRegion() : QRegion(sub->rect()) - mask.region;
    kept->shapeFor = sub->size();
  }
  return mask.region;
}

QStyle* CaptionBars(bool closeBox) {
  static QPointer<QStyle> styles[2];
  QPointer<QStyle>& style = styles[closeBox ? 1 : 0];
  if (!style) {
    style = new CaptionBarStyle(closeBox);
    style->setParent(qApp);  // goes with the application
  }
  return style;
}

}  // namespace detail

// --- MdiClient -------------------------------------------------------------------------

MdiClient::MdiClient() : Window(nullptr, {}, 0, Shape::MdiClient) {}
MdiClient::~MdiClient() = default;

MdiChild* MdiClient::ActiveChild() const {
  auto* area = qobject_cast<QMdiArea*>(Widget());
  if (!area) return nullptr;
  QMdiSubWindow* sub = area->activeSubWindow();
  if (!sub) return nullptr;
  for (Window* w : Children()) {
    if (w->Widget() == sub) return dynamic_cast<MdiChild*>(w);
  }
  return nullptr;
}

std::vector<MdiChild*> MdiClient::MdiChildren() const {
  std::vector<MdiChild*> v;
  for (Window* w : Children()) {
    if (auto* c = dynamic_cast<MdiChild*>(w)) v.push_back(c);
  }
  return v;
}

void MdiClient::SetBackground(uint32_t colour) {
  if (auto* area = qobject_cast<QMdiArea*>(Widget())) {
    area->setBackground(QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF));
  }
}

void MdiClient::TileChildren() {
  if (auto* area = qobject_cast<QMdiArea*>(Widget())) area->tileSubWindows();
}

void MdiClient::CascadeChildren() {
  if (auto* area = qobject_cast<QMdiArea*>(Widget())) area->cascadeSubWindows();
}

void MdiClient::ScrollToOrigin() {
  if (auto* area = qobject_cast<QMdiArea*>(Widget())) {
    area->horizontalScrollBar()->setValue(0);
    area->verticalScrollBar()->setValue(0);
  }
}

bool MdiClient::CanClose() { return Window::CanClose() && CanCloseClient(); }

// --- MdiChild --------------------------------------------------------------------------

MdiChild::MdiChild(MdiClient& client, std::string_view caption)
    : Window(&client, caption, 0, Shape::MdiChild), client_(client) {}

MdiChild::~MdiChild() = default;

void MdiChild::SetClosable(bool closable) {
  Impl().closable = closable;
  ApplyFrame();
}

void MdiChild::SetFixedFrame(bool fixed) {
  Impl().fixedFrame = fixed;
  ApplyFrame();
}

bool MdiChild::FixedFrame() const { return Impl().fixedFrame; }

void MdiChild::ApplyFrame() {
  auto* sub = qobject_cast<QMdiSubWindow*>(Widget());
  if (!sub) return;
  // The boxes named one by one: without the customise hint Qt shows all of them.
  Qt::WindowFlags f = Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                      Qt::WindowMinimizeButtonHint;
  if (Impl().fixedFrame) f |= Qt::MSWindowsFixedSizeDialogHint;  // no sizing by the border
  else f |= Qt::WindowMaximizeButtonHint;
  if (Impl().closable) f |= Qt::WindowCloseButtonHint;
  if (sub->windowFlags() != f) {
    const bool visible = sub->isVisible();
    const QRect at = sub->geometry();
    sub->setWindowFlags(f);
    sub->setGeometry(at);
    if (visible) sub->show();
  }
  sub->setStyle(detail::CaptionBars(Impl().closable));
  // Close stays in the system menu, greyed when it would do nothing.
  if (QMenu* menu = sub->systemMenu()) {
    for (QAction* a : menu->actions())
      if (a->shortcut() == QKeySequence(QKeySequence::Close) || a->text().contains("Close")) a->setEnabled(Impl().closable);
  }
}

void MdiChild::Activate() {
  auto* area = qobject_cast<QMdiArea*>(client_.Widget());
  auto* sub = qobject_cast<QMdiSubWindow*>(Widget());
  if (area && sub) area->setActiveSubWindow(sub);
}

// --- FrameWindow -----------------------------------------------------------------------

struct FrameWindow::Bars {
  Menu menu;
  std::vector<Window*> top, bottom;
  EventHandler* app = nullptr;
  EventHandler* clientHandler = nullptr;
  int idleId = 0;
  std::vector<uint32_t> ids;  // the menu's ids, kept for the idle pass (it reuses the memory)
};

FrameWindow::FrameWindow(std::string_view caption, MdiClient& client, std::string_view className)
    : Window(nullptr, caption, 0, Shape::Frame), client_(client), bars_(std::make_unique<Bars>()) {
  SetClassName(className);
  bars_->menu.OnChoose([this](uint32_t id) {
    if (GetHandle()) PostMessage(GetHandle(), WM_COMMAND, id, 0);
  });
  bars_->menu.OnPopupOpen([this](const std::vector<uint32_t>& ids) { EnableItems(ids); });
  bars_->idleId = MessageQueue::Current().AddIdleHandler([this](long count) {
    if (count == 0 && IsCreated()) EnableCommands();
    return false;
  });
}

FrameWindow::~FrameWindow() {
  MessageQueue::Current().RemoveIdleHandler(bars_->idleId);
  // The client and the bars are objects of their own: their widgets leave with them.
  for (Window* b : bars_->top) {
    if (b->Widget()) b->Widget()->setParent(nullptr);
  }
  for (Window* b : bars_->bottom) {
    if (b->Widget()) b->Widget()->setParent(nullptr);
  }
  if (client_.Widget()) client_.Widget()->setParent(nullptr);
}

Menu& FrameWindow::MenuBar() { return bars_->menu; }

void FrameWindow::SetMenu(std::span<const MenuEntry> entries) {
  Create();
  bars_->menu.Build(entries);
  if (auto* main = qobject_cast<QMainWindow*>(Widget()); main && main->menuBar() != bars_->menu.Bar()) {
    main->setMenuBar(bars_->menu.Bar());
  }
}

void FrameWindow::InsertBar(Window& bar, Edge edge) {
  Create();
  bar.Create();
  auto* box = qobject_cast<QBoxLayout*>(ClientWidget()->layout());
  if (!box || !bar.Widget()) return;
  RemoveBar(bar);
  if (edge == Edge::Top) {
    box->insertWidget(static_cast<int>(bars_->top.size()), bar.Widget());
    bars_->top.push_back(&bar);
  } else {
    box->addWidget(bar.Widget());
    bars_->bottom.push_back(&bar);
  }
  bar.Widget()->show();
}

void FrameWindow::RemoveBar(Window& bar) {
  auto drop = [&](std::vector<Window*>& v) {
    auto it = std::find(v.begin(), v.end(), &bar);
    if (it == v.end()) return;
    v.erase(it);
    if (QWidget* w = bar.Widget()) {
      ClientWidget()->layout()->removeWidget(w);
      w->hide();
    }
  };
  drop(bars_->top);
  drop(bars_->bottom);
}

void FrameWindow::ChildDestroyed(Window* child) {
  for (auto* v : {&bars_->top, &bars_->bottom}) v->erase(std::remove(v->begin(), v->end(), child), v->end());
}

void FrameWindow::SetAppHandler(EventHandler* handler) { bars_->app = handler; }
void FrameWindow::SetClientHandler(EventHandler* handler) { bars_->clientHandler = handler; }

FrameWindow::Chain FrameWindow::CommandChain() const {
  Chain chain;
  auto add = [&chain](EventHandler* h) { chain.handlers[chain.size++] = h; };
  if (MdiChild* c = client_.ActiveChild()) add(c);
  add(const_cast<FrameWindow*>(this));
  add(&client_);
  if (bars_->clientHandler) add(bars_->clientHandler);
  if (bars_->app) add(bars_->app);
  return chain;
}

bool FrameWindow::RouteCommand(uint32_t id, int64_t* result) {
  for (EventHandler* h : CommandChain()) {
    if (h->HandleCommand(id, result)) return true;
  }
  if (id == kCmExit) {
    Close();
    return true;
  }
  if (id == kCmTileChildren) {
    client_.TileChildren();
    return true;
  }
  if (id == kCmCascadeChildren) {
    client_.CascadeChildren();
    return true;
  }
  return false;
}

void FrameWindow::RouteEnable(CommandEnabler& ce) {
  if (auto* tip = dynamic_cast<TooltipEnabler*>(&ce)) {
    EvTooltip(*tip);
    return;
  }
  const Chain chain = CommandChain();
  for (EventHandler* h : chain) {
    if (h->HandleEnable(ce) && ce.Handled()) return;
  }
  const uint32_t id = ce.Id();
  bool has = id == kCmExit || id == kCmTileChildren || id == kCmCascadeChildren;
  for (EventHandler* h : chain) {
    if (h->Find(EntryKind::Command, id)) has = true;
  }
  ce.Enable(has);
}

void FrameWindow::EnableCommands() {
  bars_->menu.Ids(bars_->ids);
  EnableItems(bars_->ids);
}

void FrameWindow::EnableItems(const std::vector<uint32_t>& ids) {
  for (uint32_t id : ids) {
    ItemEnabler e(id);
    RouteEnable(e);
    bars_->menu.SetEnabled(id, e.Enabled());
    if (e.checkSet) bars_->menu.SetChecked(id, e.Check() == 1);
    if (e.TextSet()) bars_->menu.SetText(id, e.Text());
  }
}

bool FrameWindow::CanClose() { return client_.CanClose() && Window::CanClose(); }

int64_t FrameWindow::WindowProc(const Msg& m) {
  if (m.message == WM_COMMAND) {
    int64_t r = 0;
    if (RouteCommand(LoWord(m.wParam), &r)) return r;
  }
  return Window::WindowProc(m);
}

}  // namespace dra::ui
