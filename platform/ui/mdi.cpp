#include "platform/ui/mdi.h"

#include <QApplication>
#include <QBoxLayout>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionTitleBar>
#include <QMenuBar>
#include <algorithm>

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

// The caption bar of a child the user cannot close: the style draws no close box there (Qt
// ties it to the system menu, which stays), and the boxes left of it move into its place.
class NoCloseBoxStyle final : public QProxyStyle {
 public:
  void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                          const QWidget* w) const override {
    if (const auto* tb = qstyleoption_cast<const QStyleOptionTitleBar*>(opt); tb && cc == CC_TitleBar) {
      QStyleOptionTitleBar o(*tb);
      o.subControls &= ~SC_TitleBarCloseButton;
      return QProxyStyle::drawComplexControl(cc, &o, p, w);
    }
    QProxyStyle::drawComplexControl(cc, opt, p, w);
  }
  QRect subControlRect(ComplexControl cc, const QStyleOptionComplex* opt, SubControl sc,
                       const QWidget* w) const override {
    if (const auto* tb = qstyleoption_cast<const QStyleOptionTitleBar*>(opt); tb && cc == CC_TitleBar) {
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
    if (hint == SH_Workspace_FillSpaceOnMaximize) return 1;
    return QProxyStyle::styleHint(hint, opt, w, ret);
  }
  SubControl hitTestComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, const QPoint& pt,
                                   const QWidget* w) const override {
    const SubControl hit = QProxyStyle::hitTestComplexControl(cc, opt, pt, w);
    return cc == CC_TitleBar && hit == SC_TitleBarCloseButton ? SC_TitleBarLabel : hit;
  }
};

QStyle* NoCloseBox() {
  static QPointer<QStyle> style;
  if (!style) {
    style = new NoCloseBoxStyle;
    style->setParent(qApp);  // goes with the application
  }
  return style;
}

}  // namespace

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
  sub->setStyle(Impl().closable ? nullptr : NoCloseBox());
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
