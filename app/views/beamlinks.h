// What the owner of a beam view gives the view: the way its own handlers are run.
#pragma once

#include <cstdint>
#include <functional>

namespace dra::views {

class TBeamViewLinks {
 public:
  virtual ~TBeamViewLinks() = default;
  // Runs a handler of the view that its window calls rather than the owner: the user's input,
  // sizes, moves and scrolls, the caption's double click with the comment dialog, the builds of
  // the picture. An owner that replaces views counts it as running, so that no view is
  // replaced while one of its handlers waits in a dialog or message box that pumps the loop.
  virtual int64_t RunViewHandler(const std::function<int64_t()>& handler) { return handler(); }
  // The user palette's file changed on disk and the view took its new colours (into the frame
  // store's colour table too): the other windows drawing in them take them again.
  virtual void PaletteFileChanged() {}

  // The links of a view that has no owner of that kind: the handler just runs.
  static TBeamViewLinks& None() {
    static TBeamViewLinks none;
    return none;
  }
};

}  // namespace dra::views
