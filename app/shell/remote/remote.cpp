// The remote-control object: construction, the library, the argument store, the channel's
// common steps, remote mode's message box and the setter overrides with their limits.
#include "app/shell/remote/remote.h"
#include "app/shell/remote/remoteargs.h"

#include <algorithm>
#include <optional>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "platform/base/engnota.h"
#include "app/engine/capture/capture.h"
#include "app/engine/compute/compute.h"
#include "app/engine/settings/cfgsections.h"
#include "app/engine/settings/cfgvalue.h"
#include "app/engine/settings/notices.h"
#include "app/engine/settings/units.h"
#include "platform/base/queue.h"
#include "platform/ipc/unnamed.h"
#include "platform/remote/host.h"
#include "platform/remote/protocol.h"

DRA_RESPONSE_TABLE(TRemote, TConfig,
                   dra::OnMessage<&TRemote::CcRemoteNOP>(CC_REMOTE_MSG),
                   dra::OnMessage<&TRemote::CcRemoteLDC>(0x2501),
                   dra::OnMessage<&TRemote::CcRemoteSDC>(0x2502),
                   dra::OnMessage<&TRemote::CcRemoteLDD>(0x2503),
                   dra::OnMessage<&TRemote::CcRemoteSDD>(0x2504),
                   dra::OnMessage<&TRemote::CcRemoteEXP>(0x2505),
                   dra::OnMessage<&TRemote::CcRemoteLOG>(0x2506),
                   dra::OnMessage<&TRemote::CcRemoteREF>(0x2507),
                   dra::OnMessage<&TRemote::CcRemoteGAI>(0x2508),
                   dra::OnMessage<&TRemote::CcRemotePRN>(0x2509),
                   dra::OnMessage<&TRemote::CcRemoteAPT>(0x2511),
                   dra::OnMessage<&TRemote::CcRemoteCAM>(0x2512),
                   dra::OnMessage<&TRemote::CcRemoteCAS>(0x2513),
                   dra::OnMessage<&TRemote::CcRemoteCAP>(0x2514),
                   dra::OnMessage<&TRemote::CcRemoteCOM>(0x2515),
                   dra::OnMessage<&TRemote::CcRemoteDIS>(0x2516),
                   dra::OnMessage<&TRemote::CcRemotePSW>(0x2517),
                   dra::OnMessage<&TRemote::CcRemotePFF>(CC_REMOTE_PFF),
                   dra::OnMessage<&TRemote::CcRemoteCAL>(0x2601),
                   dra::OnMessage<&TRemote::CcRemoteCHR>(0x2602),
                   dra::OnMessage<&TRemote::CcRemoteCUR>(0x2603),
                   dra::OnMessage<&TRemote::CcRemoteDSF>(0x2604),
                   dra::OnMessage<&TRemote::CcRemoteERQ>(0x2605),
                   dra::OnMessage<&TRemote::CcRemoteERR>(0x2606),
                   dra::OnMessage<&TRemote::CcRemoteNOP>(0x2607),
                   dra::OnMessage<&TRemote::CcRemoteFST>(0x2608),
                   dra::OnMessage<&TRemote::CcRemoteNOP>(0x2609),
                   dra::OnMessage<&TRemote::CcRemoteORG>(0x260B),
                   dra::OnMessage<&TRemote::CcRemotePAL>(0x260C),
                   dra::OnMessage<&TRemote::CcRemotePAN>(0x260D),
                   dra::OnMessage<&TRemote::CcRemotePNW>(0x260E),
                   dra::OnMessage<&TRemote::CcRemotePFS>(0x260F),
                   dra::OnMessage<&TRemote::CcRemoteRCC>(0x2610),
                   dra::OnMessage<&TRemote::CcRemoteRCR>(0x2611),
                   dra::OnMessage<&TRemote::CcRemoteRDD>(0x2612),
                   dra::OnMessage<&TRemote::CcRemoteRDR>(0x2613),
                   dra::OnMessage<&TRemote::CcRemoteREM>(0x2614),
                   dra::OnMessage<&TRemote::CcRemoteRUN>(0x2615),
                   dra::OnMessage<&TRemote::CcRemoteSTP>(0x2616),
                   dra::OnMessage<&TRemote::CcRemoteSTT>(0x2617),
                   dra::OnMessage<&TRemote::CcRemoteSYC>(0x2618),
                   dra::OnMessage<&TRemote::CcRemoteWLD>(0x2619),
                   dra::OnMessage<&TRemote::CcRemoteZOM>(0x261A),
                   dra::OnMessage<&TRemote::CcRemoteZMM>(0x261B),
                   dra::OnMessage<&TRemote::CcInitDone>(CC_INIT_DONE),
                   dra::OnMessage<&TRemote::CcRQS>(CC_DISPLAY_DONE),
                   dra::OnMessage<&TRemote::CcRQS>(CC_LOG_DATA),
                   dra::OnMessage<&TRemote::CcRQS>(CC_LOG_RESULTS),
                   dra::OnMessage<&TRemote::CcRQS>(CC_REMOTE_SYNC),
                   dra::OnMessage<&TRemote::CcRQS>(CC_BLOCK_DONE),
                   dra::OnMessage<&TRemote::CcRQS>(CC_GAIN_DONE),
                   dra::OnMessage<&TRemote::CcRQS>(CC_LOGGING_DONE),
                   dra::OnMessage<&TRemote::CcRQS>(CC_POST_PROCESS_END),
                   dra::OnMessage<&TRemote::CcRQS>(CC_PRINT_DONE),
                   dra::OnMessage<&TRemote::CcRQS>(CC_STATISTICS_DONE),
                   dra::OnMessage<&TRemote::CcRQS>(CC_VELTRIM_DONE),
                   dra::OnMessage<&TRemote::CcRQS>(CC_OPERATION_341A))

