// Menus built from tables: a menu bar (or pop-up) of items with command ids, texts with
// '&' mnemonics and an optional "\t" accelerator ("&Load...\tCtrl+L"), check marks,
// greying and pop-ups inserted or removed at run time.
//
//   static const dra::ui::MenuEntry kMain[] = {
//     {MenuEntry::Popup, 0, "&File"},
//       {MenuEntry::Item, 10001, "&Load..."},
//       {MenuEntry::Separator},
//       {MenuEntry::Item, 24310, "E&xit"},
//     {MenuEntry::EndPopup},
//     {MenuEntry::Item, 10400, "S&tart!"},   // an item on the bar itself
//   };
//   frame.SetMenu(kMain);
//
// Choosing an item posts WM_COMMAND (wParam = id) to the frame's handle; see mdi.h for how
// the frame routes it and asks the command enablers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QMenuBar;

namespace dra {
class Clock;
}

namespace dra::ui {

struct MenuEntry {
  enum Kind : uint8_t { Item, Separator, Popup, EndPopup };
  Kind kind = Item;
  uint32_t id = 0;
  const char* text = nullptr;  // CP1252
};

class Menu {
 public:
  Menu();
  ~Menu();
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  // Replaces the whole menu by the table. Unbalanced Popup/EndPopup entries are closed
  // at the end of the table.
  void Build(std::span<const MenuEntry> entries);

  // Items by command id (the first item with that id). False when there is none.
  bool Has(uint32_t id) const;
  bool SetEnabled(uint32_t id, bool enabled);
  bool IsEnabled(uint32_t id) const;
  bool SetChecked(uint32_t id, bool checked);
  bool IsChecked(uint32_t id) const;
  bool SetText(uint32_t id, std::string_view text);
  std::string Text(uint32_t id) const;
  // What the item said before its text last changed, when that change came less than `ms`
  // milliseconds ago (a click that soon was aimed at the text before: a person's reaction
  // takes about half a second); empty when the item has shown its text longer, or never
  // changed it.
  std::string TextBefore(uint32_t id, uint64_t ms) const;
  // The clock the changes are timed by (null: the process-wide clock, dra::GetClock).
  void SetClock(dra::Clock* clock);
  // Every command id of the menu, pop-ups included, in menu order.
  std::vector<uint32_t> Ids() const;
  // The same into `ids` (its memory is reused).
  void Ids(std::vector<uint32_t>& ids) const;
  // The ids inside the top-level pop-up at `position` (empty when it is no pop-up).
  std::vector<uint32_t> IdsInPopup(int position) const;

  // Top-level positions (pop-ups and items on the bar).
  int Count() const;
  bool IsPopupAt(int position) const;
  // Greys or enables the top-level item at `position` (a greyed pop-up does not open, and what
  // it holds cannot be chosen); false when there is none. The items' own states stay as they are.
  bool SetEnabledAt(int position, bool enabled);
  bool IsEnabledAt(int position) const;
  std::string TitleAt(int position) const;
  // Adds a pop-up at `position` (-1 or past the end: appended).
  void InsertPopup(int position, std::string_view title, std::span<const MenuEntry> entries);
  bool RemoveAt(int position);

  // Chooses an enabled item as the user would; false when it is missing or greyed, or lies in a
  // greyed pop-up.
  bool Choose(uint32_t id);

  // Opens the top-level pop-up at `position` as a floating (right-button) menu with its
  // top-left corner at the screen point (x, y) and returns at once; a chosen item arrives
  // through OnChoose. False when there is no pop-up at `position`.
  bool TrackPopup(int position, int x, int y);
  // Whether a menu opened by TrackPopup is showing; closes it.
  bool PopupShowing() const;
  void ClosePopup();

  // Called with the id of every chosen item.
  void OnChoose(std::function<void(uint32_t)> fn);
  // While OnChoose's function runs: true when the item on the bar was chosen by the second
  // click of a double click (the window system's double-click time and distance), so that the
  // two clicks can count as one choice.
  bool ChosenBySecondClick() const;
  // Called with the id of the highlighted item when F1 is pressed in an open pop-up (the
  // menus close; the item is not chosen).
  void OnHelpKey(std::function<void(uint32_t)> fn);
  // A list kept at the end of the top-level pop-up at `position` (the Window menu's list of
  // open windows): each time the pop-up opens, `items` gives the texts (the one flagged is
  // checked), shown after a separator and numbered "&1 ", "&2 ", ...; choosing one calls
  // `chosen` with its index. An empty `items` removes the list.
  struct ListItem {
    std::string text;  // CP1252
    bool checked = false;
  };
  void SetPopupList(int position, std::function<std::vector<ListItem>()> items, std::function<void(size_t)> chosen);
  // The list as it was last made (RefreshPopupList makes it now), and a choice as the user's.
  void RefreshPopupList();
  std::vector<ListItem> PopupList() const;
  bool ChoosePopupListItem(size_t index);

  // Called before a pop-up opens, with the ids it holds (to run their enablers).
  void OnPopupOpen(std::function<void(const std::vector<uint32_t>&)> fn);

  QMenuBar* Bar() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dra::ui
