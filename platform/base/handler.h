// Event handlers and response tables.
//
// Every engine object and window is an EventHandler. Its response table maps message
// numbers, command ids and command-enabler ids to member functions. Lookup goes through
// the virtual Find: the object's own table first, then its base class's table.
//
//   class Capture : public dra::EventHandler {
//    public:
//     DRA_RESPONSE_TABLE_DECL;
//    private:
//     int64_t CcNewCapture(uint64_t wParam, int64_t lParam);
//     void CmRun();
//     void CeRun(dra::CommandEnabler& ce);
//     void EvTimer(uint32_t id);
//   };
//
//   DRA_RESPONSE_TABLE(Capture, dra::EventHandler,
//     dra::OnMessage<&Capture::CcNewCapture>(0x3403),
//     dra::OnMessageRange<&Capture::CcNewCapture>(0x3411, 0x3419),  // switches on wParam
//     dra::OnCommand<&Capture::CmRun>(10401),
//     dra::OnCommandEnable<&Capture::CeRun>(10401),
//     dra::OnMessage<&Capture::EvTimer>(dra::WM_TIMER))
//
// Accepted member-function shapes (any return type convertible to int64_t, or void):
//   f(uint64_t wParam, int64_t lParam)   f(const dra::Msg&)   f(uint64_t wParam)   f()
//   and for command enablers f(dra::CommandEnabler&).
// A message handler called with one argument gets wParam (WM_TIMER: the timer id).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/base/message.h"

namespace dra {

class EventHandler;
class CommandEnabler;

enum class EntryKind : uint8_t { None, Message, Command, CommandEnable };

struct ResponseEntry {
  EntryKind kind = EntryKind::None;
  uint32_t first = 0;
  uint32_t last = 0;
  // Calls the member function on `self`; `ce` is set for command enablers only.
  int64_t (*call)(EventHandler& self, const Msg& m, CommandEnabler* ce) = nullptr;

  constexpr bool Matches(EntryKind k, uint32_t id) const {
    return kind == k && id >= first && id <= last;
  }
};

// Asked at idle (menus, tool-bar buttons) whether a command can run and how it shows.
class CommandEnabler {
 public:
  explicit CommandEnabler(uint32_t id) : id_(id) {}
  virtual ~CommandEnabler() = default;
  CommandEnabler(const CommandEnabler&) = delete;
  CommandEnabler& operator=(const CommandEnabler&) = delete;

  uint32_t Id() const { return id_; }
  virtual void Enable(bool on = true) { enabled_ = on; handled_ = true; }
  // 0 unchecked, 1 checked, 2 indeterminate.
  virtual void SetCheck(int state) { check_ = state; handled_ = true; }
  // A menu text of usual length is kept in the enabler itself: an enabler made for every
  // command at every idle pass allocates nothing for it.
  virtual void SetText(std::string_view text) {
    if (text.size() <= sizeof short_) {
      std::copy(text.begin(), text.end(), short_);
      text_ = std::string_view(short_, text.size());
    } else {
      long_.assign(text);
      text_ = long_;
    }
    textSet_ = true;
    handled_ = true;
  }

  bool Handled() const { return handled_; }
  bool Enabled() const { return enabled_; }
  int Check() const { return check_; }
  bool TextSet() const { return textSet_; }
  std::string_view Text() const { return text_; }

