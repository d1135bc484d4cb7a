#include "app/engine/logging/logwriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/engine/frames/framefile.h"
#include "app/engine/logging/logfile.h"
#include "platform/base/errors.h"
#include "platform/gdi/bmpfile.h"

namespace {

// Text is handed to the file in blocks of this size.
constexpr std::size_t kTextBlock = 1 << 20;

// How many turns of failed logs are remembered (a log fails once per turn: it is switched off).
constexpr std::size_t kFailedTurnsKept = 16;

int WriteTextFile(const std::string& path, std::string_view text, bool& failedToOpen) {
  TLogFile file;
  int rc = file.Open(path, false);
  if (rc != 0) {
    failedToOpen = true;
    return rc;
  }
  for (std::size_t at = 0; rc == 0 && at < text.size(); at += kTextBlock) rc = file.Write(text.substr(at, kTextBlock));
  if (rc == 0) rc = file.Commit();
  return rc;
}

}  // namespace

// One log file's queue: its jobs in order, and the one under way (made by one thread at a time).
struct TLogWriter::Lane {
  TLogJob::Log log = TLogJob::Log::kData;
  std::string file;
  std::deque<std::unique_ptr<TLogJob>> queue;
  std::size_t waiting = 0;  // queued and under way
  std::size_t bytes = 0;
  bool taken = false;  // a thread makes its jobs (or it waits for one in `ready`)
  // The job under way (read by Waited; the thread's own once given up), and what names it.
  const TLogJob* underWay = nullptr;
  long underWayGeneration = 0;
  bool underWayNamed = false;   // a record, a row or a frame's exports (not a word or a mark)
  bool underWayAppend = false;  // a data record: an append handed over (AppendHandedOver)
};

// What the writer's threads use: shared with them, so that a thread given up at the program's end
// (Finish) keeps what it may still touch when its flush comes back, whatever went meanwhile.
struct TLogWriter::State {
  explicit State(const IHeaderCodec& c) : codec(c) {}
  const IHeaderCodec& codec;  // the program's one codec (a static object)
  std::function<void()> done;
  std::mutex mu;
  std::condition_variable wake, idle;
  // The files' lanes (kept while idle, a few), and those with jobs that wait for a thread.
  std::vector<std::unique_ptr<Lane>> lanes;
  std::deque<Lane*> ready;
  std::size_t parked = 0;  // threads waiting for a lane (or started and not running yet)
  std::vector<std::unique_ptr<TLogJob>> doneJobs;
  std::size_t waiting[TLogJob::kLogs] = {};
  std::size_t waitingBytes = 0;
  bool stopping = false;  // Finish or the destructor: the threads end
  bool left = false;      // ... and some were given up: what they make now is nobody's
  std::atomic<bool> stop{false};  // ... and the jobs under way give up their waits and next steps
  // The writer's own (its threads', or the caller's without one; under `mu`): the data files held
  // for their walks, and the turns of the logs that failed.
  std::vector<std::string> held;
  std::vector<std::pair<TLogJob::Log, long>> failed;
};

namespace {

// Whether the job writes something the program's end names when it is not made.
bool Named(const TLogJob& job) {
  return job.log == TLogJob::Log::kResults || job.log == TLogJob::Log::kExport ||
         (job.log == TLogJob::Log::kData && job.record);
}

// The writers' threads given up at the program's end: never joined nor freed (what they use is
// theirs), and still reachable, so that no leak check counts them.
std::mutex g_leftMu;
std::vector<std::unique_ptr<dra::Thread>>* g_left = nullptr;
// How long the process's exit waits for them.
constexpr uint32_t kLeftAtExitMs = 500;
// Idle lanes kept for the files written last (a lane is made again when its file comes back).
constexpr std::size_t kLanesKept = 8;

}  // namespace

class TLogWriter::Thread final : public dra::Thread {
 public:
  explicit Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~Thread() override {
    Terminate();
    WaitForExit();
  }

 protected:
  int Run() override {
    TLogWriter::Run(*state_);
    return 0;
  }

 private:
  std::shared_ptr<State> state_;
};

TLogWriter::TLogWriter(const IHeaderCodec& codec) : state_(std::make_shared<State>(codec)) {}

TLogWriter::~TLogWriter() {
  if (!threaded_) return;
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    state_->stop.store(true);
  }
  state_->wake.notify_all();
  // A job under way is waited for a little (a flush of a slow disk ends), not without end.
  constexpr uint32_t kLastJobMs = 5000;
  Stop(kLastJobMs);
  for (const std::string& file : leftFiles_)
    std::fprintf(stderr, "the logs' writer was still writing %s when it had to end: given up\n", file.c_str());
}