using dra::remote_args::SectionPath;

namespace {

constexpr std::size_t kMaxItem = 63;
constexpr std::size_t kMaxReply = 10240;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

}  // namespace

TRemote::TRemote(dra::Handle client, dra::Handle mainWindow, TStatusBarState* statusBar, const char* exePath,
                 bool noInit)
    : TConfig(client, mainWindow, statusBar, exePath, true) {
  PhysicalMemory = PhysicalMemoryBytes();
  if (noInit) return;
  // The start-up restore runs here rather than in the base, so that it goes through the setter
  // overrides: the limits that follow the camera, the capture and the display hold from the
  // first command on, as after any later restore.
  InitConfig();
  if (exePath != nullptr) BindRemote(exePath);
}

TRemote::~TRemote() { StopRemote(); }

bool TRemote::BindRemote(const std::string& folder) {
  StopRemote();
  char port[16] = {};
  int tcpPort = 0;
  if (GetKey("RemotePort", port, sizeof port)) tcpPort = std::atoi(port);
  auto library = std::make_unique<dra::remote::RemoteLibrary>();
  library->SetSettleGate(Gate);
  if (!library->Load(folder, GetClient(), tcpPort)) return false;
  // The program says whose work runs (EnterOrigin); outside a controller's, statuses go to the
  // subscribers.
  library->SetRoute(Current.route == kDesktop ? dra::remote::RemoteLibrary::kRouteSubscribers : Current.route);
  Library = std::move(library);
  return true;
}

void TRemote::StopRemote() {
  if (!Library) return;
  Library->Unload();
  Library.reset();
  // The callbacks lived in the library.
  ErrorMsg = nullptr;
  QueryCallback = nullptr;
}

void TRemote::SetSettleGate(SettleGate gate) {
  Gate = std::move(gate);
  if (Library) Library->SetSettleGate(Gate);
}

std::string TRemote::RemoteSocket() const { return Library ? Library->SocketPath() : ""; }

// A command the library sends is its controller's work from the start: everything it meets,
// posts or makes wait carries that origin. The library is asked once, here; inside the command
// the origin says whose it is.
class TRemote::CommandOrigin {
 public:
  explicit CommandOrigin(TRemote& remote) : Remote(remote) {
    const uint64_t controller = remote.Library ? remote.Library->CurrentController() : 0;
    if (controller == 0) return;
    entered = remote.EnterOrigin({controller, controller});
  }
  ~CommandOrigin() {
    if (entered) Remote.LeaveOrigin(*entered);
  }
  CommandOrigin(const CommandOrigin&) = delete;
  CommandOrigin& operator=(const CommandOrigin&) = delete;

 private:
  TRemote& Remote;
  std::optional<Entered> entered;
};

TRemote::Entered TRemote::EnterOrigin(Origin origin) {
  Entered entered{Current, kRouteDefault};
  Current = origin;
  const uint64_t route = origin.route == kDesktop ? dra::remote::RemoteLibrary::kRouteSubscribers : origin.route;
  if (Library) entered.route = Library->SetRoute(route);
  return entered;
}

void TRemote::LeaveOrigin(const Entered& entered) {
  Current = entered.before;
  if (Library) Library->SetRoute(entered.route);
}

