// Joins this process to the user's other programs through platform/base's queues:
// handles come from the shared allocator (unique among the user's programs), messages for
// handles of other programs travel through the transport, and the calling thread serves
// messages from them (sends at once, also during its own sends; posts through its queue).
#pragma once

#include <memory>
#include <string>

#include "platform/ipc/transport.h"

namespace dra::ipc {

// The Host over platform/base's seam (stateless: it acts on the calling thread's queue).
Host& BaseHost();

class Attachment {
 public:
  ~Attachment();  // detaches: base's defaults are restored and the endpoint stops
  struct State;

 private:
  friend std::unique_ptr<Attachment> Attach(std::string* why);
  std::unique_ptr<State> state_;
};

// Call once, on the thread that owns the program's windows, before creating them.
// nullptr with a reason when the runtime folder cannot be used (the program then runs
// on its own, unseen by the others).
std::unique_ptr<Attachment> Attach(std::string* why = nullptr);

}  // namespace dra::ipc
