// Test helpers: a handler that records what reaches it.
#pragma once

#include <functional>
#include <thread>
#include <vector>

#include "platform/base/handler.h"
#include "platform/base/queue.h"

namespace dra::test {

class Recorder : public EventHandler {
 public:
  Recorder() { CreateHandle(); }
  std::vector<Msg> got;
  std::vector<std::thread::id> threads;
  std::function<int64_t(const Msg&)> on;

  int64_t WindowProc(const Msg& m) override {
    got.push_back(m);
    threads.push_back(std::this_thread::get_id());
    return on ? on(m) : 0;
  }
  std::vector<uint32_t> Numbers() const {
    std::vector<uint32_t> v;
    for (const Msg& m : got) v.push_back(m.message);
    return v;
  }
};

// Leaves the calling thread's queue empty and without hooks.
inline void ResetQueue() {
  MessageQueue& q = MessageQueue::Current();
  q.RemoveWaiting(0, 0xFFFFFFFFu);
  q.SetPreprocessor({});
  q.ResetQuit();
}

}  // namespace dra::test