uint64_t TRemote::MarkedNotice(uint32_t message) { return Marked(message, message, Current); }

TRemote::RecordChange& TRemote::ChangeList::Grow() {
  if (Used == Items.size()) Items.emplace_back();
  return Items[Used++];
}

void TRemote::ChangeList::MoveAllTo(ChangeList& to) {
  for (std::size_t i = 0; i < Used; ++i) std::swap(to.Grow(), Items[i]);
  Used = 0;
}

TRemote::RecordChanges* TRemote::ChangesOf(uint32_t notice) {
  if (notice < CC_UPDATE_APERTURE || notice - CC_UPDATE_APERTURE >= Changes.size()) return nullptr;
  return &Changes[notice - CC_UPDATE_APERTURE];
}

uint64_t TRemote::MarkedLater(uint32_t message) {
  const uint64_t wParam = Marked(message, message, Current);
  if (const auto it = Marks.find(static_cast<uint32_t>(wParam >> 32)); wParam >> 32 != 0 && it != Marks.end())
    it->second.later = true;
  return wParam;
}

void TRemote::ReleaseLater(uint64_t marked) {
  const auto it = Marks.find(static_cast<uint32_t>(marked >> 32));
  if (marked >> 32 == 0 || it == Marks.end() || it->second.wParam != static_cast<uint32_t>(marked)) return;
  it->second.later = false;
  it->second.origin.cause = 0;
}

void TRemote::AsWorkOf(uint64_t owner, const std::function<void()>& work) {
  struct Leave {
    TRemote& remote;
    Entered entered;
    ~Leave() { remote.LeaveOrigin(entered); }
  } leave{*this, EnterOrigin({0, owner != 0 ? owner : kDesktop})};
  work();
}

bool TRemote::LaterWorkOf(uint64_t cause) const {
  if (cause == 0) return false;
  for (const auto& [number, mark] : Marks)
    if (mark.later && mark.origin.cause == cause) return true;
  return false;
}

uint64_t TRemote::MarkedSetting(uint32_t message, std::string_view before, std::string_view now) {
  RecordChanges* record = ChangesOf(message);
  if (record && before != now && std::this_thread::get_id() == GuiThread) {
    RecordChange& change = record->scratch;
    change.origin = Current;
    change.bytes.assign(now.size(), false);
    for (std::size_t i = 0; i < now.size(); ++i) change.bytes[i] = i >= before.size() || before[i] != now[i];
    // A byte this change sets is no longer an earlier change's; one left with none is gone, so
    // the list never holds more changes than the record has bytes.
    ChangeList& changes = record->unpassed;
    for (RecordChange& c : changes)
      for (std::size_t i = 0; i < c.bytes.size() && i < change.bytes.size(); ++i)
        if (change.bytes[i]) c.bytes[i] = false;
    changes.EraseIf([](const RecordChange& c) { return std::find(c.bytes.begin(), c.bytes.end(), true) == c.bytes.end(); });
    if (!changes.empty() && changes.back().origin == Current) {
      for (std::size_t i = 0; i < change.bytes.size() && i < changes.back().bytes.size(); ++i)
        if (change.bytes[i]) changes.back().bytes[i] = true;
    } else {
      std::swap(changes.Grow(), change);
    }
  }
  return MarkedNotice(message);
}

std::optional<TRemote::Origin> TRemote::TakeUnpassedChange(uint32_t notice) {
  RecordChanges* record = ChangesOf(notice);
  if (!record || record->unpassed.empty()) return std::nullopt;
  const Origin latest = record->unpassed.back().origin;
  record->unpassed.Clear();
  return latest;
}

TRemote::NoticePass TRemote::BeginPass(uint32_t notice) {
  NoticePass pass;
  pass.notice = notice;
  RecordChanges* record = ChangesOf(notice);
  if (!record) return pass;
  // A pass under way of the same number (this one runs in its pump) still applies its changes:
  // they stay behind this one's, newest last. The passes end in the reverse order of their
  // beginnings (each runs in the pump of the one before), so each ends by cutting the list back
  // to what it was when it began.
  pass.outer = record->passing.size();
  if (!record->unpassed.empty()) pass.latest = record->unpassed.back().origin;
  record->unpassed.MoveAllTo(record->passing);
  return pass;
}

void TRemote::EndPass(NoticePass& pass) {
  if (RecordChanges* record = ChangesOf(pass.notice)) record->passing.Truncate(pass.outer);
}

