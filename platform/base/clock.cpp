#include "platform/base/clock.h"

#include <atomic>
#include <ctime>
#include <time.h>

namespace dra {

void WakeAllQueues();  // queue.cpp

LocalTime ToLocalTime(int64_t epochSeconds, int milliseconds) {
  time_t t = static_cast<time_t>(epochSeconds);
  struct tm tmv {};
  localtime_r(&t, &tmv);
  LocalTime lt;
  lt.year = tmv.tm_year + 1900;
  lt.month = tmv.tm_mon + 1;
  lt.day = tmv.tm_mday;
  lt.dayOfWeek = tmv.tm_wday;
  lt.hour = tmv.tm_hour;
  lt.minute = tmv.tm_min;
  lt.second = tmv.tm_sec;
  lt.milliseconds = milliseconds;
  return lt;
}

uint64_t RealClock::TickMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

LocalTime RealClock::Now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ToLocalTime(ts.tv_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

void RealClock::Sleep(uint32_t ms) {
  struct timespec ts {};
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0) {
  }
}

FakeClock::FakeClock(uint64_t startTick) : tick_(startTick), baseTick_(startTick) {
  base_ = LocalTime{2026, 1, 1, 4, 12, 0, 0, 0};
}

uint64_t FakeClock::TickMs() {
  std::lock_guard<std::mutex> lock(mu_);
  return tick_;
}

LocalTime FakeClock::Now() {
  std::lock_guard<std::mutex> lock(mu_);
  // Add the elapsed ticks to the base time through the C calendar (no time zone shift).
  struct tm tmv {};
  tmv.tm_year = base_.year - 1900;
  tmv.tm_mon = base_.month - 1;
  tmv.tm_mday = base_.day;
  tmv.tm_hour = base_.hour;
  tmv.tm_min = base_.minute;
  tmv.tm_sec = base_.second;
  const uint64_t elapsed = tick_ - baseTick_ + static_cast<uint64_t>(base_.milliseconds);
  time_t t = timegm(&tmv) + static_cast<time_t>(elapsed / 1000);
  struct tm out {};
  gmtime_r(&t, &out);
  LocalTime lt;
  lt.year = out.tm_year + 1900;
  lt.month = out.tm_mon + 1;
  lt.day = out.tm_mday;
  lt.dayOfWeek = out.tm_wday;
  lt.hour = out.tm_hour;
  lt.minute = out.tm_min;
  lt.second = out.tm_sec;
  lt.milliseconds = static_cast<int>(elapsed % 1000);
  return lt;
}

void FakeClock::Sleep(uint32_t ms) { Advance(ms); }

void FakeClock::Advance(uint64_t ms) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    tick_ += ms;
  }
  WakeAllQueues();
}

void FakeClock::SetLocalTime(const LocalTime& t) {
  std::lock_guard<std::mutex> lock(mu_);
  base_ = t;
  baseTick_ = tick_;
}

namespace {
RealClock& TheRealClock() {
  static RealClock* c = new RealClock;
  return *c;
}
std::atomic<Clock*> g_clock{nullptr};
}  // namespace

Clock& GetClock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : TheRealClock();
}

void SetClock(Clock* clock) {
  g_clock.store(clock, std::memory_order_release);
  WakeAllQueues();
}

}  // namespace dra
