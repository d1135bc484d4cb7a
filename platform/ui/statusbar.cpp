/*
 * Keeps the status bar's gadgets as Qt widgets in one horizontal row on the bar's client widget,
 * with a list in creation order that pairs each id with its widget. Each Add method creates the
 * bar's window and the row if needed, then appends a gadget and returns its index in the list. The
 * other methods act on the first gadget that has the given id, and those returning bool give false
 * when no gadget has it. Edits report to the bar's handle: Enter is posted as kEditReturn, and a
 * change the user types is sent at once as WM_COMMAND.
 */
#include "platform/ui/statusbar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <vector>

#include "platform/base/queue.h"
#include "platform/ui/qt_bridge.h"

namespace dra::ui {

struct StatusBar::Gadgets {
  // `widget` is always set; it is the same object as whichever of `label` or `edit` is set, and
  // the other one stays null.
  struct Gadget {
    uint32_t id = 0;
    QWidget* widget = nullptr;
    QLabel* label = nullptr;  // texts and the message area
    QLineEdit* edit = nullptr;
  };
  std::vector<Gadget> list;
  QHBoxLayout* box = nullptr;

  // Stops at the first match, so when several gadgets share an id (such as 0), the later ones are
  // never reached by id.
  Gadget* Find(uint32_t id) {
    for (Gadget& g : list) {
      if (g.id == id) return &g;
    }
    return nullptr;
  }
  const Gadget* Find(uint32_t id) const { return const_cast<Gadgets*>(this)->Find(id); }
  // The row of gadgets, made on first use.
  QHBoxLayout* Box(QWidget* host) {
    if (!box) {
      box = new QHBoxLayout(host);
      box->setContentsMargins(2, 1, 2, 1);
      box->setSpacing(2);
    }
    return box;
  }
};

StatusBar::StatusBar(Window& parent)
    : Window(&parent, {}, 0, Shape::Bar), gadgets_(std::make_unique<Gadgets>()) {}

StatusBar::~StatusBar() = default;

namespace {
void Fix(QWidget* w, int width, int height) {
  if (width > 0) w->setFixedWidth(width);
  if (height > 0) w->setFixedHeight(height);
}
}  // namespace

int StatusBar::AddMessageArea(uint32_t id) {
  Create();
  gadgets_->Box(ClientWidget());
  auto* label = new QLabel(ClientWidget());
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The first to shrink: a narrow window keeps the fields on the right.
  label->setMinimumWidth(0);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Stretch factor 1 gives the message area the row's free width; texts and edits are added with 0
  // and keep their fixed sizes.
  gadgets_->box->addWidget(label, 1);
  gadgets_->list.push_back({id, label, label, nullptr});
  // The returned position is an index into the list, so it shifts down by one for each earlier
  // gadget that RemoveGadget erases.
  return static_cast<int>(gadgets_->list.size()) - 1;
}

int StatusBar::AddText(uint32_t id, std::string_view text, int width, int height) {
  Create();
  gadgets_->Box(ClientWidget());
  auto* label = new QLabel(ToQString(text), ClientWidget());
  label->setAutoFillBackground(true);
  Fix(label, width, height);
  gadgets_->box->addWidget(label);
  gadgets_->list.push_back({id, label, label, nullptr});
  return static_cast<int>(gadgets_->list.size()) - 1;
}

int StatusBar::AddEdit(uint32_t id, int width, int height, int maxChars, EditKind kind) {
  Create();
  gadgets_->Box(ClientWidget());
  auto* edit = new QLineEdit(ClientWidget());
  if (maxChars > 0) edit->setMaxLength(maxChars);
  if (kind == EditKind::ReadOnly) {
    edit->setReadOnly(true);
    edit->setFocusPolicy(Qt::NoFocus);
  }
  if (kind == EditKind::Integer) edit->setValidator(new QIntValidator(edit));
  Fix(edit, width, height);
  // Enter is posted and handled later, while a typed change is sent and handled before textEdited
  // returns. textEdited fires only for the user's edits, so SetGadgetText raises no notification.
  QObject::connect(edit, &QLineEdit::returnPressed, edit, [this, id] {
    PostMessage(GetHandle(), kEditReturn, id, 0);
  });
  QObject::connect(edit, &QLineEdit::textEdited, edit, [this, id] {
    SendMessage(GetHandle(), WM_COMMAND, MakeWParam(static_cast<uint16_t>(id), kEditChanged), 0);
  });
  gadgets_->box->addWidget(edit);
  gadgets_->list.push_back({id, edit, nullptr, edit});
  return static_cast<int>(gadgets_->list.size()) - 1;
}

int StatusBar::GadgetCount() const { return static_cast<int>(gadgets_->list.size()); }
bool StatusBar::Has(uint32_t id) const { return gadgets_->Find(id) != nullptr; }

bool StatusBar::SetGadgetText(uint32_t id, std::string_view text) {
  Gadgets::Gadget* g = gadgets_->Find(id);
  if (!g) return false;
  if (g->label) g->label->setText(ToQString(text));
  if (g->edit) g->edit->setText(ToQString(text));
  return true;
}

std::string StatusBar::GadgetText(uint32_t id) const {
  const Gadgets::Gadget* g = gadgets_->Find(id);
  if (!g) return {};
  // A gadget with no label is an edit, so `edit` is never null on this branch.
  return FromQString(g->label ? g->label->text() : g->edit->text());
}

bool StatusBar::SetGadgetColours(uint32_t id, uint32_t text, uint32_t background) {
  Gadgets::Gadget* g = gadgets_->Find(id);
  if (!g) return false;
  // Colours are packed with red in the low byte: 0x0000FF00 gives QColor(0, 255, 0), and
  // 0x000000FF gives red.
  auto colour = [](uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); };
  // Setting both role pairs covers labels (WindowText and Window) and edits (Text and Base). The
  // auto-fill on the next lines makes a label paint its Window colour.
  QPalette pal = g->widget->palette();
  pal.setColor(QPalette::WindowText, colour(text));
  pal.setColor(QPalette::Text, colour(text));
  pal.setColor(QPalette::Window, colour(background));
  pal.setColor(QPalette::Base, colour(background));
  g->widget->setPalette(pal);
  g->widget->setAutoFillBackground(true);
  return true;
}