void TRemote::AsChangeOf(uint32_t notice, std::initializer_list<RecordField> fields, const std::function<void()>& work) {
  auto brought = [&](const RecordChange& c) {
    for (const RecordField& f : fields)
      for (std::size_t i = f.offset; i < f.offset + f.size && i < c.bytes.size(); ++i)
        if (c.bytes[i]) return true;
    return false;
  };
  // The latest change first: one not yet passed on came after those a pass under way applies.
  std::optional<Origin> origin;
  if (RecordChanges* record = ChangesOf(notice))
    for (ChangeList* changes : {&record->unpassed, &record->passing})
      for (RecordChange* c = changes->end(); c != changes->begin() && !origin;)
        if (brought(*--c)) origin = c->origin;
  if (!origin) return work();
  struct Leave {
    TRemote& remote;
    Entered entered;
    ~Leave() { remote.LeaveOrigin(entered); }
  } leave{*this, EnterOrigin(*origin)};
  work();
}

uint64_t TRemote::Marked(uint32_t message, uint32_t wParam, Origin origin) {
  if (std::this_thread::get_id() != GuiThread) return wParam;
  // A mark whose message never arrived (its queue was emptied) is not kept for good.
  constexpr std::size_t kMostMarks = 1u << 16;
  if (Marks.size() >= kMostMarks) Marks.erase(Marks.begin());
  if (++LastMark == 0) ++LastMark;
  Marks[LastMark] = Mark{message, wParam, origin};
  return wParam | (static_cast<uint64_t>(LastMark) << 32);
}

void TRemote::PostMarked(uint32_t message, uint32_t wParam, int64_t lParam) {
  PostMarked(message, wParam, lParam, Current);
}

void TRemote::PostMarked(uint32_t message, uint32_t wParam, int64_t lParam, Origin origin) {
  dra::PostMessage(GetClient(), message, Marked(message, wParam, origin), lParam);
}

std::optional<TRemote::Origin> TRemote::TakeOrigin(dra::Msg& m) {
  const auto mark = static_cast<uint32_t>(m.wParam >> 32);
  if (mark == 0) return std::nullopt;
  const auto low = static_cast<uint32_t>(m.wParam);
  const auto it = Marks.find(mark);
  const bool ours = it != Marks.end() && it->second.message == m.message && it->second.wParam == low;
  // A notice's mark comes off even when its entry has gone; the high half of another message's
  // wParam that names no mark of ours is the sender's.
  if (ours || low == m.message) m.wParam = low;
  if (!ours) return std::nullopt;
  const Origin origin = it->second.origin;
  Marks.erase(it);
  return origin;
}

bool TRemote::PostedWorkOf(uint64_t cause, const std::function<bool(uint32_t)>& counts) const {
  if (cause == 0) return false;
  for (const auto& [number, mark] : Marks)
    if (mark.origin.cause == cause && counts(mark.message) && dra::MessageQueue::Current().IsWaiting(mark.message))
      return true;
  return false;
}

int64_t TRemote::RemoteMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
  const CommandOrigin as(*this);
  if (message == CC_REMOTE_MSG) {
    HalvickMessageBox("GPIB device driver not found.  DRA-PC remote control will be disabled.", "REMOTE.DLL", 0);
    return 1;
  }
  std::string text;
  bool hasText = false;
  if (wParam != 0) {
    const uint32_t handle = static_cast<uint32_t>(wParam);
    const dra::ipc::UnnamedView view = dra::ipc::MapUnnamed(handle);
    if (view.valid()) {
      const char* data = reinterpret_cast<const char*>(view.data());
      text.assign(data, strnlen(data, view.size()));
      hasText = true;
    }
    // The program owns the mapping from here on.
    dra::ipc::CloseUnnamed(handle);
  }
  const int64_t answer = RemoteCommand(message, hasText ? text.c_str() : nullptr, lParam);
  // A mapping taken is never the library's to close again, whatever became of its command.
  return answer == DRA_REMOTE_NOT_TAKEN && wParam != 0 ? int64_t{DRA_REMOTE_REFUSED} : answer;
}