bool TLogWriter::StartThread() {
  if (threads_.size() >= kMostThreads) return false;
  // Counted as parked from now: it takes a lane once it runs (no other is started for that lane).
  {
    std::lock_guard lock(state_->mu);
    ++state_->parked;
  }
  auto thread = std::make_unique<Thread>(state_);
  if (!thread->Start()) {
    std::lock_guard lock(state_->mu);
    --state_->parked;
    return false;
  }
  threads_.push_back(std::move(thread));
  return true;
}

bool TLogWriter::Start(std::function<void()> done) {
  if (threaded_) return false;
  state_->done = std::move(done);
  threaded_ = StartThread();
  return threaded_;
}

void TLogWriter::Queue(std::unique_ptr<TLogJob> job) {
  State& s = *state_;
  if (!threaded_) {
    // After a thread was given up nothing more is made here: the program is ending, and the
    // writer's own state may still be that thread's.
    if (left_) job->outcome = TLogJob::Outcome::kNotWritten;
    else Make(s, *job, nullptr);
    std::lock_guard lock(s.mu);
    s.doneJobs.push_back(std::move(job));
    return;
  }
  // A read of the file in this process waits for the record (framefile.h).
  if (job->log == TLogJob::Log::kData && job->record) AppendHandedOver(job->file);
  job->since = std::chrono::steady_clock::now();
  bool readied = false, more = false;
  {
    std::lock_guard lock(s.mu);
    Lane* lane = nullptr;
    for (const auto& l : s.lanes)
      if (l->log == job->log && l->file == job->file) lane = l.get();
    if (!lane) {
      // An idle lane of a file written before makes room (its file gets another when it comes back).
      if (s.lanes.size() >= kLanesKept) {
        const auto idle = std::find_if(s.lanes.begin(), s.lanes.end(), [](const auto& l) { return l->waiting == 0 && !l->taken; });
        if (idle != s.lanes.end()) s.lanes.erase(idle);
      }
      s.lanes.push_back(std::make_unique<Lane>());
      lane = s.lanes.back().get();
      lane->log = job->log;
      lane->file = job->file;
    }
    ++s.waiting[static_cast<int>(job->log)];
    s.waitingBytes += job->bytes;
    ++lane->waiting;
    lane->bytes += job->bytes;
    lane->queue.push_back(std::move(job));
    if (!lane->taken) {
      lane->taken = true;
      s.ready.push_back(lane);
      readied = true;
      // Each parked thread takes one lane: one more where none is left for this one.
      more = s.ready.size() > s.parked;
    }
  }
  if (more) StartThread();  // beyond kMostThreads the lane waits for a thread to be free
  // The thread making the lane's jobs takes this one too; a lane made ready wakes a parked one.
  if (readied) s.wake.notify_one();
}

std::vector<std::unique_ptr<TLogJob>> TLogWriter::TakeDone() {
  std::lock_guard lock(state_->mu);
  std::vector<std::unique_ptr<TLogJob>> jobs;
  jobs.swap(state_->doneJobs);
  return jobs;
}

std::size_t TLogWriter::Waiting(TLogJob::Log log) const {
  std::lock_guard lock(state_->mu);
  return state_->waiting[static_cast<int>(log)];
}

std::size_t TLogWriter::Waiting(TLogJob::Log log, const std::string& file) const {
  std::lock_guard lock(state_->mu);
  for (const auto& l : state_->lanes)
    if (l->log == log && l->file == file) return l->waiting;
  return 0;
}

std::size_t TLogWriter::WaitingBytes() const {
  std::lock_guard lock(state_->mu);
  return state_->waitingBytes;
}

std::size_t TLogWriter::WaitingBytes(TLogJob::Log log, const std::string& file) const {
  std::lock_guard lock(state_->mu);
  for (const auto& l : state_->lanes)
    if (l->log == log && l->file == file) return l->bytes;
  return 0;
}

void TLogWriter::Waited(std::chrono::steady_clock::time_point before, const std::function<void(const TLogJob&)>& each) const {
  std::lock_guard lock(state_->mu);
  if (state_->left) return;  // the jobs under way are their threads' own now
  for (const auto& l : state_->lanes) {
    if (l->underWay && l->underWay->since <= before) each(*l->underWay);
    for (const auto& job : l->queue) {
      if (job->since > before) break;  // the later ones were handed over later still
      each(*job);
    }
  }
}

bool TLogWriter::Idle() const {
  std::lock_guard lock(state_->mu);
  const State& s = *state_;
  return std::all_of(std::begin(s.waiting), std::end(s.waiting), [](std::size_t n) { return n == 0; }) && s.doneJobs.empty();
}

