#include "platform/base/workers.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace dra {
namespace {

TEST(WorkerPool, EveryPartRunsOnceJobAfterJob) {
  WorkerPool pool(4);
  std::vector<int> hits(6);
  for (int job = 0; job < 500; ++job) {
    const int parts = 1 + job % 6;  // more parts than threads as well
    pool.Run(parts, [&](int part) { ++hits[static_cast<std::size_t>(part)]; });
  }
  // Parts 0..k-1 of each job: jobs of 1..6 parts, about 83 of each.
  const std::vector<int> expected = {500, 416, 332, 249, 166, 83};
  EXPECT_EQ(hits, expected);
}

TEST(WorkerPool, PartsRunOnOtherThreadsAndLimitHolds) {
  WorkerPool pool(3);
  std::vector<std::thread::id> ids(3);
  // Each part waits until all three have started, so that each runs on a thread of its own
  // (no thread can take a second part while the first waits).
  std::atomic<int> started{0};
  pool.Run(3, [&](int part) {
    ids[static_cast<std::size_t>(part)] = std::this_thread::get_id();
    ++started;
    for (int i = 0; i < 100000 && started.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
  });
  EXPECT_EQ(ids[0], std::this_thread::get_id());
  EXPECT_NE(ids[1], ids[0]);
  EXPECT_NE(ids[2], ids[0]);
  EXPECT_NE(ids[2], ids[1]);

  pool.Limit(1);
  EXPECT_EQ(pool.Threads(), 1);
  std::vector<std::thread::id> limited(3);
  pool.Run(3, [&](int part) { limited[static_cast<std::size_t>(part)] = std::this_thread::get_id(); });
  for (const auto& id : limited) EXPECT_EQ(id, std::this_thread::get_id());
  pool.Limit(99);
  EXPECT_EQ(pool.Threads(), 3);
}

// The caller does not wait for a worker that has not started: it takes the parts no worker
// has taken once its own are done. Job after job, with parts that take no time (the workers
// are often not awake yet) and parts that take a while, every part runs exactly once and has
// run when Run returns.
TEST(WorkerPool, EveryPartRunsOnceWhoeverTakesIt) {
  WorkerPool pool(4);
  std::vector<std::atomic<int>> ran(8);
  for (int job = 0; job < 3000; ++job) {
    const int parts = 2 + job % 7;
    for (auto& r : ran) r.store(0);
    pool.Run(parts, [&](int part) {
      if (job % 3 == 0 && part % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(50));
      ++ran[static_cast<std::size_t>(part)];
    });
    for (int k = 0; k < 8; ++k) ASSERT_EQ(ran[static_cast<std::size_t>(k)].load(), k < parts ? 1 : 0) << job;
  }
}

TEST(WorkerPool, NestedAndConcurrentJobsRunOnTheCaller) {
  WorkerPool pool(2);
  std::atomic<int> inner{0};
  pool.Run(2, [&](int) {
    const auto self = std::this_thread::get_id();
    pool.Run(2, [&](int) {
      EXPECT_EQ(std::this_thread::get_id(), self);
      ++inner;
    });
  });
  EXPECT_EQ(inner.load(), 4);

  // Two threads sharing one pool: every part of both jobs runs.
  std::atomic<long> sum{0};
  auto job = [&] {
    for (int i = 0; i < 200; ++i) pool.Run(2, [&](int part) { sum += part + 1; });
  };
  std::thread other(job);
  job();
  other.join();
  EXPECT_EQ(sum.load(), 2 * 200 * 3);
}

TEST(SplitRows, PartsCoverEveryRowOnce) {
  for (int rows : {0, 1, 7, 2048}) {
    for (int parts : {1, 3, 4}) {
      int next = 0;
      for (int p = 0; p < parts; ++p) {
        const RowRange r = SplitRows(rows, parts, p);
        EXPECT_EQ(r.first, next);
        EXPECT_LE(r.first, r.last);
        next = r.last;
      }
      EXPECT_EQ(next, rows);
    }
  }
}

// The processors a cgroup quota allows: rounded up, "max" and unreadable texts set no limit.
TEST(UsableProcessors, QuotaReadings) {
  struct Case {
    const char* cpuMax;
    int processors;
  };
  for (const Case& c : {Case{"max 100000", 0}, Case{"max", 0}, Case{"100000 100000", 1}, Case{"150000 100000", 2},
                        Case{"50000 100000", 1}, Case{"400000 100000", 4}, Case{"200000", 2}, Case{"", 0},
                        Case{"abc 100000", 0}, Case{"100000 0", 0}, Case{"100000 x", 0}, Case{"-1 100000", 0}})
    EXPECT_EQ(CpuMaxProcessors(c.cpuMax), c.processors) << c.cpuMax;
  EXPECT_EQ(CfsQuotaProcessors(-1, 100000), 0);
  EXPECT_EQ(CfsQuotaProcessors(250000, 100000), 3);
  EXPECT_EQ(CfsQuotaProcessors(10000, 100000), 1);
  // The affinity, no more than the quota; never below one.
  EXPECT_EQ(LimitProcessors(8, 0), 8);
  EXPECT_EQ(LimitProcessors(8, 2), 2);
  EXPECT_EQ(LimitProcessors(2, 6), 2);
  EXPECT_EQ(LimitProcessors(0, 0), 1);
}

// A thread allowed one processor (as taskset allows a process) counts one; allowed two, at
// most two.
TEST(UsableProcessors, FollowsTheAffinity) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cpus;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &all)) cpus.push_back(i);
  ASSERT_FALSE(cpus.empty());
  EXPECT_LE(UsableProcessors(), static_cast<int>(cpus.size()));
  for (std::size_t allowed : {std::size_t{1}, std::size_t{2}}) {
    if (allowed > cpus.size()) continue;
    int seen = 0;
    std::thread t([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (std::size_t i = 0; i < allowed; ++i) CPU_SET(cpus[i], &set);
      if (sched_setaffinity(0, sizeof set, &set) == 0) seen = UsableProcessors();
    });
    t.join();
    EXPECT_GE(seen, 1);
    EXPECT_LE(seen, static_cast<int>(allowed));
    if (allowed == 1) {
      EXPECT_EQ(seen, 1);
    }
  }
}

}  // namespace
}  // namespace dra