int64_t TRemote::RemoteCommand(uint32_t message, const char* text, int64_t lParam) {
  const CommandOrigin as(*this);
  if (message > CC_REMOTE_PFF && message <= 0x2526) message = CC_REMOTE_PFF;
  const dra::remote::CommandInfo* info = dra::remote::FindCommand(message);
  if (info == nullptr && message != CC_REMOTE_MSG) return DRA_REMOTE_NOT_TAKEN;
  // An item is at most 63 characters; a longer one is refused before anything is stored.
  if (text != nullptr && info != nullptr && info->kind != dra::remote::Kind::kErr &&
      info->kind != dra::remote::Kind::kErq && info->kind != dra::remote::Kind::kRem) {
    std::string_view rest(text);
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      if (rest.substr(0, semi).size() > kMaxItem) {
        ErrorMessage(REMOTE_ERROR, std::string(info->name) + " - an argument is longer than 63 characters");
        return DRA_REMOTE_REFUSED;
      }
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  const bool query = lParam != 0 && info != nullptr &&
                     (info->kind == dra::remote::Kind::kCommand || info->kind == dra::remote::Kind::kAlways);
  // A refused line changes nothing, and says so to the library (which keeps the mode of a REM
  // only when the program took it).
  if (info != nullptr && RefuseDuringRun(*info, query)) return DRA_REMOTE_REFUSED;
  if (info != nullptr && RefuseUnderPerson(*info, query, lParam)) return DRA_REMOTE_REFUSED;
  // Whatever the command meets goes to the controller, in remote mode or not.
  struct Depth {
    int& d;
    explicit Depth(int& depth) : d(depth) { ++d; }
    ~Depth() { --d; }
  } depth(CommandDepth);
  // A query answers the user's settings, also while a run has its temporary ones in force.
  std::optional<TUserView> user;
  if (query) user.emplace(this);
  NotANumber.clear();
  HandleMessage(message, reinterpret_cast<uint64_t>(text), lParam);
  NotANumber.clear();
  return DRA_REMOTE_TAKEN;
}

bool TRemote::RefuseDuringRun(const dra::remote::CommandInfo& info, bool query) {
  const char* run = HoldingRun();
  if (run == nullptr || query) return false;
  // The commands whose effect the run undoes or overwrites at its end: those that change a
  // record it saved at its start and puts back (or the calibration frame Veltrim replaces),
  // and those that would start a run of their own (there is one already).
  struct Refused {
    std::string_view name;
    const char* what;
  };
  static constexpr Refused kRefused[] = {
      {"APT", "set"}, {"CAM", "set"}, {"CAS", "set"},   {"CAP", "set"},       {"PAN", "set"},
      {"ZOM", "set"}, {"COM", "set"}, {"LOG", "set"},   {"SYC", "set"},       {"LDC", "set"},
      {"LDD", "set"}, {"GAI", "set"}, {"RUN", "start"}, {"CAL", "calibrate"}, {"DSF", "show a frame"},
  };
  const auto found = std::find_if(std::begin(kRefused), std::end(kRefused),
                                  [&](const Refused& r) { return r.name == info.name; });
  if (found == std::end(kRefused)) return false;
  ErrorMessage(REMOTE_ERROR, std::string(info.name) + " - cannot " + found->what + " while " + run + " runs");
  return true;
}

bool TRemote::RefuseUnderPerson(const dra::remote::CommandInfo& info, bool query, int64_t lParam) {
  if (query || !WaitsForPerson) return false;
  const std::string_view name = info.name;
  // Nothing of theirs waits: the identity, the status and reply callbacks, a stop (a person can
  // always stop a run, and so can a controller), a REM to the mode in force.
  if (name == "IDN" || name == "ERR" || name == "ERQ" || name == "STP" || info.kind == dra::remote::Kind::kSync)
    return false;
  if (name == "STT" && RunOn()) return false;
  if (info.kind == dra::remote::Kind::kRem && (lParam != 0) == inRemote) return false;
  // A Veltrim or gain run holds the settings until it ends and then puts them back: started
  // under any open box or dialog (a settings dialog too, whose OK would write them meanwhile),
  // the person's answer would be undone. It is refused while one is open.
  const bool startsRun = name == "CAL" || name == "GAI";
  const std::string person = WaitsForPerson(startsRun);
  if (person.empty()) return false;
  // The work it would cause cannot be done under the handler that opened the box (it holds the
  // frames, the capture or the views), and the box waits for a person: refused, not held.
  ErrorMessage(REMOTE_ERROR, std::string(name) + " - cannot be done while " + person + " is open on DRA-USB's screen");
  return true;
}

int64_t TRemote::CcInitDone(uint64_t, int64_t) {
  UpdateWorldCoordinates();
  return 0;
}

// ---- Statuses and replies -------------------------------------------------------------------

void TRemote::ErrorMessage(long code, const char* text) {
  if (ErrorMsg) ErrorMsg(code, text);
}

void TRemote::SendIt(int64_t callback, const char* data, int length, bool last, long flags) {
  if (callback == 0) return;
  reinterpret_cast<TRemoteReplyFn>(callback)(data, length, flags, last ? 1 : 0);
}

int TRemote::HalvickMessageBox(const char* text, const char* caption, unsigned flags) {
  const bool info = flags == static_cast<unsigned>(-1);
  if (!info && !inRemote && !ForController()) return TConfig::HalvickMessageBox(text, caption, flags);
  ErrorMessage(info ? REMOTE_INFO : REMOTE_ERROR, text);
  return 1;
}

uint64_t TRemote::WorkOwner() const {
  return Current.route != kRouteDefault && Current.route != kDesktop ? Current.route : 0;
}

int TRemote::OwnedMessageBox(const char* text, const char* caption, unsigned flags, const std::vector<uint64_t>& owners) {
  const auto controller = [](uint64_t route) { return route != kRouteDefault && route != kDesktop; };
  std::vector<uint64_t> told;
  for (const uint64_t owner : owners)
    if (controller(owner) && std::find(told.begin(), told.end(), owner) == told.end()) told.push_back(owner);
  const bool news = flags == static_cast<unsigned>(-1);
  if (told.empty()) return news ? 1 : HalvickMessageBox(text, caption, flags);
  // A failure is also the controller's whose work runs now, as any other failure is.
  const bool current = !news && ForController();
  if (current && controller(Current.route) && std::find(told.begin(), told.end(), Current.route) == told.end())
    told.push_back(Current.route);
  // The work is theirs: each hears it once (the library tells the subscribers in place of one
  // that has gone, and a subscriber among the others hears it once all the same).
  SayToEach(told, news ? REMOTE_INFO : REMOTE_ERROR, text);
  if (news) return 1;
  // The desktop as for any other failure; a controller's command whose origin names none, as
  // the library decides.
  if (!inRemote && !ForController()) return TConfig::HalvickMessageBox(text, caption, flags);
  if (current && !controller(Current.route)) ErrorMessage(REMOTE_ERROR, text);
  return 1;
}

void TRemote::SayToEach(const std::vector<uint64_t>& controllers, long code, const char* text) {
  if (controllers.empty()) return;
  const Entered entered = EnterOrigin({Current.cause, controllers.front()});
  if (controllers.size() == 1 || (Library && Library->SetRoutes(controllers))) {
    ErrorMessage(code, text);
    LeaveOrigin(entered);
    return;
  }
  LeaveOrigin(entered);
  // Without the library's routes: one status for each.
  for (const uint64_t each : controllers) {
    const Entered one = EnterOrigin({Current.cause, each});
    ErrorMessage(code, text);
    LeaveOrigin(one);
  }
}

int TRemote::PersonsMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  struct Leave {
    TRemote& remote;
    Entered entered;
    ~Leave() { remote.LeaveOrigin(entered); }
  } leave{*this, EnterOrigin({0, kDesktop})};
  if (!inRemote) return TConfig::PersonsMessageBox(text, caption, flags);
  ErrorMessage(REMOTE_ERROR, text);
  return 1;
}