void TLogWriter::Run(State& s) {
  const std::function<bool()> stopped = [&s] { return s.stop.load(); };
  std::unique_lock lock(s.mu);
  for (bool started = true;; started = false) {
    if (!started) ++s.parked;  // (counted by StartThread at first)
    s.wake.wait(lock, [&s] { return s.stopping || !s.ready.empty(); });
    --s.parked;
    if (s.stopping) break;
    // One lane at a time: its jobs in order, until it has none (others' lanes wait for another thread).
    Lane& lane = *s.ready.front();
    s.ready.pop_front();
    while (!lane.queue.empty() && !s.stopping) {
      std::unique_ptr<TLogJob> job = std::move(lane.queue.front());
      lane.queue.pop_front();
      lane.underWay = job.get();
      lane.underWayGeneration = job->generation;
      lane.underWayNamed = Named(*job);
      lane.underWayAppend = job->log == TLogJob::Log::kData && job->record;
      lock.unlock();
      Make(s, *job, stopped);
      lock.lock();
      // Given up meanwhile (the program's end named it): nothing of it is told any more.
      if (s.left && !lane.underWay) return;
      if (lane.underWayAppend) AppendMade(job->file);
      lane.underWay = nullptr;
      --lane.waiting;
      lane.bytes -= job->bytes;
      --s.waiting[static_cast<int>(job->log)];
      s.waitingBytes -= job->bytes;
      // One notice stands for every job made until the main thread takes them.
      const bool tell = s.doneJobs.empty();
      s.doneJobs.push_back(std::move(job));
      s.idle.notify_all();
      if (tell && s.done) {
        lock.unlock();
        s.done();
        lock.lock();
      }
    }
    lane.taken = false;
    // Stopping with jobs left: Stop gives them back. Otherwise the lane has none: the next job
    // queued for it makes it ready again.
  }
}

void TLogWriter::Finish(std::chrono::steady_clock::time_point deadline) {
  if (!threaded_) return;
  State& s = *state_;
  {
    std::unique_lock lock(s.mu);
    s.idle.wait_until(lock, deadline, [&s] {
      return std::all_of(std::begin(s.waiting), std::end(s.waiting), [](std::size_t n) { return n == 0; });
    });
    s.stopping = true;
    s.stop.store(true);
  }
  s.wake.notify_all();
  // The threads' own end once asked (a wait for a file's turn given up, a step not begun): a
  // moment; a flush that has not come back by then is given up.
  constexpr uint32_t kEndAfterDeadlineMs = 200;
  Stop(kEndAfterDeadlineMs);
}

int TLogWriter::JoinLeftThreads(uint32_t waitMs) {
  std::lock_guard lock(g_leftMu);
  if (!g_left) return 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (auto it = g_left->begin(); it != g_left->end();) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    int code = 0;
    // Nothing is served meanwhile: at the process's exit this thread's message queue is gone.
    if ((*it)->WaitForExitServingNothing(static_cast<uint32_t>(std::max<long long>(left, 0)), &code)) {
      it = g_left->erase(it);  // ended and joined: its state goes with it
    } else {
      ++it;
    }
  }
  return static_cast<int>(g_left->size());
}

void TLogWriter::Stop(uint32_t waitMs) {
  State& s = *state_;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  std::vector<std::unique_ptr<Thread>> stuck;
  for (std::unique_ptr<Thread>& thread : threads_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    int code = 0;
    if (!thread->WaitForExit(static_cast<uint32_t>(std::max<long long>(left, 0)), &code)) stuck.push_back(std::move(thread));
  }
  threads_.clear();  // the others ended and are joined
  threaded_ = false;
  std::lock_guard lock(s.mu);
  if (!stuck.empty()) {
    // Left to themselves: each ends, unjoined, when its flush comes back, or with the process.
    s.left = true;
    left_ = true;
    for (const auto& lane : s.lanes) {
      if (!lane->underWay) continue;
      lane->underWay = nullptr;  // its thread's own now
      --lane->waiting;
      if (lane->underWayAppend) AppendMade(lane->file);
      if (lane->underWayNamed) {
        auto job = std::make_unique<TLogJob>();
        job->log = lane->log;
        job->file = lane->file;
        job->generation = lane->underWayGeneration;
        job->outcome = TLogJob::Outcome::kNotWritten;
        job->underWay = true;
        s.doneJobs.push_back(std::move(job));
      }
      leftFiles_.push_back(lane->file);
    }
    std::lock_guard leftLock(g_leftMu);
    if (!g_left) {
      g_left = new std::vector<std::unique_ptr<dra::Thread>>;
      // Registered after the objects the threads have used so far were made, so run before they go.
      std::atexit([] { JoinLeftThreads(kLeftAtExitMs); });
    }
    for (std::unique_ptr<Thread>& thread : stuck) g_left->push_back(std::move(thread));
  }
  for (const auto& lane : s.lanes) {
    for (std::unique_ptr<TLogJob>& job : lane->queue) {
      if (job->log == TLogJob::Log::kData && job->record) AppendMade(job->file);
      job->outcome = TLogJob::Outcome::kNotWritten;
      s.doneJobs.push_back(std::move(job));
    }
    lane->queue.clear();
    lane->waiting = 0;
    lane->bytes = 0;
  }
  s.ready.clear();
  std::fill(std::begin(s.waiting), std::end(s.waiting), 0);
  s.waitingBytes = 0;
}