bool StatusBar::SetGadgetFont(uint32_t id, int pointSize, bool bold) {
  Gadgets::Gadget* g = gadgets_->Find(id);
  if (!g) return false;
  QFont f = g->widget->font();
  // A size of 0 or less keeps the current size, but the bold setting is always applied.
  if (pointSize > 0) f.setPointSize(pointSize);
  f.setBold(bold);
  g->widget->setFont(f);
  return true;
}

bool StatusBar::ShowGadget(uint32_t id, bool show) {
  Gadgets::Gadget* g = gadgets_->Find(id);
  if (!g) return false;
  g->widget->setVisible(show);
  return true;
}

bool StatusBar::IsGadgetShown(uint32_t id) const {
  const Gadgets::Gadget* g = gadgets_->Find(id);
  // Uses isHidden, so a gadget not explicitly hidden counts as shown even before the bar itself is
  // visible.
  return g && !g->widget->isHidden();
}

bool StatusBar::RemoveGadget(uint32_t id) {
  auto& v = gadgets_->list;
  auto it = std::find_if(v.begin(), v.end(), [id](const Gadgets::Gadget& g) { return g.id == id; });
  if (it == v.end()) return false;
  gadgets_->box->removeWidget(it->widget);
  // Deleting the edit also removes its connections and its validator, which is its child.
  delete it->widget;
  v.erase(it);
  return true;
}

void StatusBar::SetMessage(std::string_view text) { SetGadgetText(kMessageAreaId, text); }
std::string StatusBar::Message() const { return GadgetText(kMessageAreaId); }

}  // namespace dra::ui