int TRemote::OwnerlessMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  if (!inRemote && !ForController()) return TConfig::OwnerlessMessageBox(text, caption, flags);
  ErrorMessage(REMOTE_ERROR, text);
  return 1;
}

// ---- The argument store ---------------------------------------------------------------------

void TRemote::RemoveConfig(const char* section) { Args.DeleteKey(SectionPath(section)); }

bool TRemote::WriteConfig(const char* section, const char* text) {
  if (text == nullptr) return true;
  std::string_view rest(text);
  const std::string path = SectionPath(section);
  Args.CreateKey(path);
  while (!rest.empty()) {
    const std::size_t semi = rest.find(';');
    const std::string_view item = rest.substr(0, semi);
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) return false;
    Args.SetString(path, item.substr(0, eq), item.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return true;
}

bool TRemote::InvalidKey(const char* section, std::string& key) {
  const std::vector<dra::RegValue> values = Args.Values(SectionPath(section));
  if (values.empty()) return false;
  key = values.front().name;
  return true;
}

bool TRemote::Leftover(const char* command, const char* section) {
  if (!NotANumber.empty()) {
    ErrorMessage(REMOTE_OUT_OF_RANGE, std::string(command) + " - '" + NotANumber + "' is not a number");
    NotANumber.clear();
    return true;
  }
  std::string key;
  if (!InvalidKey(section, key)) return false;
  ErrorMessage(REMOTE_INVALID_KEY, std::string(command) + " - invalid key '" + key + "'");
  return true;
}

bool TRemote::ContainsKey(const char* text, const char* list, std::string& key) {
  RemoveConfig("Contains");
  WriteConfig("Contains", text);
  std::string_view rest(list);
  bool found = false;
  while (!rest.empty() && !found) {
    const std::size_t semi = rest.find(';');
    const std::string name(rest.substr(0, semi));
    if (Args.ValueExists(SectionPath("Contains"), name)) {
      key = name;
      found = true;
    }
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  RemoveConfig("Contains");
  return found;
}

namespace {
// A value whose name holds "Time" is a count of seconds, shown as a duration.
std::string ShownValue(const std::string& name, const std::string& text, bool convertTime) {
  if (!convertTime || name.find("Time") == std::string::npos) return text;
  char buf[16];
  return ttoa(dra::cfg::ParseInt(text), buf);  // clamped to the int range
}
}  // namespace

void TRemote::QueryConfig(const char* command, const char* section, int64_t callback) {
  std::string reply = std::string(command) + " ";
  const bool convert = std::strcmp(section, "Header") != 0;
  for (const dra::RegValue& v : Args.Values(SectionPath(section))) {
    const std::string item = v.name + "=" + ShownValue(v.name, v.text, convert) + ";";
    if (reply.size() + item.size() + 1 > kMaxReply) break;
    reply += item;
  }
  SendIt(callback, reply.c_str(), static_cast<int>(reply.size() + 1), true, 0);
}

void TRemote::RangeError(const char* command, const char* section, int index, const char* rangeText, bool stored) {
  const std::vector<dra::RegValue> values = Args.Values(SectionPath(section));
  std::string item;
  if (index >= 0 && static_cast<std::size_t>(index) < values.size())
    item = values[index].name + "=" + ShownValue(values[index].name, values[index].text, true);
  ErrorMessage(REMOTE_OUT_OF_RANGE,
               std::string(command) + " - '" + item + (stored ? "' (stored, not sent)" : "'") + " out of range " + rangeText);
}

bool TRemote::ReadArg(const char* section, const char* key, std::string& value, std::size_t max) {
  const std::optional<dra::RegValue> v = Args.TakeValue(SectionPath(section), key);
  if (!v || v->type != dra::RegType::kString) return false;
  value = v->text.substr(0, max);
  return true;
}

bool TRemote::ReadArg(const char* section, const char* key, int& value) {
  double v = 0.0;
  if (!ReadArg(section, key, v)) return false;
  value = static_cast<int>(dra::cfg::DoubleToInt(v));
  return true;
}

bool TRemote::ReadArg(const char* section, const char* key, double& value) {
  std::string t;
  if (!ReadArg(section, key, t)) return false;
  if (!dra::remote_args::IsNumberText(t)) {
    if (NotANumber.empty()) NotANumber = std::string(key) + "=" + t;
    return false;
  }
  value = dra::cfg::ParseNumber(t);
  return true;
}

bool TRemote::ReadArg(const char* section, const char* key, bool& value) {
  int v = 0;
  if (!ReadArg(section, key, v)) return false;
  value = v != 0;
  return true;
}

void TRemote::WriteArg(const char* section, const char* key, const std::string& value) {
  Args.SetString(SectionPath(section), key, value);
}

bool TRemote::CheckFrameParameters(const char* command, const char* text, int* frame, int* count, bool validate) {
  RemoveConfig(command);
  WriteConfig(command, text);
  const int max = GetMaxNumberFrames();
  int n = CurrentFrameNumber();
  ReadArg(command, "FrameNumber", n);
  char buf[160];
  if (n < -1 || n > max) {
    std::snprintf(buf, sizeof buf, "%s - 'FrameNumber=%d' out of range (%d, %d)", command, n, -1, max);
    ErrorMessage(REMOTE_OUT_OF_RANGE, buf);
    return false;
  }
  if (count != nullptr) {
    int c = 1;
    ReadArg(command, "NumberFrames", c);
    if (c < 0 || c > max) {
      std::snprintf(buf, sizeof buf, "%s - 'NumberFrames=%d' out of range (0, %d)", command, c, max);
      ErrorMessage(REMOTE_OUT_OF_RANGE, buf);
      return false;
    }
    *count = c;
  }
  if (validate && !ValidFrame(n)) {
    std::snprintf(buf, sizeof buf, "%s - Frame %d contains no data", command, n);
    ErrorMessage(REMOTE_ERROR, buf);
    return false;
  }
  *frame = n;
  return true;
}

int TRemote::CurrentFrameNumber() { return StatusBar ? GetCurrentFrame() : 1; }

// ---- Setter overrides and the limits they refresh -------------------------------------------------

void TRemote::UpdateWorldCoordinates() {
  if (!inConstructor) UpdateApertureRanges();
}

void TRemote::SetAperture(const DRAApertureStruct& aperture) {
  // The hub clamps the aperture into its limits even while the start-up configuration loads;
  // they follow the records restored before it (camera, camera window, capture), not the
  // placeholders the tables start with. Before those records exist (the first defaults) there
  // are no limits to make.
  if (inConstructor && GetCamera().PixelHScale > 0 && GetCamera().PixelVScale > 0 && GetCapture().CaptureSize.x > 0 &&
      GetCapture().CaptureSize.y > 0)
    UpdateApertureRanges();
  TConfig::SetAperture(aperture);
  UpdateWorldCoordinates();
}

void TRemote::SetCamera(const DRACameraStruct& camera, bool sendNow, bool force) {
  const DRACameraStruct old = GetCamera();
  TConfig::SetCamera(camera, sendNow, force);
  if (old.PixelHScale != camera.PixelHScale || old.PixelVScale != camera.PixelVScale) UpdateWorldCoordinates();
  // Memory figures in 64 bits, clamped to the int range (see ApplyMemoryRule).
  ApplyMemoryRule(PhysicalMemory, GetMemPerFrame(), GetCamera().NumberFrames);
}

void TRemote::SetCameraSpecial(const DRACameraSpecialStruct& special) {
  TConfig::SetCameraSpecial(special);
  ApplyCameraSpecialRule(GetCameraSpecial());
}

void TRemote::SetCapture(const DRACaptureStruct& capture) {
  const DRACaptureStruct old = GetCapture();
  TConfig::SetCapture(capture);
  if (old.CaptureLoc.x != capture.CaptureLoc.x || old.CaptureLoc.y != capture.CaptureLoc.y ||
      old.CaptureSize.x != capture.CaptureSize.x || old.CaptureSize.y != capture.CaptureSize.y ||
      old.CaptureResolution != capture.CaptureResolution)
    UpdateWorldCoordinates();
  ApplyCaptureRule(GetCaptureInfo().CaptureSize.x);
}

void TRemote::SetComputations(const DRAComputationsStruct& computations) {
  TConfig::SetComputations(computations);
  // The threshold limits follow new energy units.
  if (!inConstructor) TRemote::SetDisplay(GetDisplay());
}

double TRemote::ApplyThresholdLimits() {
  const int maxPixel = ThresholdMaxPixel();
  double density = 0.0;
  const bool useDensity = TUnits::GetEnergyDensity(GetComputations(), GetCamera(), &density);
  // The range is in the units the controller sees (density when it applies); the record keeps
  // counts, so it is clamped in counts.
  ApplyThresholdRule(maxPixel, useDensity ? density : 0.0);
  return static_cast<double>(maxPixel) - 1.0;
}

void TRemote::SetDisplay(const DRADisplayStruct& d) {
  DRADisplayStruct display = d;
  const double countMax = ApplyThresholdLimits();
  if (display.LowerThreshold > countMax) display.LowerThreshold = countMax;
  if (display.UpperThreshold > countMax) display.UpperThreshold = countMax;
  TConfig::SetDisplay(display);
  UpdateWorldCoordinates();
}

void TRemote::SetLogging(const DRALoggingStruct& l) { TConfig::SetLogging(InRemoteMode(l)); }

DRALoggingStruct TRemote::InRemoteMode(const DRALoggingStruct& l) const {
  DRALoggingStruct logging = l;
  logging.SyncLogging = 0;
  if (!inRemote) logging.SyncRemote = 0;
  if (logging.DataLogging != 0) {
    const std::string name = Lower(std::string(logging.DataFileName, strnlen(logging.DataFileName, sizeof logging.DataFileName)));
    if (name == "frm" || name == "rdd") {
      logging.DataLogging = inRemote ? -1 : 0;
      if (inRemote) logging.SyncLogging |= 2;
    } else {
      logging.DataLogging = 1;
    }
  }
  if (logging.ResultsLogging != 0) {
    const std::string name =
        Lower(std::string(logging.ResultsFileName, strnlen(logging.ResultsFileName, sizeof logging.ResultsFileName)));
    if (name == "rdr") {
      logging.ResultsLogging = inRemote ? -1 : 0;
      if (inRemote) logging.SyncLogging |= 8;
    } else {
      logging.ResultsLogging = 1;
    }
  }
  return logging;
}

void TRemote::SetMisc(const DRAMiscStruct& misc) { TConfig::SetMisc(misc); }
