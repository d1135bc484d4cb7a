#include "app/engine/hub/runs.h"

#include <algorithm>
#include <utility>

#include "app/engine/hub/config.h"
#include "platform/base/queue.h"

DRA_RESPONSE_TABLE(TRuns, dra::EventHandler, dra::OnMessage<&TRuns::RunTail>(CC_RUN_TAIL))

TRuns::TRuns(TConfig* config) : Config(config) { CreateHandle(); }

long TRuns::Start(uint64_t starter) {
  CaptureStarts = true;
  Entry(++LastRun).starter = starter;
  return LastRun;
}

long TRuns::StartWithoutCapture(uint64_t starter) {
  if (CaptureStarts) return LogsRun;
  Entry(++LastRun).starter = starter;
  return LastRun;
}

TRuns::Run* TRuns::Find(long run) {
  const auto at = std::find_if(Book.begin(), Book.end(), [run](const Run& r) { return r.id == run; });
  return at == Book.end() ? nullptr : &*at;
}

TRuns::Run& TRuns::Entry(long run) {
  if (Run* r = Find(run)) return *r;
  Run entry;
  entry.id = run;
  Book.push_back(std::move(entry));
  return Book.back();
}

uint64_t TRuns::Starter(long run) const {
  const Run* r = const_cast<TRuns*>(this)->Find(run);
  return r ? r->starter : 0;
}

bool TRuns::EndWaitsForLogs(long run) const {
  const Run* r = const_cast<TRuns*>(this)->Find(run);
  return r && r->pending > 0 && !r->ends.empty();
}

long TRuns::CountWork() {
  ++Entry(LogsRun).pending;
  return LogsRun;
}

void TRuns::Settle(std::vector<long>& runs) {
  for (const long run : runs)
    if (Run* r = Find(run)) --r->pending;
  runs.clear();
}

void TRuns::Carry(std::vector<long>& to, std::vector<long>& from) {
  to.insert(to.end(), from.begin(), from.end());
  from.clear();
}

void TRuns::End(long run, uint32_t message, bool asWorkNow) {
  if (Over) return;
  Run& r = Entry(run);
  if (message != 0) {
    TConfig* config = Config;
    if (asWorkNow) {
      // Marked now, as the work that runs it: a Veltrim or gain run ends in the handler that
      // started it, under the origin it started with.
      const uint64_t marked = config->MarkedNotice(message);
      r.ends.push_back([config, message, marked] { dra::PostMessage(config->GetClient(), message, marked, 0); });
      // Its frames have passed their tails in its own pumps, and it logs nothing: told now, before
      // what waits for the run to be over.
      EndRuns();
      return;
    } else {
      r.ends.push_back([config, message, starter = r.starter] {
        // The configuration outlives every capture object: only it and its client are used here.
        config->AsWorkOf(starter, [config, message] {
          dra::PostMessage(config->GetClient(), message, config->MarkedNotice(message), 0);
        });
      });
    }
  }
  // Behind whatever the run's last frame has posted so far (its logs' notices).
  ++r.tails;
  dra::PostMessage(GetHandle(), CC_RUN_TAIL, CC_RUN_TAIL, run);
}

int64_t TRuns::RunTail(uint64_t, int64_t run) {
  if (Run* r = Find(static_cast<long>(run)); r && r->tails > 0) --r->tails;
  EndRuns();
  return 0;
}

void TRuns::AfterWritten(long run, std::function<void()> then) {
  if (Over) return;
  Run* r = Find(run);
  if (!r || r->pending <= 0) {
    // Nothing of the run's is with the logs (any more): its news first, then its end.
    if (News) News(run);
    then();
    return;
  }
  r->ends.push_back(std::move(then));
}

void TRuns::EndRuns() {
  for (;;) {
    // A run owes nothing once its work is settled and its tail has passed; the runs the logs may
    // still take frames or work for stay known (their starter is asked).
    const auto at = std::find_if(Book.begin(), Book.end(), [this](const Run& r) {
      return r.pending <= 0 && r.tails == 0 && (!r.ends.empty() || (r.id != LogsRun && r.id != LastRun));
    });
    if (at == Book.end()) return;
    // Taken out first: an end may come back here (a stop it posts, a status it sends).
    std::vector<std::function<void()>> ends = std::move(at->ends);
    const long run = at->id;
    at->ends.clear();
    if (run != LogsRun && run != LastRun) Book.erase(at);
    if (ends.empty() || Over) continue;
    if (News) News(run);
    for (std::function<void()>& end : ends) end();
  }
}

void TRuns::SetNews(const void* owner, std::function<void(long)> news) {
  if (!news && owner != NewsOwner) return;
  NewsOwner = news ? owner : nullptr;
  News = std::move(news);
}

void TRuns::Finish() {
  Over = true;
  for (Run& r : Book) r.ends.clear();
}
