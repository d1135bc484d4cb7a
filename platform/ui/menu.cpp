/*
 * Builds a Qt menu bar from a flat table in which Popup and EndPopup bracket nested pop-ups. Each
 * command id is kept in its action's data, so every lookup by id walks the bar's action tree
 * depth-first. Impl holds the callbacks: a triggered item passes its id to onChoose, and each
 * pop-up's aboutToShow reports the ids it holds to onPopup. For the pop-up at listPosition,
 * aboutToShow also rebuilds the numbered list. An event filter on the bar tracks double clicks,
 * one on each pop-up catches F1, and SetText records recent text changes with their time for
 * TextBefore.
 */
#include "platform/ui/menu.h"

#include <QAction>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <utility>

#include "platform/base/clock.h"
#include "platform/ui/qt_bridge.h"

namespace dra::ui {

struct Menu::Impl {
  QMenuBar* bar = nullptr;
  QPointer<QMenu> tracked;  // the pop-up TrackPopup opened last
  std::function<void(uint32_t)> onChoose;
  std::function<void(const std::vector<uint32_t>&)> onPopup;

  // The action is parented to `owner`, so it goes with its menu. Its data holds the id, which is
  // what tells command items apart from pop-up entries, separators and list items (those have no
  // data) in every search below.
  QAction* MakeItem(QWidget* owner, const MenuEntry& e) {
    auto* a = new QAction(owner);
    SetItemText(a, e.text ? e.text : "");
    a->setData(static_cast<uint>(e.id));
    const uint32_t id = e.id;
    QObject::connect(a, &QAction::triggered, a, [this, id] {
      // Told while the choice is made, then forgotten (a later choice is another click).
      choosingBySecondClick = std::exchange(secondClick, false);
      if (onChoose) onChoose(id);
      choosingBySecondClick = false;
    });
    return a;
  }

  // Whether the last press on the bar was the second of a double click, as the window system
  // tells it (the person's double-click time and distance).
  struct Clicks : QObject {
    Impl* impl = nullptr;
    // Returns false so the bar still handles every event. A press or a key resets the flag; Qt
    // reports the second press of a double click as MouseButtonDblClick, which sets it.
    bool eventFilter(QObject*, QEvent* e) override {
      switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::KeyPress: impl->secondClick = false; break;
        case QEvent::MouseButtonDblClick: impl->secondClick = true; break;
        default: break;
      }
      return false;
    }
  } clicks;
  bool secondClick = false;
  bool choosingBySecondClick = false;

  // The last change of each item's text whose text has changed: what it said before, when.
  struct TextChange {
    uint32_t id = 0;
    std::string before;
    uint64_t at = 0;
  };
  // At most one entry per id, overwritten by SetText and emptied by Build, since a new table
  // starts without history.
  std::vector<TextChange> changes;
  TextChange* ChangeOf(uint32_t id) {
    for (TextChange& c : changes)
      if (c.id == id) return &c;
    return nullptr;
  }
  dra::Clock* clock = nullptr;
  // With no clock set, the process-wide one.
  dra::Clock& Time() const { return clock ? *clock : dra::GetClock(); }

