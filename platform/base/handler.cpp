#include "platform/base/handler.h"

#include "platform/base/queue.h"

namespace dra {

int DefaultMessageBoxAnswer(uint32_t flags) {
  const uint32_t type = flags & MB_TYPEMASK;
  const uint32_t def = (flags & MB_DEFMASK) >> 8;  // 0, 1, 2
  auto pick = [&](std::initializer_list<int> buttons) {
    int i = 0;
    for (int b : buttons) {
      if (static_cast<uint32_t>(i) == def) return b;
      ++i;
    }
    return *buttons.begin();
  };
  switch (type) {
    case MB_OKCANCEL: return pick({IDOK, IDCANCEL});
    case MB_ABORTRETRYIGNORE: return pick({IDABORT, IDRETRY, IDIGNORE});
    case MB_YESNOCANCEL: return pick({IDYES, IDNO, IDCANCEL});
    case MB_YESNO: return pick({IDYES, IDNO});
    case MB_RETRYCANCEL: return pick({IDRETRY, IDCANCEL});
    case MB_YESALLNOCANCEL: return pick({IDYES, IDYESTOALL, IDNO, IDCANCEL});
    default: return IDOK;
  }
}

const ResponseEntry* FindEntry(const ResponseEntry* table, EntryKind kind, uint32_t id) {
  for (const ResponseEntry* e = table; e->kind != EntryKind::None; ++e) {
    if (e->Matches(kind, id)) return e;
  }
  return nullptr;
}

const ResponseEntry* EventHandler::Find(EntryKind, uint32_t) const { return nullptr; }

EventHandler::~EventHandler() { DestroyHandle(); }

bool EventHandler::HandleMessage(uint32_t message, uint64_t wParam, int64_t lParam,
                                 int64_t* result) {
  const ResponseEntry* e = Find(EntryKind::Message, message);
  if (!e) return false;
  const int64_t r = e->call(*this, Msg{handle_, message, wParam, lParam}, nullptr);
  if (result) *result = r;
  return true;
}

bool EventHandler::HandleCommand(uint32_t id, int64_t* result) {
  return HandleCommand(id, id, 0, result);
}

bool EventHandler::HandleCommand(uint32_t id, uint64_t wParam, int64_t lParam, int64_t* result) {
  const ResponseEntry* e = Find(EntryKind::Command, id);
  if (!e) return false;
  const int64_t r = e->call(*this, Msg{handle_, WM_COMMAND, wParam, lParam}, nullptr);
  if (result) *result = r;
  return true;
}

bool EventHandler::HandleEnable(CommandEnabler& ce) {
  const ResponseEntry* e = Find(EntryKind::CommandEnable, ce.Id());
  if (!e) return false;
  e->call(*this, Msg{handle_, WM_COMMAND, ce.Id(), 0}, &ce);
  return true;
}

int64_t EventHandler::WindowProc(const Msg& m) {
  if (m.message == WM_COMMAND) {
    if (const ResponseEntry* e = Find(EntryKind::Command, LoWord(m.wParam))) {
      return e->call(*this, m, nullptr);
    }
  }
  if (const ResponseEntry* e = Find(EntryKind::Message, m.message)) {
    return e->call(*this, m, nullptr);
  }
  return DefaultProc(m);
}

int64_t EventHandler::DefaultProc(const Msg&) { return 0; }

}  // namespace dra