void TLogWriter::Make(State& s, TLogJob& job, const std::function<bool()>& stopped) {
  using Outcome = TLogJob::Outcome;
  const std::pair<TLogJob::Log, long> turn{job.log, job.generation};
  {
    std::lock_guard lock(s.mu);
    if (std::find(s.failed.begin(), s.failed.end(), turn) != s.failed.end()) {
      job.outcome = Outcome::kDropped;
      return;
    }
  }
  int code = 0;
  switch (job.log) {
    case TLogJob::Log::kData: {
      // The files held (their names compared without the lock: another spelling asks the disk).
      std::vector<std::string> held;
      {
        std::lock_guard lock(s.mu);
        if (!s.held.empty()) held = s.held;
      }
      const auto at = std::find_if(held.begin(), held.end(),
                                   [&](const std::string& f) { return f == job.file || SameFile(f, job.file); });
      if (at != held.end()) {
        if (job.append && !job.goesOn) {
          job.outcome = Outcome::kHeld;
          return;
        }
        std::lock_guard lock(s.mu);
        const auto same = std::find(s.held.begin(), s.held.end(), *at);
        if (same != s.held.end()) s.held.erase(same);
      }
      if (!job.record) {  // only the word that the file goes on
        job.outcome = Outcome::kWritten;
        return;
      }
      FrameFileWriter writer;
      AppendWaits waits;
      waits.stopped = stopped;
      int rc = writer.Open(job.file.c_str(), job.append, s.codec, job.mostRecordsWalked, waits);
      if (rc == kWalkElsewhere) {
        // Its record goes back to be walked for; the file's later records wait for that.
        std::lock_guard lock(s.mu);
        s.held.push_back(job.file);
        job.outcome = Outcome::kWalkElsewhere;
        return;
      }
      // Stopped between its steps (the program's end): the file as it was (the writer's abort).
      if (rc == ECANCELED || (rc == 0 && stopped && stopped())) {
        job.outcome = Outcome::kNotWritten;
        return;
      }
      if (rc == 0) rc = writer.Write(*job.record, s.codec);
      if (rc == 0 && stopped && stopped()) {
        job.outcome = Outcome::kNotWritten;
        return;
      }
      if (rc == 0) rc = writer.Commit();
      if (rc != 0) {
        code = static_cast<int>(dra::WinErrorForPath(rc, job.file));
        // Said here: the text of a refused append is this thread's.
        job.failure = DataFileSaveErrorText(static_cast<uint32_t>(code), job.file);
        job.failedFile = job.file;
      }
      break;
    }
    case TLogJob::Log::kResults: {
      TLogFile file;
      code = file.Open(job.file, job.append);
      if (code == 0) code = file.Write(job.text);
      if (code == 0) code = file.Commit();
      if (code != 0) job.failedFile = job.file;
      break;
    }
    case TLogJob::Log::kExport: {
      for (const auto& [type, name] : job.exports) {
        if (type == kExportBMP) {
          const int rc = dra::gdi::WriteBmpFile(name, job.picture, 1, dra::FileReplacer::Special::kRefuse);
          if (rc != 0) code = static_cast<int>(dra::WinErrorForPath(rc, name));
        } else if (job.record) {
          const std::string text = ExportText(type, *job.record, job.inputs);
          bool failedToOpen = false;
          code = text.empty() ? kExportNoData : WriteTextFile(name, text, failedToOpen);
          // The FROG and sum writers say that a file could not be made.
          job.failedToOpen = failedToOpen && (type == kExportFROG || type == kExportSUM);
        }
        if (code != 0) {
          job.failedFile = name;
          break;
        }
      }
      break;
    }
  }
  if (code == 0) {
    job.outcome = Outcome::kWritten;
    return;
  }
  job.outcome = Outcome::kFailed;
  job.code = code;
  if (job.failure.empty() && code > 0) job.failure = dra::ErrorText(static_cast<uint32_t>(code));
  std::lock_guard lock(s.mu);
  if (s.failed.size() >= kFailedTurnsKept) s.failed.erase(s.failed.begin());
  s.failed.push_back(turn);
}