  // Whether the item shows `text` already (the enablers set some texts at every idle pass):
  // told without allocating for a text without accelerator whose characters are the same in
  // CP1252 and Latin-1; false (set it again) for any other.
  static bool ShowsText(QAction* a, std::string_view text) {
    // A text with an accelerator would need its shortcut compared too, so it is simply set again.
    // Bytes 0x80 to 0x9F are where CP1252 and Latin-1 differ, so only texts without them can be
    // compared as Latin-1.
    if (text.find('\t') != std::string_view::npos || !a->shortcut().isEmpty()) return false;
    for (const char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x80 && u < 0xA0) return false;
    }
    return a->text() == QLatin1StringView(text.data(), static_cast<qsizetype>(text.size()));
  }
  static void SetItemText(QAction* a, std::string_view text) {
    // "Text\tAccelerator": the part after the tab is the shortcut.
    const size_t tab = text.find('\t');
    a->setText(ToQString(text.substr(0, tab)));
    if (tab != std::string_view::npos) {
      a->setShortcut(QKeySequence(ToQString(text.substr(tab + 1))));
    } else {
      // Cleared when there is no tab, so an accelerator from an earlier text does not stay.
      a->setShortcut(QKeySequence());
    }
  }

  // Adds entries from `i` to the matching EndPopup (or the end) into `menu`.
  size_t Fill(QMenu* menu, std::span<const MenuEntry> entries, size_t i) {
    while (i < entries.size()) {
      const MenuEntry& e = entries[i++];
      switch (e.kind) {
        case MenuEntry::EndPopup: return i;
        case MenuEntry::Separator: menu->addSeparator(); break;
        case MenuEntry::Item: menu->addAction(MakeItem(menu, e)); break;
        case MenuEntry::Popup: {
          QMenu* sub = MakePopup(menu, e.text ? e.text : "");
          // A nested pop-up recurses, and this loop continues after its own EndPopup.
          i = Fill(sub, entries, i);
          menu->addMenu(sub);
          break;
        }
      }
    }
    return i;
  }

  QMenu* MakePopup(QWidget* owner, std::string_view title) {
    auto* m = new QMenu(ToQString(title), owner);
    // Runs each time the pop-up opens. The ids come from IdsOf, which recurses into nested
    // pop-ups, and the list is rebuilt only for the pop-up at listPosition.
    QObject::connect(m, &QMenu::aboutToShow, m, [this, m] {
      if (onPopup) onPopup(IdsOf(m));
      if (m == ListMenu()) RefreshList();
    });
    // One HelpKey filter serves every pop-up.
    m->installEventFilter(&helpKey);
    return m;
  }

  // F1 on a highlighted item: the menus close and the item's id goes to onHelp.
  struct HelpKey : QObject {
    Impl* impl = nullptr;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(e)->key() != Qt::Key_F1) return false;
      auto* menu = qobject_cast<QMenu*>(o);
      QAction* a = menu ? menu->activeAction() : nullptr;
      // Pop-up entries, separators and list items carry no command id, so F1 on them is left to
      // Qt.
      if (!impl->onHelp || !a || a->menu() || a->isSeparator() || !a->data().isValid()) return false;
      const uint32_t id = a->data().toUInt();
      // Walks up the parent chain closing every open pop-up, nested ones included; the bar itself
      // is no QMenu and stays.
      for (QWidget* w = menu; w; w = w->parentWidget()) {
        if (auto* m = qobject_cast<QMenu*>(w)) m->close();
      }
      impl->onHelp(id);
      // True consumes the key.
      return true;
    }
  } helpKey;
  std::function<void(uint32_t)> onHelp;

  // The list at the end of one pop-up.
  int listPosition = -1;
  std::function<std::vector<ListItem>()> listItems;
  std::function<void(size_t)> listChosen;
  std::vector<ListItem> listShown;
  // QPointer, so actions already deleted with their pop-up read as null and the delete in
  // ClearList does nothing for them.
  QList<QPointer<QAction>> listActions;

  QMenu* ListMenu() const {
    // Null when the position is out of range or holds no pop-up.
    if (listPosition < 0 || listPosition >= bar->actions().size()) return nullptr;
    return bar->actions().at(listPosition)->menu();
  }
  void ClearList() {
    for (const QPointer<QAction>& a : listActions) delete a.data();
    listActions.clear();
    listShown.clear();
  }
  void RefreshList() {
    ClearList();
    QMenu* m = ListMenu();
    // The old list is gone even when no new one is made.
    if (!m || !listItems) return;
    listShown = listItems();
    if (listShown.empty()) return;
    // The separator is added only for a non-empty list and is tracked with the items, so ClearList
    // removes it too.
    listActions.push_back(m->addSeparator());
    for (size_t i = 0; i < listShown.size(); ++i) {
      // Only the first nine get a mnemonic: i=0 gives "&1 ", i=8 gives "&9 ", i=9 gives "10 ".
      const std::string prefix = i < 9 ? "&" + std::to_string(i + 1) + " " : std::to_string(i + 1) + " ";
      auto* a = m->addAction(ToQString(prefix) + ToQString(listShown[i].text));
      a->setCheckable(true);
      a->setChecked(listShown[i].checked);
      // The index is into listShown as made now; listChosen gets the index, not the text.
      QObject::connect(a, &QAction::triggered, a, [this, i] {
        if (listChosen) listChosen(i);
      });
      listActions.push_back(a);
    }
  }

  // Depth-first in menu order, so a nested pop-up's ids appear where it sits.
  static void Collect(const QList<QAction*>& actions, std::vector<uint32_t>& out) {
    for (QAction* a : actions) {
      // Items without an id (a pop-up's list) are left out.
      if (a->menu()) Collect(a->menu()->actions(), out);
      else if (!a->isSeparator() && a->data().isValid()) out.push_back(a->data().toUInt());
    }
  }
  static std::vector<uint32_t> IdsOf(QMenu* m) {
    std::vector<uint32_t> v;
    Collect(m->actions(), v);
    return v;
  }

  // First match in depth-first order, greyed pop-ups included.
  static QAction* FindIn(const QList<QAction*>& actions, uint32_t id) {
    for (QAction* a : actions) {
      if (a->menu()) {
        if (QAction* f = FindIn(a->menu()->actions(), id)) return f;
      } else if (!a->isSeparator() && a->data().isValid() && a->data().toUInt() == id) {
        return a;
      }
    }
    return nullptr;
  }
  QAction* Find(uint32_t id) const { return FindIn(bar->actions(), id); }
  // The item as the user reaches it: none inside a greyed pop-up.
  static QAction* FindReachable(const QList<QAction*>& actions, uint32_t id) {
    for (QAction* a : actions) {
      if (a->menu()) {
        // A greyed pop-up hides everything in it, nested pop-ups too.
        if (!a->isEnabled()) continue;
        if (QAction* f = FindReachable(a->menu()->actions(), id)) return f;
      } else if (!a->isSeparator() && a->data().isValid() && a->data().toUInt() == id) {
        return a;
      }
    }
    return nullptr;
  }
};

