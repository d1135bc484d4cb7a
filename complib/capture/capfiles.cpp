// The capture component's data files: saving the data frames and loading whole files, one
// frame or a list of single-frame files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "complib/analysis/results.h"
#include "complib/capture/capture.h"
#include "complib/capture/framefile.h"
#include "complib/capture/framesave.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/base/services.h"

namespace complib::capture {

namespace {

// Shows progress for a run of items: before item i of n the position (i + 1) / n x 100.
class Progress {
 public:
  explicit Progress(const std::function<std::unique_ptr<TLoadStatus>()>& make) {
    if (make) status_ = make();
  }
  void Caption(const std::string& text) {
    if (status_) status_->SetCaption(text);
  }
  void Item(int i, int n) {
    if (status_ && n > 0) status_->SetPosition(static_cast<int>(std::trunc((i + 1.0) / n * 100 + 0.5)));
  }

 private:
  std::unique_ptr<TLoadStatus> status_;
};

// The size check of the first frame of a type 1 to 9 file.
void CheckFirstFrameSize(const std::string& fileName, int type, int width, int height) {
  TFrameStream stream(fileName);
  VCLHeader h;
  ReadFrameHeader(stream, static_cast<uint8_t>(type), &h);
  if (h.Width != width || h.Height != height) throw EFrameError(160, FrameSizeMessage(h.Width, h.Height, width, height));
}

}  // namespace

void TCapture::SaveData(const std::string& fileName) {
  // The host's handler and the frames fill the new file under its own name, while the old file
  // is kept aside; it comes back when anything fails (a refusal, a full disk, an exception)
  // and stays there for the next save in the folder to put back if this process is killed.
  dra::FileReplacer out;
  if (const int e = out.Open(fileName, dra::FileReplacer::Mode::kRebuild, dra::FileReplacer::Special::kRefuse); e != 0)
    ThrowOpenError(fileName, e);
  if (SaveSetup && !SaveSetup(fileName, true)) throw EStreamError("");
  Progress progress(MakeLoadStatus);
  progress.Caption("Saving " + fileName);
  for (int i = 1; i <= count; ++i) {
    progress.Item(i - 1, count);
    SaveFrame(GetFrame(i), fileName, i > 1);
  }
  if (const int rc = out.Commit(); rc != 0) throw EStreamError("Stream write error", rc);
}

void TCapture::SaveData(const std::string& fileName, int index) {
  if (SaveSetup && !SaveSetup(fileName, true)) return;
  SaveFrame(GetFrame(index), fileName, false);
}

namespace {

bool SurfaceReady(ICaptureSurface* surface) {
  if (!surface) {
    dra::MessageBox(0, "You must assign a value to the Surface property of TCapture.\n(and the Results property of TSurface)",
                    "", dra::MB_OK);
    return false;
  }
  if (!surface->Results()) {
    dra::MessageBox(0, "You must assign a value to the Results property of TSurface.", "", dra::MB_OK);
    return false;
  }
  return true;
}

}  // namespace

void TCapture::LoadData(const std::string& fileName) {
  if (!SurfaceReady(Surface)) return;
  const int type = DetectFrameFileType(fileName);
  if (type >= 1 && type <= 4) {
    const int n = CountFileFrames(fileName);
    if (n == 0) throw EFrameError(164, "");
    CheckFirstFrameSize(fileName, type, Capture.CaptureSize.x, Capture.CaptureSize.y);
    DeAllocateFrameArray(false);
    Progress progress(MakeLoadStatus);
    progress.Caption("Loading " + fileName);
    for (int i = 1; i <= n; ++i) {
      progress.Item(i - 1, n);
      LoadFrame(GetNextFrame(), fileName, i);
    }
    return;
  }
  if (type >= 10 && type <= 14) {
    Progress progress(MakeLoadStatus);
    const int n = CountFileFrames(fileName);
    if (n <= 1) throw EFrameError(164, "");
    if (RestoreSetup && !RestoreSetup(fileName, true, false)) throw EStreamError("");
    DeAllocateFrameArray(false);
    progress.Caption("Loading " + fileName);
    for (int i = 1; i <= n; ++i) {
      progress.Item(i - 1, n);
      TVCLFrame<int>* f = GetNextFrame();
      // Every frame is checked against the capture size before its pixels are read.
      LoadFrame(f, fileName, i);
      Surface->Results()->WorldString(&f->GetHeader()->Results, true);
    }
    return;
  }
  throw EFrameError(161, "");
}

void TCapture::LoadData(const std::string& fileName, int index) {
  if (!SurfaceReady(Surface)) return;
  const int type = DetectFrameFileType(fileName);
  if (type >= 1 && type <= 9) {
    if (CountFileFrames(fileName) == 0) throw EFrameError(164, "");
    CheckFirstFrameSize(fileName, type, Capture.CaptureSize.x, Capture.CaptureSize.y);
    LoadFrame(GetFrame(index), fileName, 1);
    return;
  }
  if (type >= 10 && type <= 14) {
    if (RestoreSetup && !RestoreSetup(fileName, true, false)) throw EStreamError("");
    TVCLFrame<int>* f = GetFrame(index);
    LoadFrame(f, fileName, 1);
    Surface->Results()->WorldString(&f->GetHeader()->Results, true);
    return;
  }
  throw EFrameError(161, "");
}

void TCapture::LoadData(const std::vector<std::string>& files, const std::function<bool(const std::string&)>& verify) {
  const int type = files.empty() ? 0 : DetectFrameFileType(files.front());
  if (type != 10 && type != 11 && type != 14) throw EFrameError(161, "");
  Progress progress(MakeLoadStatus);
  DeAllocateFrameArray(false);
  for (const std::string& file : files) {
    const int n = CountFileFrames(file);
    if (n > 1) throw EFrameError(164, "");
    progress.Caption("Loading " + file);
    for (int j = 1; j <= n; ++j) {
      progress.Item(j - 1, n);
      if (!verify || verify(file)) {
        LoadFrame(GetNextFrame(), file, j);
      } else {
        dra::MessageBox(0, "The file '" + file + "' was captured using a different setup.  \nThis file will be skipped.", "",
                        dra::MB_OK);
      }
    }
  }
}

}  // namespace complib::capture
