// Time: local time, a millisecond tick count and sleeping, behind an injectable clock.
// The process-wide clock is the real one unless a test installs a FakeClock, whose time
// moves only when the test advances it (timers then fire deterministically).
#pragma once

#include <cstdint>
#include <mutex>

namespace dra {

struct LocalTime {
  int year = 1970;     // e.g. 2026
  int month = 1;       // 1..12
  int day = 1;         // 1..31
  int dayOfWeek = 4;   // 0 = Sunday
  int hour = 0;        // 0..23
  int minute = 0;
  int second = 0;
  int milliseconds = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; never goes backwards.
  virtual uint64_t TickMs() = 0;
  virtual LocalTime Now() = 0;
  virtual void Sleep(uint32_t ms) = 0;
  // False for a clock whose time moves only when told (queues then wait without a timeout
  // and are woken when the time is advanced).
  virtual bool Realtime() const { return true; }
};

class RealClock final : public Clock {
 public:
  uint64_t TickMs() override;
  LocalTime Now() override;
  void Sleep(uint32_t ms) override;
};

class FakeClock final : public Clock {
 public:
  explicit FakeClock(uint64_t startTick = 1000);
  uint64_t TickMs() override;
  // The start time given to SetLocalTime plus the ticks advanced since.
  LocalTime Now() override;
  // Advances the time by `ms` (no real waiting).
  void Sleep(uint32_t ms) override;
  bool Realtime() const override { return false; }

  // Moves time forward and wakes every queue so that due timers fire.
  void Advance(uint64_t ms);
  void SetLocalTime(const LocalTime& t);

 private:
  std::mutex mu_;
  uint64_t tick_;
  uint64_t baseTick_;
  LocalTime base_;
};

// The process-wide clock. SetClock(nullptr) restores the real clock; a clock that is set
// must outlive its use.
Clock& GetClock();
void SetClock(Clock* clock);

// Converts seconds since the epoch to local time (used by RealClock and FakeClock).
LocalTime ToLocalTime(int64_t epochSeconds, int milliseconds);

}  // namespace dra
