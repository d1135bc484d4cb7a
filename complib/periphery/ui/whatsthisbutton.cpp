/*
 * A checkable tool button that, once checked, grabs the mouse with the what's-this cursor, so the
 * next press anywhere reaches its own mousePressEvent. PressAt then copies the form's widget tree
 * into HelpNode records and lets ControlFromPoint choose the control under the point. That
 * control's "tag" property goes to DecideWhatsThis, which yields a help topic, a text pop-up or a
 * message. After every press, Idle unchecks the button and releases the grab, so one check serves
 * one click. The constructor finds the form once, and every later lookup uses it.
 */
#include "complib/periphery/ui/whatsthisbutton.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <map>

#include "platform/base/message.h"
#include "platform/base/services.h"

namespace complib::periphery::ui {

namespace {

// The class a widget stands for in the choice of a control ("helpClass" property first).
std::string ClassOf(QWidget* w) {
  // A set "helpClass" property overrides the detection below, so any widget can be made to count
  // as, for example, a panel.
  const QVariant own = w->property("helpClass");
  if (own.isValid()) return own.toString().toStdString();
  if (qobject_cast<QTabWidget*>(w)) return "TPageControl";
  // A tab page is a child of the QStackedWidget inside a QTabWidget, so the grandparent decides.
  if (w->parentWidget() && qobject_cast<QStackedWidget*>(w->parentWidget()) &&
      qobject_cast<QTabWidget*>(w->parentWidget()->parentWidget()))
    return "TTabSheet";
  if (qobject_cast<QToolBar*>(w)) return "TToolbar97";
  // Only an exact QFrame counts as a panel; subclasses keep their own Qt class name.
  if (qobject_cast<QGroupBox*>(w) || (qobject_cast<QFrame*>(w) && !qobject_cast<QLabel*>(w) &&
                                      w->metaObject() == &QFrame::staticMetaObject))
    return "TPanel";
  return w->metaObject()->className();
}

// The parent a widget has in the form's tree: a tab page's parent is its page control.
QWidget* TreeParent(QWidget* w) {
  QWidget* p = w->parentWidget();
  // The stacked widget is skipped, so a page's tree parent is the page control, which is what
  // ShownOnForm's page-control check expects.
  if (p && qobject_cast<QStackedWidget*>(p) && qobject_cast<QTabWidget*>(p->parentWidget())) return p->parentWidget();
  return p;
}

}  // namespace

TWhatsThis::TWhatsThis(QWidget* owner) : QToolButton(owner) {
  setCheckable(true);
  setText("?");
  setIcon(style()->standardIcon(QStyle::SP_TitleBarContextHelpButton));
  setToolTip("What's this?");
  setAutoRaise(true);
  // The form: the nearest owner marked as one (a window's client area that holds its
  // controls), else the owner's window.
  for (QWidget* w = owner; w && !form_; w = w->parentWidget())
    if (w->property("helpForm").toBool()) form_ = w;
  // Without an owner, form_ stays null and Clicked does nothing.
  if (!form_ && owner) form_ = owner->window();
  // clicked is emitted after the check state toggles, so Clicked sees the new state.
  connect(this, &QToolButton::clicked, this, [this] { Clicked(); });
}

void TWhatsThis::Clicked() {
  if (!form_) return;
  if (isChecked()) {
    active_ = true;
    // While grabbed, presses anywhere go to this button until Idle releases them.
    grabMouse(Qt::WhatsThisCursor);
  } else {
    Idle();
  }
}

void TWhatsThis::Idle() {
  // setChecked does not emit clicked, so this does not re-enter Clicked.
  setChecked(false);
  active_ = false;
  releaseMouse();
}

QWidget* TWhatsThis::ControlAt(QWidget* form, QWidget* mainForm, const QPoint& screen) {
  if (!form) return nullptr;
  const QList<QWidget*> widgets = form->findChildren<QWidget*>();
  // The vector is sized once, so the node pointers kept in `of`, parent and activePage stay valid.
  // nodes[0] is the form and nodes[i + 1] is widgets[i].
  std::vector<HelpNode> nodes(static_cast<size_t>(widgets.size()) + 1);
  std::map<QWidget*, HelpNode*> of;
  // The form gets a node so parent links can reach it, but it is not in `components` and so is
  // never chosen.
  of[form] = &nodes[0];
  nodes[0].className = ClassOf(form);
  // Every widget is mapped before the second loop, so parent and page lookups find widgets that
  // come later in the list.
  for (qsizetype i = 0; i < widgets.size(); ++i) of[widgets[i]] = &nodes[static_cast<size_t>(i) + 1];
  std::vector<const HelpNode*> components;
  for (qsizetype i = 0; i < widgets.size(); ++i) {
    QWidget* w = widgets[i];
    HelpNode& n = nodes[static_cast<size_t>(i) + 1];
    n.className = ClassOf(w);
    n.visible = !w->isHidden();
    n.tag = w->property("tag").toInt();
    n.panel = n.className == "TPanel" || w->property("helpPanel").toBool();
    n.tabSheet = n.className == "TTabSheet";
    n.pageControl = n.className == "TPageControl";
    // The client rectangle is (0, 0, width, height) at the screen origin: a 100 by 20 widget at
    // (300, 200) holds x 300 to 400 and y 200 to 220, edges included.
    const QPoint origin = w->mapToGlobal(QPoint(0, 0));
    n.originX = origin.x(), n.originY = origin.y();
    n.right = w->width(), n.bottom = w->height();
    // A parent outside the form's tree gives a null link, which ShownOnForm treats as shown.
    const auto parent = of.find(TreeParent(w));
    n.parent = parent == of.end() ? nullptr : parent->second;
    if (auto* tabs = qobject_cast<QTabWidget*>(w); tabs && tabs->currentWidget()) {
      const auto page = of.find(tabs->currentWidget());
      if (page != of.end()) n.activePage = page->second;
    }
    components.push_back(&n);
  }
  const auto main = of.find(mainForm ? mainForm : form);
  const HelpNode* hit = ControlFromPoint(components, main == of.end() ? nullptr : main->second, screen.x(), screen.y());
  if (!hit) return nullptr;
  // The pointer difference indexes widgets: a hit on nodes[4] is widgets[3].
  return widgets[hit - &nodes[1]];
}

void TWhatsThis::PressAt(const QPoint& screen) {
  QWidget* t = ControlAt(form_, MainForm, screen);
  // The button itself is never a target.
  if (t && !t->isHidden() && t != this) {
    const WhatsThisAction a = DecideWhatsThis(t->property("tag").toInt(), HelpFile, PopupFile, screen.x(), screen.y());
    if (a.kind == WhatsThisAction::MissingPopupFile) {
      dra::MessageBox(0, a.message, "", dra::MB_OK);
    } else if (a.kind != WhatsThisAction::None) {
      // ShowHelp returns an empty string on success, otherwise the failure text.
      const std::string failure = dra::ShowHelp(a.request);
      if (!failure.empty()) dra::MessageBox(0, failure, "Help", dra::MB_OK | dra::MB_ICONEXCLAMATION);
    }
  }
  // The button goes idle after every press, including one that hits no control.
  Idle();
}

void TWhatsThis::mousePressEvent(QMouseEvent* e) {
  // When not waiting, the button behaves normally, so the press that checks it still works.
  if (!active_) return QToolButton::mousePressEvent(e);
  PressAt(e->globalPosition().toPoint());
}

}  // namespace complib::periphery::ui
