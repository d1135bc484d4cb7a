#include "app/engine/logging/logwriter.h"

#include <algorithm>
#include <cerrno>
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

class TLogWriter::Thread final : public dra::Thread {
 public:
  explicit Thread(TLogWriter& writer) : writer_(writer) {}
  ~Thread() override {
    Terminate();
    WaitForExit();
  }

 protected:
  int Run() override {
    writer_.Run();
    return 0;
  }

 private:
  TLogWriter& writer_;
};

TLogWriter::TLogWriter(const IHeaderCodec& codec) : codec_(codec) {}

TLogWriter::~TLogWriter() {
  if (!thread_) return;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    stop_.store(true);
  }
  wake_.notify_all();
  thread_.reset();  // waits for it
  for (const std::unique_ptr<TLogJob>& job : queue_)
    if (job->log == TLogJob::Log::kData && job->record) AppendMade(job->file);
}

bool TLogWriter::Start(std::function<void()> done) {
  if (thread_) return false;
  done_ = std::move(done);
  auto thread = std::make_unique<Thread>(*this);
  if (!thread->Start()) return false;
  thread_ = std::move(thread);
  return true;
}

void TLogWriter::Queue(std::unique_ptr<TLogJob> job) {
  if (!thread_) {
    Make(*job, nullptr);
    std::lock_guard lock(mu_);
    done_jobs_.push_back(std::move(job));
    return;
  }
  // A read of the file in this process waits for the record (framefile.h).
  if (job->log == TLogJob::Log::kData && job->record) AppendHandedOver(job->file);
  {
    std::lock_guard lock(mu_);
    ++waiting_[static_cast<int>(job->log)];
    waitingBytes_ += job->bytes;
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

std::vector<std::unique_ptr<TLogJob>> TLogWriter::TakeDone() {
  std::lock_guard lock(mu_);
  std::vector<std::unique_ptr<TLogJob>> jobs;
  jobs.swap(done_jobs_);
  return jobs;
}

std::size_t TLogWriter::Waiting(TLogJob::Log log) const {
  std::lock_guard lock(mu_);
  return waiting_[static_cast<int>(log)];
}

std::size_t TLogWriter::WaitingBytes() const {
  std::lock_guard lock(mu_);
  return waitingBytes_;
}

bool TLogWriter::Idle() const {
  std::lock_guard lock(mu_);
  return queue_.empty() && !busy_ && done_jobs_.empty();
}

void TLogWriter::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    std::unique_ptr<TLogJob> job = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    Make(*job, [this] { return stop_.load(); });
    if (job->log == TLogJob::Log::kData && job->record) AppendMade(job->file);
    lock.lock();
    busy_ = false;
    --waiting_[static_cast<int>(job->log)];
    waitingBytes_ -= job->bytes;
    // One notice stands for every job made until the main thread takes them.
    const bool tell = done_jobs_.empty();
    done_jobs_.push_back(std::move(job));
    idle_.notify_all();
    if (tell && done_) {
      lock.unlock();
      done_();
      lock.lock();
    }
  }
}

void TLogWriter::Finish(std::chrono::steady_clock::time_point deadline) {
  if (!thread_) return;
  {
    std::unique_lock lock(mu_);
    idle_.wait_until(lock, deadline, [this] { return queue_.empty() && !busy_; });
    stopping_ = true;
    stop_.store(true);
  }
  wake_.notify_all();
  thread_.reset();
  std::lock_guard lock(mu_);
  for (std::unique_ptr<TLogJob>& job : queue_) {
    if (job->log == TLogJob::Log::kData && job->record) AppendMade(job->file);
    job->outcome = TLogJob::Outcome::kNotWritten;
    done_jobs_.push_back(std::move(job));
  }
  queue_.clear();
  std::fill(std::begin(waiting_), std::end(waiting_), 0);
  waitingBytes_ = 0;
}

void TLogWriter::Make(TLogJob& job, const std::function<bool()>& stopped) {
  using Outcome = TLogJob::Outcome;
  const std::pair<TLogJob::Log, long> turn{job.log, job.generation};
  if (std::find(failed_.begin(), failed_.end(), turn) != failed_.end()) {
    job.outcome = Outcome::kDropped;
    return;
  }
  int code = 0;
  switch (job.log) {
    case TLogJob::Log::kData: {
      const auto held = std::find_if(held_.begin(), held_.end(),
                                     [&](const std::string& f) { return f == job.file || SameFile(f, job.file); });
      if (held != held_.end()) {
        if (job.append && !job.goesOn) {
          job.outcome = Outcome::kHeld;
          return;
        }
        held_.erase(held);
      }
      if (!job.record) {  // only the word that the file goes on
        job.outcome = Outcome::kWritten;
        return;
      }
      FrameFileWriter writer;
      AppendWaits waits;
      waits.stopped = stopped;
      int rc = writer.Open(job.file.c_str(), job.append, codec_, job.mostRecordsWalked, waits);
      if (rc == kWalkElsewhere) {
        // Its record goes back to be walked for; the file's later records wait for that.
        held_.push_back(job.file);
        job.outcome = Outcome::kWalkElsewhere;
        return;
      }
      if (rc == ECANCELED) {
        job.outcome = Outcome::kNotWritten;
        return;
      }
      if (rc == 0) rc = writer.Write(*job.record, codec_);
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
  if (failed_.size() >= kFailedTurnsKept) failed_.erase(failed_.begin());
  failed_.push_back(turn);
}
