/*
 * Out-of-line parts of the in-memory host: settings records start at program defaults, progress
 * windows append to the host's progress vector, the header codec falls back to one shared built-in
 * instance, and walks take numbers from one process-wide atomic counter.
 */
#include "app/engine/frames/framehost.h"

#include <atomic>

#include "app/engine/settings/cfgheader.h"

namespace {

class RecordedStatusOp : public IStatusOp {
 public:
  explicit RecordedStatusOp(std::vector<int>& values) : values_(values) {}
  void SetValue(int percent) override { values_.push_back(percent); }

 private:
  std::vector<int>& values_;
};

}  // namespace

TFrameHostBase::TFrameHostBase()
    : camera(DefaultCamera()),
      cameraSpecial(DefaultCameraSpecial()),
      capture(DefaultCapture()),
      computations(DefaultComputations()),
      display(DefaultDisplay()),
      misc(DefaultMisc()) {}

TFrameHostBase::~TFrameHostBase() = default;

std::unique_ptr<IStatusOp> TFrameHostBase::CreateStatusOp(const std::string&) {
  // The op keeps a reference to progress, so it must not outlive this host.
  return std::make_unique<RecordedStatusOp>(progress);
}

const IHeaderCodec& TFrameHostBase::HeaderCodec() {
  static const TConfigHeaderCodec builtIn;
  return codec ? *codec : builtIn;
}

long NextWalkNumber() {
  // Numbers stay within the notice's lParam above its owner byte.
  static std::atomic<long> next{0};
  // Numbers run from 1 to 0xFFFFFF and then wrap back to 1, never 0: the first call gives 1.
  return (next.fetch_add(1) % 0xFFFFFF) + 1;
}
