// The program's side of the remote-control library: finds libdraremote.so in the program
// folder, starts it with the program's message functions and stops it again. Without the
// library nothing happens (the program runs without remote control).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/message.h"

namespace dra::remote {

// File name of the library in the program folder.
inline constexpr char kLibraryName[] = "libdraremote.so";

class RemoteLibrary {
 public:
  RemoteLibrary();
  ~RemoteLibrary();
  RemoteLibrary(const RemoteLibrary&) = delete;
  RemoteLibrary& operator=(const RemoteLibrary&) = delete;

  // Loads `folder` + kLibraryName and starts it for the window `client` (its messages are
  // delivered on the calling thread, which must be the window's). tcpPort 0: socket only.
  // False (silently) when the library is missing or does not start.
  bool Load(const std::string& folder, Handle client, int tcpPort);
  // Stops the library, serving the message it may be waiting on (a command waiting for the
  // work it posted is let go), and unloads it.
  void Unload();
  bool Loaded() const { return module_ != nullptr; }
  // The socket the library listens on ("" when not loaded).
  std::string SocketPath() const;

  // When a command's posted work has been handled, the command is done (the controller gets D
  // and the library takes that controller's next line). The program may hold work back for
  // later (work that waits for a handler further up the stack to return): the gate is given
  // the controller whose command it is (`cause`, as CurrentController gave it) and the
  // completion, and runs the completion at once when none of the work held back is that
  // command's, else once that work has run. Meanwhile the other controllers' lines are served.
  // Without a gate the completion runs at once. Set on the loading thread; it holds over later
  // loads.
  using SettleGate = std::function<void(uint64_t cause, std::function<void()> complete)>;
  void SetSettleGate(SettleGate gate);

  // On the loading thread, while the program handles a controller's command: that controller
  // (0 outside commands, or without the library).
  uint64_t CurrentController() const;
  // Where statuses go outside a command being handled (remote_api.h, RemoteSetRoute):
  // kRouteDefault, kRouteSubscribers or a controller. Returns the route before.
  static constexpr uint64_t kRouteDefault = 0;
  static constexpr uint64_t kRouteSubscribers = ~uint64_t{0};
  uint64_t SetRoute(uint64_t route);
  // Statuses to each of `controllers`, each connection once (remote_api.h, RemoteSetRoutes),
  // until the next SetRoute; false (nothing changed) without the library or its entry.
  bool SetRoutes(const std::vector<uint64_t>& controllers);

  class HostState;  // host.cpp

 private:
  // What the host functions reach: the MDI client, and the marker that tells when the work a
  // command posted has run (owned by the loading thread).
  std::shared_ptr<HostState> state_;
  std::shared_ptr<SettleGate> gate_ = std::make_shared<SettleGate>();
  void* module_ = nullptr;
  void* currentFn_ = nullptr;  // RemoteCurrentController, RemoteSetRoute of the module
  void* routeFn_ = nullptr;
  void* routesFn_ = nullptr;  // RemoteSetRoutes
  Handle client_ = 0;
  std::string folder_;
};

}  // namespace dra::remote