Menu::Menu() : impl_(std::make_unique<Impl>()) {
  // The bar starts without a parent; the destructor deletes it only while that is still so.
  impl_->bar = new QMenuBar;
  // The filters reach Impl through these pointers, set before the bar's filter is installed.
  impl_->helpKey.impl = impl_.get();
  impl_->clicks.impl = impl_.get();
  impl_->bar->installEventFilter(&impl_->clicks);
}

void Menu::OnHelpKey(std::function<void(uint32_t)> fn) { impl_->onHelp = std::move(fn); }

void Menu::SetPopupList(int position, std::function<std::vector<ListItem>()> items, std::function<void(size_t)> chosen) {
  // The old list is removed first, from whatever pop-up it was in.
  impl_->ClearList();
  // An empty `items` turns the list off, so ListMenu returns null.
  impl_->listPosition = items ? position : -1;
  impl_->listItems = std::move(items);
  impl_->listChosen = std::move(chosen);
}

void Menu::RefreshPopupList() { impl_->RefreshList(); }
std::vector<Menu::ListItem> Menu::PopupList() const { return impl_->listShown; }

bool Menu::ChoosePopupListItem(size_t index) {
  // The index is checked against the list as last made, not as `items` would give it now.
  if (index >= impl_->listShown.size() || !impl_->listChosen) return false;
  impl_->listChosen(index);
  return true;
}

Menu::~Menu() {
  // The bar belongs to the window it was given to, if any.
  if (impl_->bar && !impl_->bar->parent()) delete impl_->bar;
}

void Menu::Build(std::span<const MenuEntry> entries) {
  impl_->bar->clear();
  // Recorded changes belong to the old items.
  impl_->changes.clear();
  size_t i = 0;
  while (i < entries.size()) {
    const MenuEntry& e = entries[i++];
    switch (e.kind) {
      case MenuEntry::EndPopup: break;  // unbalanced: ignored
      case MenuEntry::Separator: impl_->bar->addSeparator(); break;
      case MenuEntry::Item: impl_->bar->addAction(impl_->MakeItem(impl_->bar, e)); break;
      case MenuEntry::Popup: {
        QMenu* sub = impl_->MakePopup(impl_->bar, e.text ? e.text : "");
        // Fill returns the index past the pop-up's EndPopup.
        i = impl_->Fill(sub, entries, i);
        impl_->bar->addMenu(sub);
        break;
      }
    }
  }
}

bool Menu::Has(uint32_t id) const { return impl_->Find(id) != nullptr; }

bool Menu::SetEnabled(uint32_t id, bool enabled) {
  QAction* a = impl_->Find(id);
  if (a) a->setEnabled(enabled);
  return a;
}

bool Menu::IsEnabled(uint32_t id) const {
  QAction* a = impl_->Find(id);
  return a && a->isEnabled();
}

bool Menu::SetChecked(uint32_t id, bool checked) {
  QAction* a = impl_->Find(id);
  if (!a) return false;
  // Checking makes the item checkable; unchecking leaves that as it was, so a plain item does not
  // gain a check mark.
  a->setCheckable(checked || a->isCheckable());
  a->setChecked(checked);
  return true;
}

bool Menu::IsChecked(uint32_t id) const {
  QAction* a = impl_->Find(id);
  return a && a->isChecked();
}

bool Menu::SetText(uint32_t id, std::string_view text) {
  QAction* a = impl_->Find(id);
  if (a && !Impl::ShowsText(a, text)) {
    // Compared in the form Text gives (text, tab, shortcut string), so both sides are read back
    // the same way.
    std::string before = Text(id);
    Impl::SetItemText(a, text);
    // A text set again as it was (with an accelerator, say) is no change a person sees.
    if (before != Text(id)) {
      Impl::TextChange* c = impl_->ChangeOf(id);
      // One record per id: an existing one is overwritten.
      if (!c) c = &impl_->changes.emplace_back();
      *c = {id, std::move(before), impl_->Time().TickMs()};
    }
  }
  return a;
}