 private:
  uint32_t id_;
  bool handled_ = false;
  bool enabled_ = true;
  int check_ = 0;
  bool textSet_ = false;
  std::string_view text_;
  char short_[64];
  std::string long_;
};

namespace detail {

template <class>
struct MemberClass;
template <class C, class R, class... A>
struct MemberClass<R (C::*)(A...)> {
  using type = C;
};
template <class C, class R, class... A>
struct MemberClass<R (C::*)(A...) const> {
  using type = C;
};

template <class R, class F>
int64_t ResultOf(F&& f) {
  if constexpr (std::is_void_v<R>) {
    f();
    return 0;
  } else {
    return static_cast<int64_t>(f());
  }
}

template <auto Pmf>
int64_t Invoke(EventHandler& self, const Msg& m, CommandEnabler* ce) {
  using P = decltype(Pmf);
  using C = typename MemberClass<P>::type;
  static_assert(std::is_base_of_v<EventHandler, C>, "handler must be a member of an EventHandler");
  C& obj = static_cast<C&>(self);
  if constexpr (std::is_invocable_v<P, C&, CommandEnabler&>) {
    if (ce) (obj.*Pmf)(*ce);
    return 0;
  } else if constexpr (std::is_invocable_v<P, C&, const Msg&>) {
    using R = std::invoke_result_t<P, C&, const Msg&>;
    return ResultOf<R>([&] { return (obj.*Pmf)(m); });
  } else if constexpr (std::is_invocable_v<P, C&, uint64_t, int64_t>) {
    using R = std::invoke_result_t<P, C&, uint64_t, int64_t>;
    return ResultOf<R>([&] { return (obj.*Pmf)(m.wParam, m.lParam); });
  } else if constexpr (std::is_invocable_v<P, C&, uint64_t>) {
    using R = std::invoke_result_t<P, C&, uint64_t>;
    return ResultOf<R>([&] { return (obj.*Pmf)(m.wParam); });
  } else if constexpr (std::is_invocable_v<P, C&>) {
    using R = std::invoke_result_t<P, C&>;
    return ResultOf<R>([&] { return (obj.*Pmf)(); });
  } else {
    static_assert(std::is_invocable_v<P, C&>, "unsupported handler signature");
    return 0;
  }
}

}  // namespace detail

template <auto Pmf>
constexpr ResponseEntry OnMessage(uint32_t message) {
  return {EntryKind::Message, message, message, &detail::Invoke<Pmf>};
}
// One handler for a range of message numbers; it tells them apart by wParam (the
// system's own messages carry their number in wParam) or by the Msg it receives.
template <auto Pmf>
constexpr ResponseEntry OnMessageRange(uint32_t first, uint32_t last) {
  return {EntryKind::Message, first, last, &detail::Invoke<Pmf>};
}
template <auto Pmf>
constexpr ResponseEntry OnCommand(uint32_t id) {
  return {EntryKind::Command, id, id, &detail::Invoke<Pmf>};
}
template <auto Pmf>
constexpr ResponseEntry OnCommandRange(uint32_t first, uint32_t last) {
  return {EntryKind::Command, first, last, &detail::Invoke<Pmf>};
}
template <auto Pmf>
constexpr ResponseEntry OnCommandEnable(uint32_t id) {
  return {EntryKind::CommandEnable, id, id, &detail::Invoke<Pmf>};
}
template <auto Pmf>
constexpr ResponseEntry OnCommandEnableRange(uint32_t first, uint32_t last) {
  return {EntryKind::CommandEnable, first, last, &detail::Invoke<Pmf>};
}

// Searches one table (ended by an entry of kind None).
const ResponseEntry* FindEntry(const ResponseEntry* table, EntryKind kind, uint32_t id);

class EventHandler {
 public:
  EventHandler() = default;
  EventHandler(const EventHandler&) = delete;
  EventHandler& operator=(const EventHandler&) = delete;

  // Looks `id` up in this object's table, then in its base's. The base class has none.
  virtual const ResponseEntry* Find(EntryKind kind, uint32_t id) const;
  virtual ~EventHandler();

  // Gives the object a handle so that messages can be posted and sent to it. The calling
  // thread becomes the owner: messages to the handle are dispatched on that thread, and
  // the object must be destroyed there. Calling it again returns the same handle.
  Handle CreateHandle();
  // Drops the handle (also done by the destructor); its timers die with it.
  void DestroyHandle();
  Handle GetHandle() const { return handle_; }

  // Looks up a message entry and calls it with (wParam, lParam). Returns true when found;
  // *result gets the handler's result.
  bool HandleMessage(uint32_t message, uint64_t wParam, int64_t lParam, int64_t* result = nullptr);
  // Looks up a command entry for `id` and calls it (wParam defaults to the id, lParam 0).
  bool HandleCommand(uint32_t id, int64_t* result = nullptr);
  bool HandleCommand(uint32_t id, uint64_t wParam, int64_t lParam, int64_t* result = nullptr);
  // Looks up a command-enabler entry for ce.Id() and calls it.
  bool HandleEnable(CommandEnabler& ce);

  // What the queue calls for a message addressed to this object's handle: WM_COMMAND goes
  // to the command entry of LoWord(wParam) (then to a WM_COMMAND message entry), every
  // other message to its message entry; unhandled messages go to DefaultProc.
  virtual int64_t WindowProc(const Msg& m);
  virtual int64_t DefaultProc(const Msg& m);

 private:
  Handle handle_ = 0;
};

}  // namespace dra

// Declares the Find override inside a class (place it in a public section).
#define DRA_RESPONSE_TABLE_DECL \
  const ::dra::ResponseEntry* Find(::dra::EntryKind kind, uint32_t id) const override

// Defines the response table of Class, whose lookup falls back to Base's.
#define DRA_RESPONSE_TABLE(Class, Base, ...)                                                \
  const ::dra::ResponseEntry* Class::Find(::dra::EntryKind kind, uint32_t id) const {       \
    static constexpr ::dra::ResponseEntry kTable[] = {__VA_ARGS__ __VA_OPT__(, )::dra::ResponseEntry{}}; \
    if (const ::dra::ResponseEntry* e = ::dra::FindEntry(kTable, kind, id)) return e;        \
    return Base::Find(kind, id);                                                            \
  }