std::string Menu::TextBefore(uint32_t id, uint64_t ms) const {
  const Impl::TextChange* c = impl_->ChangeOf(id);
  // Example: a change at tick 1000 read at 1300 with ms 500 gives 300, below 500, so the old text
  // comes back. Read at 1600, 600 is not below 500 and the result is empty.
  if (!c || impl_->Time().TickMs() - c->at >= ms) return {};
  return c->before;
}

void Menu::SetClock(dra::Clock* clock) { impl_->clock = clock; }

std::string Menu::Text(uint32_t id) const {
  QAction* a = impl_->Find(id);
  if (!a) return {};
  std::string t = FromQString(a->text());
  // The shortcut's default string form after a tab, the same layout SetText takes.
  if (!a->shortcut().isEmpty()) t += "\t" + FromQString(a->shortcut().toString());
  return t;
}

std::vector<uint32_t> Menu::Ids() const {
  std::vector<uint32_t> v;
  Ids(v);
  return v;
}

void Menu::Ids(std::vector<uint32_t>& ids) const {
  // Cleared first, so the capacity is reused but no old ids remain.
  ids.clear();
  Impl::Collect(impl_->bar->actions(), ids);
}

std::vector<uint32_t> Menu::IdsInPopup(int position) const {
  const QList<QAction*> top = impl_->bar->actions();
  if (position < 0 || position >= top.size() || !top[position]->menu()) return {};
  return Impl::IdsOf(top[position]->menu());
}

int Menu::Count() const { return static_cast<int>(impl_->bar->actions().size()); }

bool Menu::IsPopupAt(int position) const {
  const QList<QAction*> top = impl_->bar->actions();
  return position >= 0 && position < top.size() && top[position]->menu() != nullptr;
}

bool Menu::SetEnabledAt(int position, bool enabled) {
  const QList<QAction*> top = impl_->bar->actions();
  if (position < 0 || position >= top.size()) return false;
  top[position]->setEnabled(enabled);
  return true;
}

bool Menu::IsEnabledAt(int position) const {
  const QList<QAction*> top = impl_->bar->actions();
  return position >= 0 && position < top.size() && top[position]->isEnabled();
}

std::string Menu::TitleAt(int position) const {
  const QList<QAction*> top = impl_->bar->actions();
  if (position < 0 || position >= top.size()) return {};
  return FromQString(top[position]->text());
}

void Menu::InsertPopup(int position, std::string_view title, std::span<const MenuEntry> entries) {
  QMenu* sub = impl_->MakePopup(impl_->bar, title);
  // Fills from index 0; an EndPopup in `entries` ends the pop-up there.
  impl_->Fill(sub, entries, 0);
  const QList<QAction*> top = impl_->bar->actions();
  if (position < 0 || position >= top.size()) impl_->bar->addMenu(sub);
  else impl_->bar->insertMenu(top[position], sub);
}

bool Menu::RemoveAt(int position) {
  const QList<QAction*> top = impl_->bar->actions();
  if (position < 0 || position >= top.size()) return false;
  QAction* a = top[position];
  impl_->bar->removeAction(a);
  // The deletion waits until control returns to the event loop.
  if (QMenu* m = a->menu()) m->deleteLater();
  else if (a->parent() == impl_->bar) a->deleteLater();
  return true;
}

bool Menu::Choose(uint32_t id) {
  QAction* a = Impl::FindReachable(impl_->bar->actions(), id);
  // FindReachable already skips greyed pop-ups; this rejects a greyed item.
  if (!a || !a->isEnabled()) return false;
  // trigger emits triggered, so the choice reaches onChoose as a click's would.
  a->trigger();
  return true;
}

bool Menu::TrackPopup(int position, int x, int y) {
  const QList<QAction*> top = impl_->bar->actions();
  if (position < 0 || position >= top.size() || !top[position]->menu()) return false;
  QMenu* m = top[position]->menu();
  // Kept as a QPointer, so PopupShowing and ClosePopup see null once the pop-up is deleted.
  impl_->tracked = m;
  // popup returns at once, unlike exec.
  m->popup(QPoint(x, y));
  return true;
}

bool Menu::PopupShowing() const { return impl_->tracked && impl_->tracked->isVisible(); }

void Menu::ClosePopup() {
  if (impl_->tracked) impl_->tracked->hide();
}

void Menu::OnChoose(std::function<void(uint32_t)> fn) { impl_->onChoose = std::move(fn); }
// True only while onChoose runs for a choice made by a second click; cleared when it returns.
bool Menu::ChosenBySecondClick() const { return impl_->choosingBySecondClick; }
void Menu::OnPopupOpen(std::function<void(const std::vector<uint32_t>&)> fn) {
  impl_->onPopup = std::move(fn);
}

QMenuBar* Menu::Bar() const { return impl_->bar; }

}  // namespace dra::ui
